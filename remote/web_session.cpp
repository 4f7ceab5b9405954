// HTTP and the WebSocket protocol over Beast: the only translation unit of
// the server that includes it (compile time).
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <limits>
#include <sstream>

#include "remote/json_protocol.h"
#include "remote/line_protocol.h"
#include "remote/server_internal.h"
#include "remote/web_assets.h"
#include "remote/web_protocol.h"

namespace palvo::remote {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using ErrorCode = boost::system::error_code;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// What a request asks for, once its rules are checked.
struct Decision {
  // Respond carries a finished answer. State and Statements still need the backend, so their
  // answer is made on the statement thread; Upgrade leaves the answer to the WebSocket handshake.
  enum class Kind { Respond, Statements, State, Upgrade };
  Kind kind = Kind::Respond;
  Response response;  // Respond
  // Filled for Kind::Statements. `batch` picks the shape of the answer: all replies in one object
  // under HTTP 200, or the first reply under a status of its own.
  std::vector<std::string> statements;
  bool batch = false;
};

// The request supplies the HTTP version and the keep-alive wish. A caller that must close the
// connection afterwards overrides keep_alive on the result, as the over-limit path does.
Response Answer(const Request& request, http::status status, std::string_view type,
                std::string body) {
  Response response{status, request.version()};
  response.set(http::field::server, "palvo");
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // Has to come after the body is set: it derives Content-Length from the body as it stands now.
  response.prepare_payload();
  return response;
}

// A reply object as the answer: HTTP 200 for a successful reply, else its
// code (or `status` when given).
Response ReplyAnswer(const Request& request, const StatementReply& reply,
                     std::optional<http::status> status = std::nullopt) {
  // A reply code of 250 would be shown as HTTP 200 and one of 400 as HTTP 400. A given `status`
  // wins over both, which lets a Malformed reply go out as 404, 405, 413 or 431.
  const int code = ReplyCodeOf(reply);
  const http::status shown =
      status ? *status : (code < 300 ? http::status::ok : static_cast<http::status>(code));
  return Answer(request, shown, "application/json", ReplyObject(reply) + "\n");
}

Response RefuseAnswer(const Request& request, ReplyCode code, std::string message,
                      std::optional<http::status> status = std::nullopt) {
  Response response = ReplyAnswer(request, ErrorReply(code, std::move(message)), status);
  // HTTP wants a 401 answer to name the scheme the client should authenticate with.
  if (code == ReplyCode::Unauthorized) response.set(http::field::www_authenticate, "Bearer");
  return response;
}

bool IsJsonBody(const Request& request) {
  const std::string_view type = request[http::field::content_type];
  // A prefix test, so "application/json; charset=utf-8" passes too. Any other type is decided by
  // the body below.
  if (type.substr(0, 16) == "application/json") return true;
  const std::string& body = request.body();
  // A body whose first non-blank character is '{' counts as JSON whatever its declared type; an
  // empty or blank body finds no such character and does not.
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && body[first] == '{';
}

Decision Respond(Response response) {
  Decision decision;
  decision.response = std::move(response);
  return decision;
}

// The order of the checks matters. The Host is settled first because OriginAllowed takes it as its
// reference; the token comes before method, path and body, so an unauthorized /api/ request learns
// nothing but the 401. No backend call is made here, which lets this run on the I/O thread.
Decision Decide(const Request& request, const AccessPolicy& access, const Limits& limits) {
  std::string_view target = request.target();
  // Drops the query: "/api/state?x=1" is routed as "/api/state". Without a '?' find gives npos and
  // the whole target is kept.
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view host = request[http::field::host];
  if (!HostAllowed(host, access))
    return Respond(RefuseAnswer(request, ReplyCode::NotAllowed,
                                "this server is not reached by the name " + OneLine(host)));
  // A request without an Origin header, as from a command-line client, passes this check.
  if (request.find(http::field::origin) != request.end() &&
      !OriginAllowed(request[http::field::origin], host))
    return Respond(RefuseAnswer(request, ReplyCode::NotAllowed,
                                "requests from another site's pages are not allowed"));
  // Stands before the token check: a WebSocket client gives its token in the identify message, and
  // WebSocketSession::Identify compares it there.
  if (websocket::is_upgrade(request)) {
    if (path != "/ws")
      return Respond(RefuseAnswer(request, ReplyCode::Malformed, "the WebSocket is at /ws",
                                  http::status::not_found));
    Decision decision;
    decision.kind = Decision::Kind::Upgrade;
    return decision;
  }
  const bool api = path.substr(0, 5) == "/api/";
  // Paths outside /api/ are answered without a token, so a page can load before its user has given
  // one. An unknown /api/ path without the token gets 401, not 404.
  if (api && access.tokenRequired &&
      !TokenMatches(BearerToken(request[http::field::authorization]), access.token))
    return Respond(RefuseAnswer(request, ReplyCode::Unauthorized,
                                "this server requires 'Authorization: Bearer TOKEN'"));
  const http::verb method = request.method();
  auto notAllowed = [&](const char* allow) {
    Response response = RefuseAnswer(request, ReplyCode::Malformed,
                                     std::string("use ") + allow + " here",
                                     http::status::method_not_allowed);
    response.set(http::field::allow, allow);
    return Respond(std::move(response));
  };
  if (path == "/api/state") {
    if (method != http::verb::get) return notAllowed("GET");
    Decision decision;
    decision.kind = Decision::Kind::State;
    return decision;
  }
  if (path == "/api/statement" || path == "/api/batch") {
    if (method != http::verb::post) return notAllowed("POST");
    const bool batch = path == "/api/batch";
    // The whole body is parsed before anything runs, so an error in one line of a batch refuses
    // the batch with none of its statements executed.
    Statements statements =
        batch ? ParseBatchBody(request.body(), IsJsonBody(request), limits.lineBytes,
                               limits.batchStatements)
              : ParseStatementBody(request.body(), IsJsonBody(request), limits.lineBytes);
    if (!statements.error.empty())
      return Respond(RefuseAnswer(request, ReplyCode::Malformed, statements.error));
    Decision decision;
    decision.kind = Decision::Kind::Statements;
    decision.statements = std::move(statements.lines);
    decision.batch = batch;
    return decision;
  }
  if (!api) {
    if (const WebAsset* asset = FindWebAsset(path)) {
      if (method != http::verb::get && method != http::verb::head) return notAllowed("GET");
      Response response = Answer(request, http::status::ok, asset->type, std::string(asset->body));
      // HEAD must announce the length that GET would send, yet carry no body; hence the length is
      // taken from the asset and not from the emptied body.
      if (method == http::verb::head) {
        response.body().clear();
        response.content_length(asset->body.size());
      }
      return Respond(std::move(response));
    }
  }
  return Respond(RefuseAnswer(request, ReplyCode::Malformed, "nothing is at " + OneLine(path),
                              http::status::not_found));
}

// Runs the statements of a decision, on the statement thread.
std::vector<StatementReply> RunAll(const Backend& backend, const std::vector<std::string>& lines) {
  std::vector<StatementReply> replies;
  replies.reserve(lines.size());
  // Yields exactly one reply per line, in order: a refused or failed line fills its own place and
  // the later ones still run. Callers rely on this when they take front() after passing a single
  // line.
  for (const std::string& line : lines) {
    // The largest size_t leaves line length out of this check; the body and message parsers were
    // already given lineBytes.
    if (auto problem = StatementProblem(line, std::numeric_limits<std::size_t>::max())) {
      replies.push_back(ErrorReply(ReplyCode::Malformed, *problem));
      continue;
    }
    // An exception becomes the reply of this line, so it does not leave through the work submitted
    // to the statement thread.
    try {
      replies.push_back(backend.run(line));
    } catch (const std::exception& e) {
      replies.push_back(ErrorReply(ReplyCode::ServerError, e.what()));
    }
  }
  return replies;
}

Response StatementsAnswer(const Request& request, bool batch,
                          const std::vector<StatementReply>& replies) {
  // A batch is answered 200 even when statements in it failed; the client has to look at each
  // reply.
  if (batch) return Answer(request, http::status::ok, "application/json", BatchObject(replies) + "\n");
  if (replies.empty()) return RefuseAnswer(request, ReplyCode::Malformed, "no statement");
  return ReplyAnswer(request, replies.front());
}

Response StateAnswer(const Request& request, const Snapshot& snapshot) {
  // An empty document would leave the client without valid JSON, so it becomes an empty object.
  return Answer(request, http::status::ok, "application/json",
                (snapshot.document.empty() ? std::string("{}") : snapshot.document) + "\n");
}

// Why a request could not be read, as its answer; none when the connection
// just ended or went silent.
std::optional<Response> ReadFailure(const ErrorCode& ec) {
  // Nothing usable was parsed, so a stub request gives Answer its version and turns keep-alive
  // off: after a failed read the start of the next request is unknown, and the connection must
  // close.
  Request request;
  request.version(11);
  request.keep_alive(false);
  if (ec == http::error::body_limit)
    return RefuseAnswer(request, ReplyCode::Malformed, "the body is too large",
                        http::status::payload_too_large);
  if (ec == http::error::header_limit)
    return RefuseAnswer(request, ReplyCode::Malformed, "the header is too large",
                        http::status::request_header_fields_too_large);
  // bad_target serves just to get at Beast's HTTP error category. The two limit errors belong to
  // it as well, so they are tested first. A timeout or socket error has another category and gives
  // no answer.
  if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
      ec != http::error::partial_message)
    return RefuseAnswer(request, ReplyCode::Malformed, "bad HTTP request");
  return std::nullopt;
}

// One client after the upgrade; its state is touched on the I/O thread alone. Input goes Read,
// OnRead, Handle, then to the statement thread and back by Post. Output goes through `order`,
// which keeps replies in request order, into `out`, which Write empties one message at a time.
// Events skip `order` and enter `out` directly. Each pending operation holds a Self(), which keeps
// the session alive.
class WebSocketSession final : public Client {
 public:
  WebSocketSession(ServerCore::Impl& core, beast::tcp_stream stream, Ticket ticket)
      : core(core), ws(std::move(stream)), ticket(std::move(ticket)) {}

  void Start(Request request) {
    // The WebSocket stream runs its own timers, set below; the deadline left on the TCP stream by
    // the HTTP session would otherwise cut the connection.
    beast::get_lowest_layer(ws).expires_never();
    websocket::stream_base::timeout timeout;
    timeout.handshake_timeout = core.settings.limits.firstRequest;
    timeout.idle_timeout = core.settings.limits.webSocketIdle;
    timeout.keep_alive_pings = true;
    ws.set_option(timeout);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "palvo"); }));
    ws.read_message_max(core.settings.limits.wsMessageBytes);
    ws.text(true);
    // async_accept reads the request until it completes, so the handler shares ownership of it.
    auto owned = std::make_shared<Request>(std::move(request));
    ws.async_accept(*owned, [self = Self(), owned](const ErrorCode& ec) {
      if (ec) return self->Close();
      // From here on a close frame can be sent; before this, OnBye just closes the socket.
      self->open = true;
      self->Send(MakeMessage(WsHello(self->core.settings.serverName,
                                     self->core.settings.access.tokenRequired)));
      self->Read();
    });
  }

  void OnEvent(const std::shared_ptr<const Event>& event) override {
    if (closed) return;
    // Once identified, events at or below the snapshot's number are dropped, as the state sent
    // already holds them. While the snapshot is on its way events wait, since its number is not
    // known yet. A client that has not asked to identify gets none.
    if (identified) {
      if (event->seq > afterSeq) Send(event->webSocket);
    } else if (identifying) {
      waitingBytes += event->webSocket->size();
      // The waiting events have a byte limit of their own, because they are not in `out` and Send
      // does not count them yet.
      if (waitingBytes > core.settings.limits.queuedBytes) return Close();
      waiting.push_back(event);
    }
  }

  // The socket stays open so that replies to statements already submitted can go out. A read still
  // pending is left to finish, and OnRead then discards its message.
  void OnStop() override { stopped = true; }

  void Abort() override {
    ErrorCode ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  void OnBye() override {
    stopped = true;
    if (!open) return Close();
    CloseWith(websocket::close_code::going_away);
  }

 private:
  bool Paused() const {
    // At the limit the session stops reading and leaves further input in the socket. With a limit
    // of 2, two statements in flight stop it; the first to return lowers inFlight to 1 and calls
    // Read again.
    return stopped || closing || inFlight >= core.settings.limits.pendingStatements;
  }

  void Read() {
    // `reading` keeps a second async_read from starting: both OnRead and the returning statements
    // call Read, and Beast allows one at a time.
    if (reading || closed || Paused()) return;
    reading = true;
    ws.async_read(buffer, [self = Self()](const ErrorCode& ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(const ErrorCode& ec) {
    reading = false;
    if (closed) return;
    if (ec) return Close();
    if (stopped) return;
    const bool text = ws.got_text();
    std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!text)
      Reply(MakeMessage(WsError(400, "messages are JSON text")));
    else
      Handle(message);
    // Does nothing if the message just handled filled the last place in flight or began a close.
    Read();
  }

  void Handle(const std::string& text) {
    WsMessage message = ParseWsMessage(text, core.settings.limits.lineBytes);
    switch (message.kind) {
      case WsMessage::Kind::Error:
        return Reply(MakeMessage(WsError(400, message.error)));
      case WsMessage::Kind::Identify:
        return Identify(message.token);
      case WsMessage::Kind::Request:
        break;
    }
    // The request was understood far enough to have an id, so the error goes back under that id,
    // unlike the WsError above.
    if (!message.error.empty())
      return Reply(
          MakeMessage(WsResponse(message.id, ErrorReply(ReplyCode::Malformed, message.error))));
    // `identifying` is enough: this request's slot comes after the one Identify took, so its reply
    // follows the state and the ready message.
    if (!identified && !identifying)
      return Reply(MakeMessage(WsResponse(
          message.id, ErrorReply(ReplyCode::Unauthorized, "send {\"op\":\"identify\"} first"))));
    const std::uint64_t slot = order.Reserve();
    ++inFlight;
    // The work runs on the statement thread and touches no session state; `self` is only carried
    // along to keep the session alive. The reply is handed back by Post, as inFlight, order and
    // out belong to the I/O thread.
    core.Submit([self = Self(), slot, id = std::move(message.id),
                 statement = std::move(message.statement), &core = core] {
      std::vector<StatementReply> replies = RunAll(core.backend, {statement});
      Message response = MakeMessage(WsResponse(id, replies.front()));
      core.Post([self, slot, response] {
        --self->inFlight;
        self->order.Fill(slot, [self, response] { self->Send(response); });
        self->Read();
      });
    });
  }

  void Identify(const std::string& token) {
    if (identified || identifying) return Reply(MakeMessage(WsError(400, "already identified")));
    const AccessPolicy& access = core.settings.access;
    // Code 4001 lies in the range 4000-4999 that the WebSocket standard leaves to applications. An
    // unidentified client has no statements in flight that this close could cut off.
    if (access.tokenRequired && !TokenMatches(token, access.token))
      return CloseWith(websocket::close_reason(static_cast<websocket::close_code>(4001), "wrong token"));
    // Must be set before the snapshot is requested: an event newer than the snapshot can reach the
    // I/O thread before the snapshot does, and would be lost if it were not kept in `waiting`.
    identifying = true;
    const std::uint64_t slot = order.Reserve();
    ++inFlight;
    core.Submit([self = Self(), slot, &core = core] {
      Snapshot snapshot = core.backend.snapshot();
      core.Post([self, slot, snapshot = std::move(snapshot)]() mutable {
        --self->inFlight;
        // Runs when every earlier slot has gone out. The state is queued before `identified` is
        // set, so no event can overtake the document its patch applies to.
        self->order.Fill(slot, [self, snapshot = std::move(snapshot)] {
          self->Send(MakeMessage(WsIdentified()));
          self->Send(MakeMessage(WsState(snapshot.seq, snapshot.document)));
          self->Send(MakeMessage(WsReady(snapshot.seq)));
          self->identifying = false;
          self->identified = true;
          self->afterSeq = snapshot.seq;
          // Moved out first, since OnEvent now takes the identified branch. With a snapshot of
          // number 7 and events 6, 7 and 8 waiting, only 8 is sent.
          std::deque<std::shared_ptr<const Event>> events = std::move(self->waiting);
          self->waiting.clear();
          self->waitingBytes = 0;
          for (const auto& event : events) self->OnEvent(event);
        });
        self->Read();
      });
    });
  }

  // An answer that needs no statement, in its turn.
  void Reply(Message message) {
    // Takes a slot even though the answer is ready: if a statement holds slot 0, this one in slot
    // 1 is held back until slot 0 is filled.
    const std::uint64_t slot = order.Reserve();
    order.Fill(slot, [this, message = std::move(message)] { Send(message); });
  }

  void Send(Message message) {
    if (closed || closing) return;
    queuedBytes += message->size();
    out.push_back(std::move(message));
    // A client that reads too slowly is cut off rather than left to pile up memory or to miss
    // events. With a limit of 100 bytes, 90 queued and 20 more close the session.
    if (queuedBytes > core.settings.limits.queuedBytes) return Close();
    Write();
  }

  void Write() {
    // One async_write at a time, as Beast requires; its handler calls Write again for the next
    // message.
    if (writing || closed || out.empty()) return;
    writing = true;
    ws.async_write(asio::buffer(*out.front()), [self = Self()](const ErrorCode& ec, std::size_t) {
      self->writing = false;
      // Comes before any use of `out`: Close has emptied it, so front() would have nothing to
      // refer to.
      if (self->closed) return;
      if (ec) return self->Close();
      self->queuedBytes -= self->out.front()->size();
      self->out.pop_front();
      if (self->pendingClose && self->out.empty()) return self->SendClose();
      self->Write();
    });
  }

  // Ends the session with a close frame once what is queued has gone.
  void CloseWith(websocket::close_reason reason) {
    // The first reason given stands: a goodbye arriving after a wrong token does not replace its
    // close code.
    if (closed || pendingClose) return;
    pendingClose = reason;
    stopped = true;
    // With output still queued, the handler in Write sends the close frame once `out` runs empty.
    if (!writing && out.empty()) SendClose();
  }

  void SendClose() {
    if (closing) return;
    closing = true;
    // Both callers have set pendingClose by now. Whether or not the peer completes the closing
    // handshake, the handler ends in Close.
    ws.async_close(*pendingClose, [self = Self()](const ErrorCode&) { self->Close(); });
  }

  void Close() {
    if (closed) return;
    closed = true;
    // Unregister may drop the list's reference, perhaps the last one; this keeps the object alive
    // until Close returns.
    auto self = Self();
    ErrorCode ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
    out.clear();
    waiting.clear();
    core.Unregister(this);
  }

  std::shared_ptr<WebSocketSession> Self() {
    return std::static_pointer_cast<WebSocketSession>(shared_from_this());
  }

  ServerCore::Impl& core;
  websocket::stream<beast::tcp_stream> ws;
  Ticket ticket;
  beast::flat_buffer buffer;
  ReplyOrder order;
  std::deque<Message> out;
  // Bytes of the messages in `out`, the one being written included; lowered when a write
  // completes.
  std::size_t queuedBytes = 0;
  std::size_t inFlight = 0;
  bool open = false;
  bool reading = false;
  bool writing = false;
  bool closing = false;
  bool closed = false;
  bool stopped = false;
  bool identified = false;
  bool identifying = false;
  std::optional<websocket::close_reason> pendingClose;
  // The number of the snapshot sent to this client; events up to it are not sent.
  std::uint64_t afterSeq = 0;
  std::deque<std::shared_ptr<const Event>> waiting;
  std::size_t waitingBytes = 0;
};

// One HTTP connection, serving its requests strictly one after another: Read, OnRead, Decide, if
// needed the statement thread, Write, and Read again if the connection is kept. An upgrade moves
// the stream to a WebSocketSession and ends this object.
class HttpSession final : public Client {
 public:
  HttpSession(ServerCore::Impl& core, tcp::socket socket, Ticket ticket, bool overLimit)
      : core(core), stream(std::move(socket)), ticket(std::move(ticket)), overLimit(overLimit) {}

  void Start(const std::string& bytes) {
    // The first line was already taken from the socket to tell the protocols apart; the parser
    // must see it again ahead of what the socket still holds.
    buffer.commit(asio::buffer_copy(buffer.prepare(bytes.size()), asio::buffer(bytes)));
    Read();
  }

  void OnEvent(const std::shared_ptr<const Event>&) override {}

  void OnStop() override {
    stopped = true;
    // While `busy`, the answer is still being made: Write then turns keep-alive off because of
    // `stopped`, and closes once it is sent.
    if (!busy) Close();
  }

  void OnBye() override {
    stopped = true;
    if (!busy) Close();
  }

  void Abort() override {
    ErrorCode ignored;
    stream.socket().close(ignored);
  }

 private:
  void Read() {
    // A Beast parser reads a single message, so each request needs a new one, with its limits set
    // again. `buffer` stays, as it may already hold the start of the next request.
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(core.settings.limits.httpHeaderBytes));
    parser->body_limit(core.settings.limits.httpBodyBytes);
    stream.expires_after(first ? core.settings.limits.firstRequest : core.settings.limits.idle);
    http::async_read(stream, buffer, *parser,
                     [self = Self()](const ErrorCode& ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(const ErrorCode& ec) {
    if (closed) return;
    if (ec) {
      // Such an answer has keep-alive off, so the end of its write closes the connection.
      if (std::optional<Response> failure = ReadFailure(ec)) return Write(std::move(*failure));
      return Close();
    }
    first = false;
    request = parser->release();
    // Refused after the request is read, so the 503 answers a complete request and no statement of
    // it is looked at.
    if (overLimit) {
      Response busy = Answer(request, http::status::service_unavailable, "text/plain",
                             "too many clients\n");
      busy.keep_alive(false);
      busy.prepare_payload();
      return Write(std::move(busy));
    }
    Decision decision = Decide(request, core.settings.access, core.settings.limits);
    switch (decision.kind) {
      case Decision::Kind::Respond:
        return Write(std::move(decision.response));
      case Decision::Kind::Upgrade: {
        // The ticket is shared, so the connection stays counted throughout the handover, and the
        // new session is registered before this one leaves the list. `closed` keeps this object
        // from touching the stream it has given away.
        auto session = std::make_shared<WebSocketSession>(core, std::move(stream), ticket);
        core.Register(session);
        session->Start(std::move(request));
        closed = true;
        core.Unregister(this);
        return;
      }
      case Decision::Kind::State:
      case Decision::Kind::Statements:
        break;
    }
    // From here until Post returns, the statement thread reads `request`. That works because no
    // read is started before the answer is written, so nothing replaces it meanwhile.
    busy = true;
    // A statement may take longer than the idle time; Write sets a deadline again for sending the
    // answer.
    stream.expires_never();
    core.Submit([self = Self(), decision = std::move(decision), &core = core]() mutable {
      Response response;
      if (decision.kind == Decision::Kind::State) {
        response = StateAnswer(self->request, core.backend.snapshot());
      } else {
        response = StatementsAnswer(self->request, decision.batch,
                                    RunAll(core.backend, decision.statements));
      }
      core.Post([self, response = std::move(response)]() mutable {
        self->busy = false;
        self->Write(std::move(response));
      });
    });
  }

  void Write(Response response) {
    if (closed) return;
    if (stopped) response.keep_alive(false);
    // async_write needs the response to outlive this call, so the handler shares it and also asks
    // it about keep-alive.
    auto owned = std::make_shared<Response>(std::move(response));
    stream.expires_after(core.settings.limits.idle);
    http::async_write(stream, *owned, [self = Self(), owned](const ErrorCode& ec, std::size_t) {
      if (ec || !owned->keep_alive() || self->stopped || self->overLimit) return self->Close();
      self->Read();
    });
  }

  void Close() {
    if (closed) return;
    closed = true;
    auto self = Self();
    ErrorCode ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    core.Unregister(this);
  }

  std::shared_ptr<HttpSession> Self() {
    return std::static_pointer_cast<HttpSession>(shared_from_this());
  }

  ServerCore::Impl& core;
  beast::tcp_stream stream;
  Ticket ticket;
  // Such a session is not in the server's client list; its pending operation alone keeps it alive,
  // and it closes after one answer.
  bool overLimit;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  Request request;
  // Selects the deadline in Read: firstRequest until one request has been read, `idle` between
  // later ones.
  bool first = true;
  bool busy = false;
  bool stopped = false;
  bool closed = false;
};

}  // namespace

void StartHttpSession(ServerCore::Impl& core, tcp::socket socket, std::string bytes,
                      Ticket ticket, bool overLimit) {
  auto session = std::make_shared<HttpSession>(core, std::move(socket), std::move(ticket), overLimit);
  // Over the limit, the session is left out of the list and gets neither events nor the stop.
  if (!overLimit) core.Register(session);
  session->Start(bytes);
}

std::string AnswerHttp(std::string_view bytes, const AccessPolicy& access, const Limits& limits,
                       const Backend& backend, bool* upgrade) {
  *upgrade = false;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.httpHeaderBytes));
  parser.body_limit(limits.httpBodyBytes);
  // Without this, put would stop after the header and leave the body unparsed.
  parser.eager(true);
  ErrorCode ec;
  const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  (void)used;
  // A body shorter than its header announced is no error to put; it is made one here, and as
  // ReadFailure has no answer for it, the result is empty.
  if (!ec && !parser.is_done()) ec = http::error::partial_message;
  std::optional<Response> response;
  if (ec) {
    response = ReadFailure(ec);
    if (!response) return {};
  } else {
    const Request request = parser.release();
    Decision decision = Decide(request, access, limits);
    switch (decision.kind) {
      case Decision::Kind::Respond:
        response = std::move(decision.response);
        break;
      case Decision::Kind::Upgrade:
        *upgrade = true;
        return {};
      // Unlike in HttpSession, the backend is called directly on the caller's thread, so the
      // caller must be allowed to use it there.
      case Decision::Kind::State:
        response = StateAnswer(request, backend.snapshot());
        break;
      case Decision::Kind::Statements:
        response = StatementsAnswer(request, decision.batch, RunAll(backend, decision.statements));
        break;
    }
  }
  std::ostringstream text;
  text << *response;
  return text.str();
}

}  // namespace palvo::remote
