// One statement of a remote client, run on the mixer the way `palvo run`
// runs it: the same table, the same words, the same refusals. The server
// calls Run on its one statement thread, so every client's statements enter
// the mixer in one serial order; the mixer lock is held only inside Run.
#pragma once

#include <string>
#include <vector>

#include "statements/script.h"

class CVelMixer;

namespace palvo {

class SimBoard;
class SceneSession;

// How a remote statement ended; each has its reply code (docs/remote.md).
enum class ReplyCode {
  Ok = 200,          // done, no data
  OkLine = 201,      // done, one line of data
  OkBlock = 202,     // done, a counted block of data lines
  Malformed = 400,   // unknown statement or bad argument
  Unauthorized = 401,
  NotAllowed = 403,  // not allowed remotely, or not for this client
  Refused = 409,     // the model or the board refused
  ServerError = 500,
};

// The reply's word after the code: "OK", "MALFORMED", "UNAUTHORIZED",
// "NOT-ALLOWED", "REFUSED", "ERROR".
const char* ReplyWord(ReplyCode code);

struct StatementReply {
  ReplyCode code = ReplyCode::Ok;
  // Why it was refused, malformed or not allowed, as `palvo run` words it
  // after "palvo: WHERE: " (for a refusal "NAME refused: WHY").
  std::string message;
  // What the statement showed the operator, without the "# " of
  // `palvo run`; `status` gives the JSON document as its one line.
  std::vector<std::string> data;
};

class RemoteStatements {
 public:
  // `board` and `scene` as ScriptRunner takes them. `settings` are those of
  // the front end that runs the server (registry files for messages, the
  // machine-key command); `json` is forced on.
  RemoteStatements(CVelMixer& mixer, SimBoard* board, SceneSession* scene,
                   ScriptSettings settings = {});

  // Runs one statement line (no request id, no line end). Statements that
  // name a file or drive the host's scene, and `quit`, are not allowed
  // remotely. After a statement that reached the mixer, the operator panel
  // is asked to refresh (off its thread the request is posted).
  StatementReply Run(const std::string& line);

 private:
  CVelMixer& mixer;
  SimBoard* board;
  SceneSession* scene;
  ScriptSettings settings;
};

}  // namespace palvo
