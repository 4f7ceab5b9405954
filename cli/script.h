// Statements of the command-line front end: one a line, acting on the mixer
// the way the operator panel's commands do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class CVelMixer;

namespace palvo {

class SceneSession;
class SimBoard;

class ScriptRunner {
 public:
  enum class Outcome {
    Ok,         // done
    Refused,    // the model or the board refused; the run goes on
    Malformed,  // unknown statement or bad argument; the run stops
  };

  // `board` may be null when another device port is in use; `show` then says
  // so. `scene` (may be null: the scene statements are then refused) is the
  // simulated host the scene statements drive. Operator output goes to `out`
  // on lines that begin with "# ", messages to `err`.
  //
  // Every statement runs with the mixer lock held, except the scene
  // statements, whose playout needs the watcher thread to take it.
  ScriptRunner(CVelMixer& mixer, SimBoard* board, std::ostream& out, std::ostream& err,
               SceneSession* scene = nullptr);

  // Runs one line. `where` names it in messages ("demo.txt:3").
  Outcome RunLine(const std::string& line, const std::string& where);
  // Runs every line of `in`; stops at the first malformed one. Returns the
  // exit status: 0 all done, 1 something was refused, 2 a line was malformed.
  int RunStream(std::istream& in, const std::string& name);

  // The usage of every statement, one a line in name order, for help texts.
  // A malformed statement's message quotes its line.
  static std::vector<std::string> Usage();

 private:
  // Runs `line`, split into `words` (at least one); `message` receives why it
  // was refused or malformed.
  Outcome Execute(const std::string& line, const std::vector<std::string>& words,
                  std::string* message);

  CVelMixer& mixer;
  SimBoard* board;
  std::ostream& out;
  std::ostream& err;
  SceneSession* scene;
};

// Bytes as two-digit lowercase hex, separated by blanks: "0a ff 10".
std::string HexBytes(const std::uint8_t* bytes, std::size_t size);

// Splits a line into words at blanks, dropping a comment that starts with '#'
// at the beginning of the line or after a blank. `rest` receives the text
// after the first `restAfter` words, blanks trimmed (for labels).
std::vector<std::string> SplitStatement(const std::string& line, std::size_t restAfter,
                                        std::string* rest);

}  // namespace palvo
