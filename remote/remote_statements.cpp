#include "remote/remote_statements.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <sstream>
#include <utility>

#include "model/mixer.h"
#include "platform/ascii.h"
#include "statements/line_output.h"

namespace palvo {

namespace {

// Statements a remote client may not run: they name a file on this machine
// (save, load), drive the host's scene and can hold the mixer for a play's
// length (scene), or end the run (quit).
bool AllowedRemotely(const std::string& name) {
  for (const char* word : {"save", "load", "scene", "quit"})
    if (EqualsIgnoringAsciiCase(name, word)) return false;
  return true;
}

// The operator output of one statement as data lines: "# " lines without it,
// the JSON status line as it is.
std::vector<std::string> DataLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0) line.erase(0, 2);
    lines.push_back(std::move(line));
  }
  return lines;
}

StatementReply Failure(ReplyCode code, std::string message) {
  StatementReply reply;
  reply.code = code;
  reply.message = std::move(message);
  return reply;
}

}  // namespace

const char* ReplyWord(ReplyCode code) {
  switch (code) {
    case ReplyCode::Ok:
    case ReplyCode::OkLine:
    case ReplyCode::OkBlock: return "OK";
    case ReplyCode::Malformed: return "MALFORMED";
    case ReplyCode::Unauthorized: return "UNAUTHORIZED";
    case ReplyCode::NotAllowed: return "NOT-ALLOWED";
    case ReplyCode::Refused: return "REFUSED";
    case ReplyCode::ServerError: return "ERROR";
  }
  return "ERROR";
}

RemoteStatements::RemoteStatements(CVelMixer& m, SimBoard* b, SceneSession* s,
                                   ScriptSettings options)
    : mixer(m), board(b), scene(s), settings(std::move(options)) {
  settings.json = true;
  // The reply carries what the statement showed, never the statement again.
  settings.echo = false;
}

StatementReply RemoteStatements::Run(const std::string& line) {
  try {
    const std::vector<std::string> words = SplitStatement(line, 0, nullptr);
    if (words.empty()) return {};
    if (!AllowedRemotely(words[0])) {
      std::string name = words[0];
      std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
      return Failure(ReplyCode::NotAllowed, name + " is not allowed remotely");
    }
    std::ostringstream text;
    std::ostringstream errors;
    LineOutput out(text);
    ScriptRunner runner(mixer, board, out, errors, scene, settings);
    ScriptRunner::Result result = runner.RunStatement(line);
    if (result.outcome != ScriptRunner::Outcome::Malformed) {
      // The panel follows what a remote client changed.
      std::lock_guard<MixerLock> guard(mixer.GetLock());
      mixer.RefreshPanel(false);
    }
    StatementReply reply;
    reply.data = DataLines(text.str());
    switch (result.outcome) {
      case ScriptRunner::Outcome::Ok:
        reply.code = reply.data.empty()       ? ReplyCode::Ok
                     : reply.data.size() == 1 ? ReplyCode::OkLine
                                              : ReplyCode::OkBlock;
        break;
      case ScriptRunner::Outcome::Refused:
        reply.code = ReplyCode::Refused;
        reply.message = std::move(result.message);
        break;
      case ScriptRunner::Outcome::Malformed:
        reply.code = ReplyCode::Malformed;
        reply.message = std::move(result.message);
        break;
    }
    return reply;
  } catch (const std::exception& e) {
    return Failure(ReplyCode::ServerError, std::string("the statement failed: ") + e.what());
  } catch (...) {
    return Failure(ReplyCode::ServerError, "the statement failed");
  }
}

}  // namespace palvo
