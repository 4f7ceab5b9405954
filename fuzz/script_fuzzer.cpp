// The statement language: each line of the input is run by ScriptRunner on a
// mixer with the simulated board and the simulated host's scene, as
// `palvo run` does (the run goes on past a malformed line, to reach more, and
// ends at `quit`).
//
// So that inputs stay fast and touch nothing outside their scratch folder,
// three statements are adjusted before they run: `save` and `load` name one
// of three files in the scratch folder (the same word always the same file),
// `scene play` with a valid RATE plays as fast as possible instead of in real
// time, and a playout spans at most kMaxPlayFrames frames.
//
// Properties, for every statement: no crash or sanitizer report; every
// command the board received is one it accepts; a malformed statement sends
// nothing; a malformed or refused statement says so on the error stream,
// naming its line; what a statement shows the operator is on lines that begin
// with "# ".
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "statements/line_output.h"
#include "statements/registry_setup.h"
#include "statements/scene_session.h"
#include "statements/script.h"
#include "fuzz/fuzz_support.h"
#include "sim/sim_playout.h"
#include "model/mixer.h"
#include "platform/ascii.h"
#include "platform/scratch_registry.h"

namespace {

using palvo::ScriptRunner;
using palvo::fuzz::Require;

constexpr std::size_t kMaxStatements = 40;
constexpr int kMaxPlayFrames = 40;
constexpr int kSettingsFiles = 3;

// A frame number as the runner reads it: decimal, '+' allowed.
bool ReadFrame(const std::string& word, int* out) {
  const char* first = word.data();
  const char* last = first + word.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, *out);
  return ec == std::errc() && ptr == last && first != last;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// The line as it runs here; see the file comment.
std::string Adjust(const std::string& line, const std::filesystem::path& scratch) {
  std::vector<std::string> words = palvo::SplitStatement(line, 0, nullptr);
  auto is = [&words](std::size_t i, const char* word) {
    return palvo::EqualsIgnoringAsciiCase(words[i], word);
  };
  if (words.size() == 2 && (is(0, "save") || is(0, "load"))) {
    const std::size_t n = std::hash<std::string>{}(words[1]) % kSettingsFiles;
    words[1] = (scratch / ("settings-" + std::to_string(n) + ".pvs")).string();
    return JoinWords(words);
  }
  if (words.size() >= 4 && words.size() <= 5 && is(0, "scene") && is(1, "play")) {
    palvo::sim::FrameRate rate;
    if (words.size() == 5 && palvo::sim::ParseFrameRate(words[4], &rate)) words.pop_back();
    int from = 0;
    int to = 0;
    if (ReadFrame(words[2], &from) && ReadFrame(words[3], &to) && from >= 0 && to > from &&
        to - from > kMaxPlayFrames)
      words[3] = std::to_string(from + kMaxPlayFrames);
    return JoinWords(words);
  }
  return line;
}

void RequireOperatorLines(const std::string& out, const std::string& line) {
  std::istringstream lines(out);
  std::string shown;
  while (std::getline(lines, shown))
    Require(shown.rfind("# ", 0) == 0, "what a statement shows the operator begins with \"# \"",
            "statement: " + palvo::fuzz::Escaped(line) + "\nshown: " +
                palvo::fuzz::Escaped(shown));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A registry of its own for every input, with the machine file an
  // installation makes, so that setup-save writes both hives.
  palvo::ScratchRegistry registry("palvo-fuzz-script");
  std::string message;
  Require(palvo::CreateMachineKey(registry.Paths(), &message),
          "the scratch registry's machine file can be made", message);

  palvo::SimBoard board;
  CVelMixer mixer(nullptr, &board);
  palvo::SceneSession scene(mixer);
  std::ostringstream out;
  palvo::LineOutput lines(out);
  std::ostringstream err;
  ScriptRunner::Settings settings;
  settings.registryFiles = registry.Paths();
  ScriptRunner runner(mixer, &board, lines, err, &scene, settings);
  palvo::fuzz::RequireAllAccepted(board, "start-up");

  std::istringstream input(palvo::fuzz::Bytes(data, size));
  std::string text;
  for (std::size_t number = 1;
       number <= kMaxStatements && !runner.QuitRequested() && std::getline(input, text); ++number) {
    const std::string line = Adjust(text, registry.Directory());
    const std::string where = "fuzz:" + std::to_string(number);
    const std::size_t requestsBefore = board.Requests().size();
    out.str("");
    err.str("");
    const ScriptRunner::Outcome outcome = runner.RunLine(line, where);
    palvo::fuzz::RequireAllAccepted(board, "statement " + palvo::fuzz::Escaped(line));
    RequireOperatorLines(out.str(), line);
    if (outcome == ScriptRunner::Outcome::Ok) continue;
    Require(err.str().find(where) != std::string::npos,
            "a malformed or refused statement names its line on the error stream",
            "statement: " + palvo::fuzz::Escaped(line) + "\nerror stream: " + err.str());
    if (outcome == ScriptRunner::Outcome::Malformed)
      Require(board.Requests().size() == requestsBefore, "a malformed statement sends nothing",
              "statement: " + palvo::fuzz::Escaped(line));
  }
  return 0;
}
