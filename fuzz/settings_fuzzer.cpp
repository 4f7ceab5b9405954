// Settings files: the input is a file handed to CVelMixer::LoadSettings on the
// simulated board. Whatever it holds, loading must not crash, and every
// command the load sends must be one the board accepts. A file that loads
// must save, and the saved file must load again into a fresh mixer, send the
// board the same commands, and save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "fuzz/fuzz_support.h"
#include "model/mixer.h"
#include "platform/scratch_registry.h"

namespace {

using palvo::fuzz::Require;

struct Loaded {
  bool ok = false;
  std::vector<std::string> commands;  // what the load sent the board
  std::string saved;                  // the file SaveSettings wrote
};

// Loads `path` into a fresh mixer on a fresh board and, when that succeeds,
// saves it to `savePath`.
Loaded LoadAndSave(const std::filesystem::path& path, const std::filesystem::path& savePath) {
  Loaded result;
  palvo::SimBoard board;
  CVelMixer mixer(nullptr, &board);
  board.ClearLog();
  result.ok = mixer.LoadSettings(path.string());
  palvo::fuzz::RequireAllAccepted(board, "loading a settings file");
  result.commands = board.CommandTexts();
  if (!result.ok) return result;
  Require(mixer.SaveSettings(savePath.string()), "a settings file that loaded saves");
  result.saved = palvo::fuzz::ReadFile(savePath);
  return result;
}

std::string Lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += text + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fresh registry for every input: the mixer reads its setup at start-up,
  // and an earlier input must not change what this one sees.
  palvo::ScratchRegistry registry("palvo-fuzz-settings");
  const std::filesystem::path input = registry.Directory() / "input.pvs";
  palvo::fuzz::WriteFile(input, palvo::fuzz::Bytes(data, size));

  const Loaded first = LoadAndSave(input, registry.Directory() / "first.pvs");
  if (!first.ok) return 0;
  const Loaded second = LoadAndSave(registry.Directory() / "first.pvs",
                                    registry.Directory() / "second.pvs");
  Require(second.ok, "a file saved from a loaded one loads again");
  Require(second.commands == first.commands,
          "the saved file shows the board what the loaded one showed",
          "loaded:\n" + Lines(first.commands) + "reloaded:\n" + Lines(second.commands));
  Require(second.saved == first.saved, "saving a reloaded file gives the same bytes",
          "first:  " + palvo::fuzz::Printable(first.saved) +
              "\nsecond: " + palvo::fuzz::Printable(second.saved));
  return 0;
}
