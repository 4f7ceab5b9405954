// The remote-control server's handling of what clients send, without
// sockets: the first byte picks the path, the rest is what the client sent.
//
//   0  line protocol: the bytes, cut into pieces at the positions the next
//      bytes give, go through the line splitter and each line through the
//      request parser; statements run on the mixer (RemoteStatements)
//   1  HTTP: the bytes are one request, answered as the server answers it
//      (AnswerHttp), its statements run on the mixer
//   2  WebSocket: the bytes are one message, read as the server reads it;
//      a request runs on the mixer
//
// Properties: no crash or sanitizer report; every reply is well formed (the
// line protocol: one code line whose code and word belong together, a block
// with as many lines as it announces, no control byte; HTTP: a status line
// and a JSON reply object where one is due; WebSocket: JSON objects with
// the op they must have); every command the board received is one it
// accepts; and input refused as malformed, unauthorized or not allowed sends
// the board nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/sim_board.h"
#include "fuzz/fuzz_support.h"
#include "model/mixer.h"
#include "platform/scratch_registry.h"
#include "remote/json_protocol.h"
#include "remote/line_protocol.h"
#include "remote/remote_statements.h"
#include "remote/web_protocol.h"

namespace {

using palvo::ReplyCode;
using palvo::StatementReply;
using palvo::fuzz::Require;

constexpr std::size_t kMaxStatements = 40;

bool HasControl(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return true;
  }
  return false;
}

// Runs statements and checks what each sent the board.
class Rig {
 public:
  Rig() : registry("palvo-fuzz-remote"), mixer(nullptr, &board), statements(mixer, &board, nullptr) {
    board.SetHistoryLimit(palvo::kSimWholeLog);
  }

  StatementReply Run(const std::string& line) {
    if (++count > kMaxStatements) return palvo::remote::ErrorReply(ReplyCode::ServerError, "enough");
    const std::size_t before = board.CommandTotal();
    StatementReply reply = statements.Run(line);
    const bool refusedEarly = reply.code == ReplyCode::Malformed ||
                              reply.code == ReplyCode::Unauthorized ||
                              reply.code == ReplyCode::NotAllowed;
    if (refusedEarly)
      Require(board.CommandTotal() == before, "a statement refused before it ran sent nothing",
              palvo::fuzz::Escaped(line));
    return reply;
  }

  palvo::remote::Backend Backend() {
    palvo::remote::Backend backend;
    backend.run = [this](const std::string& line) { return Run(line); };
    backend.snapshot = [this] {
      palvo::remote::Snapshot snapshot;
      snapshot.document = statements.Run("status").data.at(0);
      return snapshot;
    };
    return backend;
  }

  std::size_t Commands() const { return board.CommandTotal(); }
  void Check(std::string_view during) { palvo::fuzz::RequireAllAccepted(board, during); }

 private:
  palvo::ScratchRegistry registry;
  palvo::SimBoard board;
  CVelMixer mixer;
  palvo::RemoteStatements statements;
  std::size_t count = 0;
};

// A line-protocol reply: its first line's code and word, then its block.
void CheckLineReply(const std::string& text, const std::string& id) {
  Require(!text.empty() && text.back() == '\n', "a reply ends with a line end", text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& line : lines) Require(!HasControl(line), "no control byte in a reply", text);
  std::string first = lines.front();
  if (!id.empty()) {
    Require(first.rfind("REQ " + id + " ", 0) == 0, "a reply repeats its request id", text);
    first = first.substr(5 + id.size());
  }
  const std::string code = first.substr(0, 3);
  const std::string rest = first.size() > 4 ? first.substr(4) : "";
  auto word = [&](const char* w) { return rest.rfind(w, 0) == 0; };
  if (code == "200") Require(rest == "OK", "200 OK alone", text);
  else if (code == "201") Require(word("OK "), "201 OK and a line", text);
  else if (code == "202") {
    Require(word("OK "), "202 OK and a count", text);
    Require(std::to_string(lines.size() - 1) == rest.substr(3), "a block has the lines it counts",
            text);
    return;
  } else if (code == "400") Require(word("MALFORMED"), "400 MALFORMED", text);
  else if (code == "401") Require(word("UNAUTHORIZED"), "401 UNAUTHORIZED", text);
  else if (code == "403") Require(word("NOT-ALLOWED"), "403 NOT-ALLOWED", text);
  else if (code == "409") Require(word("REFUSED"), "409 REFUSED", text);
  else if (code == "500") Require(word("ERROR"), "500 ERROR", text);
  else palvo::fuzz::Fail("a known reply code", text);
  Require(lines.size() == 1, "only a block has more lines", text);
}

void FuzzLines(Rig& rig, std::string_view bytes) {
  // The first bytes say where the stream is cut.
  std::vector<std::size_t> cuts;
  while (!bytes.empty() && cuts.size() < 4) {
    cuts.push_back(static_cast<unsigned char>(bytes.front()) + 1);
    bytes.remove_prefix(1);
  }
  palvo::remote::LineSplitter splitter(256);
  std::vector<palvo::remote::LineSplitter::Line> lines;
  std::size_t cut = 0;
  while (!bytes.empty()) {
    const std::size_t piece = cuts.empty() ? bytes.size() : cuts[cut++ % cuts.size()];
    splitter.Feed(bytes.substr(0, piece), &lines);
    bytes.remove_prefix(std::min(piece, bytes.size()));
  }
  for (const auto& line : lines) {
    if (line.tooLong) continue;
    Require(line.text.size() <= 256 && line.text.find('\n') == std::string::npos,
            "a line is at most the limit and holds no line end", line.text);
    const std::size_t before = rig.Commands();
    const palvo::remote::LineRequest request = palvo::remote::ParseLineRequest(line.text);
    using Kind = palvo::remote::LineRequest::Kind;
    if (request.hasId) Require(palvo::remote::IsRequestId(request.id), "ids are checked", line.text);
    switch (request.kind) {
      case Kind::Statement:
        CheckLineReply(palvo::remote::FormatLineReply(request.id, rig.Run(request.text)), request.id);
        break;
      case Kind::Malformed:
        CheckLineReply(palvo::remote::FormatLineReply(
                           request.id, palvo::remote::ErrorReply(ReplyCode::Malformed, request.text)),
                       request.id);
        [[fallthrough]];
      default:
        Require(rig.Commands() == before, "a protocol word or a malformed line sends nothing",
                line.text);
    }
  }
  rig.Check("the line protocol");
}

void FuzzHttp(Rig& rig, std::string_view bytes) {
  palvo::remote::AccessPolicy access;
  access.port = 7870;
  palvo::remote::Limits limits;
  limits.httpBodyBytes = 4096;
  bool upgrade = false;
  const std::size_t before = rig.Commands();
  const std::string answer = palvo::remote::AnswerHttp(bytes, access, limits, rig.Backend(), &upgrade);
  rig.Check("HTTP");
  if (answer.empty()) {
    Require(rig.Commands() == before, "an upgrade or a cut-off request sends nothing");
    return;
  }
  Require(answer.rfind("HTTP/1.", 0) == 0, "an answer starts with its status line", answer);
  const std::string status = answer.substr(9, 3);
  const std::size_t body = answer.find("\r\n\r\n");
  Require(body != std::string::npos, "an answer has a header", answer);
  if (status != "200") Require(rig.Commands() == before || status == "409" || status == "500",
                               "a refused request sends nothing", answer);
  if (answer.find("Content-Type: application/json") != std::string::npos) {
    const auto value = nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
    Require(!value.is_discarded() && value.is_object(), "a JSON answer is an object", answer);
    Require(value.contains("replies") || (value.contains("code") && value.contains("status")),
            "a JSON answer is a reply object or a batch", answer);
  }
}

void FuzzWebSocket(Rig& rig, std::string_view bytes) {
  const palvo::remote::WsMessage message = palvo::remote::ParseWsMessage(bytes, 4096);
  using Kind = palvo::remote::WsMessage::Kind;
  std::string out;
  const std::size_t before = rig.Commands();
  if (message.kind == Kind::Request && message.error.empty()) {
    out = palvo::remote::WsResponse(message.id, rig.Run(message.statement));
  } else if (message.kind == Kind::Request) {
    out = palvo::remote::WsResponse(message.id,
                                    palvo::remote::ErrorReply(ReplyCode::Malformed, message.error));
    Require(rig.Commands() == before, "a malformed request sends nothing");
  } else if (message.kind == Kind::Error) {
    out = palvo::remote::WsError(400, message.error);
  } else {
    out = palvo::remote::WsIdentified();
  }
  const auto value = nlohmann::json::parse(out, nullptr, false);
  Require(!value.is_discarded() && value.is_object() && value.contains("op"),
          "every message the server sends is a JSON object with an op", out);
  rig.Check("the WebSocket protocol");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Rig rig;
  const std::string bytes = palvo::fuzz::Bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      FuzzLines(rig, bytes);
      break;
    case 1:
      FuzzHttp(rig, bytes);
      break;
    default:
      FuzzWebSocket(rig, bytes);
      break;
  }
  return 0;
}
