// Statements of the command-line front end: one a line, acting on the mixer
// the way the operator panel's commands do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_registry.h"

class CVelMixer;

namespace palvo {

class LineOutput;
class SceneSession;
class SimBoard;

// The limit of a label: a registry read takes back at most 255 bytes with the
// terminator.
inline constexpr std::size_t kMaxLabelBytes = 254;

// How the front end was asked to run.
struct ScriptSettings {
  // `status` prints one JSON document on a line of its own instead of "# "
  // lines.
  bool json = false;
  // Each statement is printed on a "# > " line before it runs.
  bool echo = false;
  // The files of the registry in use, named in messages about it; none
  // when the registry is not kept in files.
  std::optional<FileRegistryPaths> registryFiles;
  // The command that creates the machine key of this registry, for the
  // message of a refused setup-save.
  std::string initMachineCommand = "palvo init-machine";
  // Asked before each statement and during a scene play (may be empty): true
  // ends the run there, as the end of its input would, and ends the play
  // early. The run's caller says why.
  std::function<bool()> stopRequested;
};

class ScriptRunner {
 public:
  enum class Outcome {
    Ok,         // done
    Refused,    // the model or the board refused; the run goes on
    Malformed,  // unknown statement or bad argument; a script stops
  };

  using Settings = ScriptSettings;

  // `board` may be null when another device port is in use; `show` then says
  // so. `scene` (may be null: the scene statements are then refused) is the
  // simulated host the scene statements drive. Operator output goes to `out`
  // on lines that begin with "# " (a JSON status on a line of its own),
  // messages to `err`.
  //
  // Every statement runs with the mixer lock held, except the scene
  // statements, whose playout needs the watcher thread to take it.
  ScriptRunner(CVelMixer& mixer, SimBoard* board, LineOutput& out, std::ostream& err,
               SceneSession* scene = nullptr, Settings settings = {});

  // How one statement ended: its outcome, and for a refused or malformed one
  // the message as the run prints it after "palvo: WHERE: " (a refusal is
  // "NAME refused: WHY"); empty when it was done.
  struct Result {
    Outcome outcome = Outcome::Ok;
    std::string message;
  };
  // Runs one line and hands its message back instead of printing it; a
  // blank line or a comment is done. Operator output still goes to `out`.
  Result RunStatement(const std::string& line);
  // Runs one line and prints its message on `err` as "palvo: WHERE:
  // MESSAGE". `where` names it ("demo.txt:3").
  Outcome RunLine(const std::string& line, const std::string& where);
  // Runs every line of `in` as a script: stops at the first malformed one,
  // at `quit` or when a stop is requested (a line read then is not run). Returns the exit status: 0 all done, 1 something was refused,
  // 2 a line was malformed.
  int RunStream(std::istream& in, const std::string& name);
  // Runs an interactive session on `in`: a prompt on `err` before each line,
  // and each statement answered there ("ok", or why it was refused or
  // malformed); a malformed statement does not end the session, `quit`, the
  // end of the input or a stop request does. Returns 0, or 1 when a statement was refused
  // or malformed.
  int RunSession(std::istream& in, const std::string& name);
  // Whether `quit` ended the run.
  bool QuitRequested() const { return quit; }
  // Whether Settings::stopRequested asks the run to end.
  bool StopRequested() const { return settings.stopRequested && settings.stopRequested(); }

  // The usage of every statement, one a line in name order, for help texts.
  // A malformed statement's message quotes its line.
  static std::vector<std::string> Usage();
  // The usage line of one statement (any letter case); none for a name that
  // is no statement.
  static std::optional<std::string> UsageOf(const std::string& name);
  // The statement nearest to a word that is none (empty when none is near).
  static std::string NearestStatement(const std::string& word);

 private:
  // Runs `line`, split into `words` (at least one), as RunStatement does.
  Result RunWords(const std::string& line, const std::vector<std::string>& words);
  // Runs `line`, split into `words` (at least one); `message` receives why it
  // was refused or malformed.
  Outcome Execute(const std::string& line, const std::vector<std::string>& words,
                  std::string* message);

  CVelMixer& mixer;
  SimBoard* board;
  LineOutput& out;
  std::ostream& err;
  SceneSession* scene;
  Settings settings;
  bool quit = false;
};

// Bytes as two-digit lowercase hex, separated by blanks: "0a ff 10".
std::string HexBytes(const std::uint8_t* bytes, std::size_t size);

// Splits a line into words at blanks, dropping a comment that starts with '#'
// at the beginning of the line or after a blank. `rest` receives the text
// after the first `restAfter` words, blanks trimmed (for labels).
std::vector<std::string> SplitStatement(const std::string& line, std::size_t restAfter,
                                        std::string* rest);

}  // namespace palvo
