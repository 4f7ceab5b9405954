// Settings files: the input is a file handed to CVelMixer::LoadSettings on the
// simulated board. Whatever it holds, loading must not crash, and every
// command the load sends must be one the board accepts. A file that does not
// load must leave the transition as it was; one whose header is the settings
// file's (cut short or out of range further on) must send nothing either.
// A file that loads must save, and the saved file must load again into a
// fresh mixer, send the board the same commands, and save to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/sim_board.h"
#include "fuzz/fuzz_support.h"
#include "model/mixer.h"
#include "platform/ascii.h"
#include "platform/scratch_registry.h"

namespace {

using palvo::fuzz::Require;

struct Loaded {
  bool ok = false;
  std::vector<std::string> commands;  // what the load sent the board
  std::string saved;                  // the file SaveSettings wrote after it
};

// Loads `path` into a fresh mixer on a fresh board, then saves the mixer's
// transition to `savePath` (empty: no load, the fresh mixer's own file).
Loaded LoadAndSave(const std::filesystem::path& path, const std::filesystem::path& savePath) {
  Loaded result;
  palvo::SimBoard board;
  CVelMixer mixer(nullptr, &board);
  board.ClearLog();
  if (!path.empty()) {
    result.ok = mixer.LoadSettings(path.string());
    palvo::fuzz::RequireAllAccepted(board, "loading a settings file");
    result.commands = board.CommandTexts();
  }
  Require(mixer.SaveSettings(savePath.string()), "the mixer saves its settings");
  result.saved = palvo::fuzz::ReadFile(savePath);
  return result;
}

// Whether the file starts with the settings file's mark and identifier in
// the one-byte length form.
bool OurHeader(std::string_view file) {
  const std::string_view id = kControlProgId;
  return file.size() >= 5 + id.size() && static_cast<unsigned char>(file[2]) == 0x0A &&
         static_cast<unsigned char>(file[3]) == 0x03 &&
         static_cast<unsigned char>(file[4]) == id.size() &&
         palvo::EqualsIgnoringAsciiCase(file.substr(5, id.size()), id);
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
  const std::filesystem::path dir = registry.Directory();
  const std::string input = palvo::fuzz::Bytes(data, size);
  palvo::fuzz::WriteFile(dir / "input.pvs", input);

  const Loaded first = LoadAndSave(dir / "input.pvs", dir / "first.pvs");
  if (!first.ok) {
    const Loaded fresh = LoadAndSave({}, dir / "fresh.pvs");
    Require(first.saved == fresh.saved, "a file that does not load leaves the transition as it was",
            "fresh:      " + palvo::fuzz::Escaped(fresh.saved) +
                "\nafter load: " + palvo::fuzz::Escaped(first.saved));
    if (OurHeader(input))
      Require(first.commands.empty(), "a settings file that does not load sends nothing",
              Lines(first.commands));
    return 0;
  }
  const Loaded second = LoadAndSave(dir / "first.pvs", dir / "second.pvs");
  Require(second.ok, "a file saved from a loaded one loads again");
  Require(second.commands == first.commands,
          "the saved file shows the board what the loaded one showed",
          "loaded:\n" + Lines(first.commands) + "reloaded:\n" + Lines(second.commands));
  Require(second.saved == first.saved, "saving a reloaded file gives the same bytes",
          "first:  " + palvo::fuzz::Escaped(first.saved) +
              "\nsecond: " + palvo::fuzz::Escaped(second.saved));
  return 0;
}
