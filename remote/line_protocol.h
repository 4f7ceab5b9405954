// The line protocol's words and replies as pure functions over text, with no
// socket: splitting a byte stream into lines, reading one request line, and
// formatting replies, events and the state (docs/remote.md). The sessions of
// the server and the fuzzer share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote_statements.h"

namespace palvo::remote {

// The longest line a client may send, without its end.
inline constexpr std::size_t kMaxLineBytes = 4096;
// The longest request id after "REQ ".
inline constexpr std::size_t kMaxRequestIdBytes = 64;

// Splits bytes as they arrive into lines that end with LF (a CR before it is
// dropped). A line longer than the limit is reported once as too long and
// the rest of it, up to its end, is skipped.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxLine = kMaxLineBytes) : maxLine(maxLine) {}

  struct Line {
    std::string text;
    bool tooLong = false;  // text is empty then
  };
  // Takes `bytes` and appends every line they complete to `lines`.
  void Feed(std::string_view bytes, std::vector<Line>* lines);
  // Bytes of an unfinished line held back.
  std::size_t Pending() const { return partial.size(); }

 private:
  std::size_t maxLine;
  std::string partial;
  bool skipping = false;  // inside a line already reported as too long
};

// One request line as the line protocol reads it.
struct LineRequest {
  enum class Kind {
    Nothing,      // blank or a comment: no reply
    Statement,    // `text` is a statement for the mixer
    Auth,         // `text` is the token
    Subscribe,
    Unsubscribe,
    Quit,
    Malformed,    // `text` is why, for a 400 reply
  };
  Kind kind = Kind::Nothing;
  bool hasId = false;
  std::string id;  // the request id after "REQ ", when hasId
  std::string text;
};

// Reads one line (without its end). A statement line is passed on as it is
// (without the request id); RemoteStatements judges it.
LineRequest ParseLineRequest(std::string_view line);

// Whether `id` is a request id: 1 to 64 letters, digits, '-', '_', '.', ':'.
bool IsRequestId(std::string_view id);

// The reply to a request, every line with its LF; the first line starts with
// "REQ <id> " when `id` is not empty. Codes 200, 201 and 202 are chosen by
// the amount of data (none, one line, a block); line ends inside a message
// or a data line become blanks, so that a reply never breaks the framing.
std::string FormatLineReply(std::string_view id, const StatementReply& reply);
// "600 EVENT {"seq":N,"patch":PATCH}\n"
std::string FormatLineEvent(std::uint64_t seq, std::string_view patch);
// "601 STATE DOCUMENT\n602 READY SEQ\n"
std::string FormatLineState(std::uint64_t seq, std::string_view document);
// "603 BYE the server is going away\n"
std::string FormatLineBye();

// A reply of one of the error codes with a message.
StatementReply ErrorReply(ReplyCode code, std::string message);

// The text of a reply's status in the JSON replies of HTTP and the
// WebSocket protocol: "ok", "malformed", "unauthorized", "not-allowed",
// "refused", "error".
const char* ReplyStatus(ReplyCode code);

// Text with every CR, LF and other control byte but tab replaced by a blank.
std::string OneLine(std::string_view text);

}  // namespace palvo::remote
