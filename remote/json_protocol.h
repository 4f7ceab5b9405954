// The JSON of HTTP and the WebSocket protocol as pure functions over text
// (docs/remote.md): reply objects, request bodies, WebSocket messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/remote_statements.h"

namespace palvo::remote {

// Why `statement` cannot be run remotely as it stands (a control character,
// longer than `maxBytes`), or none.
std::optional<std::string> StatementProblem(std::string_view statement, std::size_t maxBytes);

// {"code":200,"status":"ok","data":[...],"message":"..."}; the code of a
// successful reply is 200, 201 or 202 by its data, as in the line protocol.
std::string ReplyObject(const StatementReply& reply);
// The code a reply carries (200, 201, 202, 400, ...).
int ReplyCodeOf(const StatementReply& reply);

// The statements of a request body. `json`: the body is JSON (its type says
// so, or it starts with '{').
struct Statements {
  std::vector<std::string> lines;
  std::string error;  // when not empty, the body is refused (400) with this
};
// POST /api/statement: one statement, as text or {"statement":"..."}.
Statements ParseStatementBody(std::string_view body, bool json, std::size_t maxLine);
// POST /api/batch: one statement a line (blank lines and comments left out),
// or {"statements":[...]}; at most `maxCount`.
Statements ParseBatchBody(std::string_view body, bool json, std::size_t maxLine,
                          std::size_t maxCount);
// {"replies":[...]}
std::string BatchObject(const std::vector<StatementReply>& replies);

// A message a WebSocket client sent.
struct WsMessage {
  enum class Kind { Identify, Request, Error };
  Kind kind = Kind::Error;
  std::string token;      // Identify (empty when none was given)
  std::string id;         // Request: the id as JSON text
  std::string statement;  // Request
  std::string error;      // Error: why it is no message of the protocol;
                          // a Request with an error is answered with it (400)
};
WsMessage ParseWsMessage(std::string_view text, std::size_t maxLine);

std::string WsHello(std::string_view server, bool tokenRequired);
std::string WsIdentified();
std::string WsState(std::uint64_t seq, std::string_view document);
std::string WsReady(std::uint64_t seq);
std::string WsResponse(std::string_view idJson, const StatementReply& reply);
std::string WsError(int code, std::string_view message);

}  // namespace palvo::remote
