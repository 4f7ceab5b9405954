// The HTTP side of the server without a socket: one request's bytes in, its
// answer's bytes out, for the fuzzer and the tests of the rules. The server's
// sessions (web_session.cpp) answer with the same functions.
#pragma once

#include <string>
#include <string_view>

#include "remote/access.h"
#include "remote/limits.h"
#include "remote/server_core.h"

namespace palvo::remote {

// Parses the request in `bytes` (its header, and its body when the header
// announces one) and answers it, running its statements on `backend` at
// once. Returns the whole response; `upgrade` says whether the request asked
// for, and would be given, the WebSocket protocol (the response is then the
// refusal a WebSocket would never get, and is empty).
std::string AnswerHttp(std::string_view bytes, const AccessPolicy& access, const Limits& limits,
                       const Backend& backend, bool* upgrade);

}  // namespace palvo::remote
