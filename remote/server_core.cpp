/*
 * Carries a TCP client from its accepted connection to its closing. A Sniffer reads the first line
 * and hands the socket to an HTTP session or a LineSession. The line session answers simple
 * requests at once; statements and snapshots go through Submit to the statement thread, and their
 * results come back through Post to the I/O thread, where a running session's state is touched
 * without a lock. Start binds before it makes the threads; Stop drains the statements, says
 * goodbye, then joins the threads.
 */
#include "remote/server_core.h"

#include <algorithm>
#include <future>
#include <vector>

#include "remote/line_protocol.h"
#include "remote/server_internal.h"

namespace palvo::remote {

namespace {

using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// A line-protocol client.
class LineSession final : public Client {
 public:
  LineSession(ServerCore::Impl& core, tcp::socket socket, Ticket ticket)
      : core(core),
        socket(std::move(socket)),
        timer(core.io),
        ticket(std::move(ticket)),
        splitter(core.settings.limits.lineBytes) {}

  void Start(const std::string& bytes) {
    deadline = Clock::now() + core.settings.limits.firstRequest;
    ArmTimer();
    Take(bytes);
    if (!closed && !Paused()) Read();
  }

  // Before the snapshot arrives events are held back, since they may be newer than it. Afterwards
  // only events past the snapshot's number go out: with a snapshot at 7, held events 6, 7 and 8
  // lead to one line, for 8.
  void OnEvent(const std::shared_ptr<const Event>& event) override {
    if (closed) return;
    if (subscribed) {
      if (event->seq > afterSeq) Send(event->line);
    } else if (subscribing) {
      waitingBytes += event->line->size();
      if (waitingBytes > core.settings.limits.queuedBytes) return Close();
      waiting.push_back(event);
    }
  }

  void OnStop() override {
    stopped = true;
  }

  void OnBye() override {
    if (closed) return;
    stopped = true;
    Send(MakeMessage(FormatLineBye()));
    CloseAfterFlush();
  }

  void Abort() override {
    ErrorCode ignored;
    socket.close(ignored);
  }

 private:
  // The statement limit is looked at between reads, so a client that runs ahead is held back by
  // TCP itself: its bytes stay in the socket until Resume.
  bool Paused() const {
    return stopped || closing || inFlight >= core.settings.limits.pendingStatements;
  }

  void Read() {
    if (reading) return;
    reading = true;
    socket.async_read_some(asio::buffer(input),
                           [self = Self()](const ErrorCode& ec, std::size_t n) {
                             self->OnRead(ec, n);
                           });
  }

  void OnRead(const ErrorCode& ec, std::size_t n) {
    reading = false;
    if (closed) return;
    if (ec) {
      // The client went away (or half-closed): what it asked still gets its
      // answers, then the connection closes.
      if (ec == asio::error::eof) return CloseAfterFlush();
      return Close();
    }
    if (stopped) return;
    Take(std::string_view(input.data(), n));
    if (!closed && !Paused()) Read();
  }

  void Take(std::string_view bytes) {
    lines.clear();
    splitter.Feed(bytes, &lines);
    for (LineSplitter::Line& line : lines) {
      if (closing || closed) break;
      Handle(line);
    }
  }

  void Handle(LineSplitter::Line& line) {
    deadline = Clock::now() + core.settings.limits.idle;
    if (line.tooLong) {
      return ReplyNow("", ErrorReply(ReplyCode::Malformed,
                                     "line too long (at most " +
                                         std::to_string(core.settings.limits.lineBytes) +
                                         " bytes)"));
    }
    LineRequest request = ParseLineRequest(line.text);
    const AccessPolicy& access = core.settings.access;
    switch (request.kind) {
      case LineRequest::Kind::Nothing:
        return;
      case LineRequest::Kind::Malformed:
        return ReplyNow(request.id, ErrorReply(ReplyCode::Malformed, request.text));
      case LineRequest::Kind::Auth:
        if (!access.tokenRequired) return ReplyNow(request.id, StatementReply{});
        if (TokenMatches(request.text, access.token)) {
          authorised = true;
          return ReplyNow(request.id, StatementReply{});
        }
        ReplyNow(request.id, ErrorReply(ReplyCode::Unauthorized, "wrong token"));
        return CloseAfterFlush();
      case LineRequest::Kind::Quit:
        ReplyNow(request.id, StatementReply{});
        return CloseAfterFlush();
      default:
        break;
    }
    // From here on a request reaches the mixer or its state, so this check stands before both the
    // subscription requests and the statements. Auth, quit and malformed lines were answered above
    // without it.
    if (access.tokenRequired && !authorised) {
      ReplyNow(request.id,
               ErrorReply(ReplyCode::Unauthorized, "this server requires 'auth TOKEN' first"));
      return CloseAfterFlush();
    }
    switch (request.kind) {
      case LineRequest::Kind::Subscribe:
        return Subscribe(request.id);
      case LineRequest::Kind::Unsubscribe: {
        // The change happens inside the slot's callback and not now, so an unsubscribe sent right
        // after a subscribe takes effect behind that subscribe's reply.
        const std::uint64_t slot = order.Reserve();
        order.Fill(slot, [this, id = request.id] {
          subscribed = false;
          subscribing = false;
          waiting.clear();
          waitingBytes = 0;
          Send(MakeMessage(FormatLineReply(id, StatementReply{})));
        });
        return;
      }
      default:
        return RunStatement(request.id, std::move(request.text));
    }
  }

  void Subscribe(const std::string& id) {
    const std::uint64_t slot = order.Reserve();
    if (subscribed || subscribing) {
      order.Fill(slot, [this, id] { Send(MakeMessage(FormatLineReply(id, StatementReply{}))); });
      return;
    }
    // Set before the snapshot is asked for: an event published between the snapshot and Subscribed
    // is then held in `waiting` instead of lost.
    subscribing = true;
    ++inFlight;
    // The snapshot is taken on the statement thread, in turn with the statements, so it shows what
    // this client's earlier statements did.
    core.Submit([self = Self(), slot, id, &core = core] {
      Snapshot snapshot = core.backend.snapshot();
      core.Post([self, slot, id, snapshot = std::move(snapshot)]() mutable {
        self->Subscribed(slot, id, std::move(snapshot));
      });
    });
  }

  void Subscribed(std::uint64_t slot, const std::string& id, Snapshot snapshot) {
    --inFlight;
    order.Fill(slot, [this, id, snapshot = std::move(snapshot)] {
      if (!subscribing) return;  // gone meanwhile
      Send(MakeMessage(FormatLineReply(id, StatementReply{})));
      Send(MakeMessage(FormatLineState(snapshot.seq, snapshot.document)));
      subscribing = false;
      subscribed = true;
      afterSeq = snapshot.seq;
      // The held events move to a local first: OnEvent may end in Close, which clears `waiting`
      // and would pull the list from under this loop.
      std::deque<std::shared_ptr<const Event>> events = std::move(waiting);
      waiting.clear();
      waitingBytes = 0;
      for (const auto& event : events) OnEvent(event);
    });
    Resume();
    // The callback may have sent nothing, and then no write would finish later to close a closing
    // session; Write checks for that here.
    if (closing) Write();
  }

  void RunStatement(const std::string& id, std::string text) {
    // The slot is taken on arrival, so a quick reply to a later request waits behind this one.
    // `self` in the job keeps the session alive until the answer is back, even if the client has
    // left by then.
    const std::uint64_t slot = order.Reserve();
    ++inFlight;
    core.Submit([self = Self(), slot, id, text = std::move(text), &core = core] {
      StatementReply reply;
      try {
        reply = core.backend.run(text);
      } catch (const std::exception& e) {
        reply = ErrorReply(ReplyCode::ServerError, e.what());
      }
      Message message = MakeMessage(FormatLineReply(id, reply));
      core.Post([self, slot, message = std::move(message)] { self->Answered(slot, message); });
    });
  }

  void Answered(std::uint64_t slot, const Message& message) {
    --inFlight;
    order.Fill(slot, [this, message] { Send(message); });
    Resume();
    if (closing) Write();
  }

  // Reading starts again only at half the limit, so a client at the limit does not stop and start
  // with each answer. With a limit of 8, reading pauses at 8 and resumes when 4 are left.
  void Resume() {
    if (closed || reading || Paused()) return;
    if (inFlight <= core.settings.limits.pendingStatements / 2) Read();
  }

  // Even an immediate reply takes a slot, otherwise it would overtake statements still running.
  void ReplyNow(const std::string& id, const StatementReply& reply) {
    const std::uint64_t slot = order.Reserve();
    order.Fill(slot, [this, message = MakeMessage(FormatLineReply(id, reply))] { Send(message); });
  }

  // A client that does not read its replies is cut off once more than the limit is queued. Bytes
  // being written still count until OnWritten takes them off.
  void Send(Message message) {
    if (closed) return;
    queuedBytes += message->size();
    out.push_back(std::move(message));
    if (queuedBytes > core.settings.limits.queuedBytes) return Close();
    Write();
  }

  void Write() {
    // One async_write at a time, or the bytes of two could mix. Messages queued meanwhile are
    // picked up by the call from OnWritten.
    if (writing || closed) return;
    if (out.empty()) {
      if (closing && order.Empty()) Close();
      return;
    }
    buffers.clear();
    const std::size_t count = std::min<std::size_t>(out.size(), 64);
    for (std::size_t i = 0; i < count; ++i) buffers.push_back(asio::buffer(*out[i]));
    writing = true;
    asio::async_write(socket, buffers,
                      [self = Self(), count](const ErrorCode& ec, std::size_t) {
                        self->OnWritten(ec, count);
                      });
  }

  void OnWritten(const ErrorCode& ec, std::size_t count) {
    writing = false;
    if (closed) return;
    if (ec) return Close();
    for (std::size_t i = 0; i < count; ++i) {
      queuedBytes -= out.front()->size();
      out.pop_front();
    }
    Write();
  }

  // No more requests are read; the connection closes once every reply
  // still due has been sent.
  void CloseAfterFlush() {
    closing = true;
    if (!writing && out.empty() && order.Empty()) Close();
  }

  void Close() {
    if (closed) return;
    closed = true;
    auto self = Self();
    ErrorCode ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    timer.cancel();
    out.clear();
    waiting.clear();
    core.Unregister(this);
  }

  void ArmTimer() {
    timer.expires_at(deadline);
    timer.async_wait([self = Self()](const ErrorCode& ec) {
      if (ec || self->closed) return;
      self->OnTimer();
    });
  }

  void OnTimer() {
    // The timer is not reset at every request; only `deadline` moves. If it fires too early it is
    // armed again for the rest: fired at 30 s with the deadline now at 50 s, it waits 20 s more.
    if (Clock::now() < deadline) return ArmTimer();
    // Subscribed clients and those waiting for a statement stay.
    if (subscribed || subscribing || inFlight > 0 || writing) {
      deadline = Clock::now() + core.settings.limits.idle;
      return ArmTimer();
    }
    Close();
  }

  std::shared_ptr<LineSession> Self() {
    return std::static_pointer_cast<LineSession>(shared_from_this());
  }

  ServerCore::Impl& core;
  tcp::socket socket;
  asio::steady_timer timer;
  Ticket ticket;
  Clock::time_point deadline;
  LineSplitter splitter;
  std::vector<LineSplitter::Line> lines;
  std::array<char, 4096> input{};
  ReplyOrder order;
  std::deque<Message> out;
  std::vector<asio::const_buffer> buffers;
  std::size_t queuedBytes = 0;
  std::size_t inFlight = 0;
  bool reading = false;
  bool writing = false;
  // `closing` still sends what is due, `closed` means the socket is gone, and `stopped` only ends
  // the reading.
  bool closing = false;
  bool closed = false;
  bool stopped = false;
  bool authorised = false;
  bool subscribed = false;
  bool subscribing = false;
  std::uint64_t afterSeq = 0;
  std::deque<std::shared_ptr<const Event>> waiting;
  std::size_t waitingBytes = 0;
};

// A new connection until its first line says which protocol it speaks.
class Sniffer : public std::enable_shared_from_this<Sniffer> {
 public:
  Sniffer(ServerCore::Impl& core, tcp::socket socket, Ticket ticket, bool overLimit)
      : core(core),
        socket(std::move(socket)),
        timer(core.io),
        ticket(std::move(ticket)),
        overLimit(overLimit) {}

  void Start() {
    timer.expires_after(core.settings.limits.firstRequest);
    timer.async_wait([self = shared_from_this()](const ErrorCode& ec) {
      if (ec) return;
      ErrorCode ignored;
      self->socket.close(ignored);
    });
    Read();
  }

 private:
  void Read() {
    socket.async_read_some(asio::buffer(chunk),
                           [self = shared_from_this()](const ErrorCode& ec, std::size_t n) {
                             self->OnRead(ec, n);
                           });
  }

  void OnRead(const ErrorCode& ec, std::size_t n) {
    if (ec || core.stopping) {
      timer.cancel();
      ErrorCode ignored;
      socket.close(ignored);
      return;
    }
    bytes.append(chunk.data(), n);
    const std::size_t end = bytes.find('\n');
    // The extra byte leaves room for a CR: with a limit of 4096, 4097 bytes without LF may still
    // be a full line. One more and the bytes go to a line session, whose splitter reports the line
    // as too long.
    if (end == std::string::npos && bytes.size() <= core.settings.limits.lineBytes + 1)
      return Read();
    timer.cancel();
    const std::string_view first =
        std::string_view(bytes).substr(0, std::min(end, bytes.size()));
    if (end != std::string::npos && IsHttpRequestLine(first)) {
      StartHttpSession(core, std::move(socket), std::move(bytes), std::move(ticket), overLimit);
      return;
    }
    if (overLimit) {
      auto message = MakeMessage("500 ERROR too many clients\n");
      asio::async_write(socket, asio::buffer(*message),
                        [self = shared_from_this(), message](const ErrorCode&, std::size_t) {
                          ErrorCode ignored;
                          self->socket.shutdown(tcp::socket::shutdown_both, ignored);
                          self->socket.close(ignored);
                        });
      return;
    }
    auto session = std::make_shared<LineSession>(core, std::move(socket), std::move(ticket));
    // Registered before Start, because handling the first bytes may already close the session, and
    // Unregister must find it then.
    core.Register(session);
    session->Start(bytes);
  }

  ServerCore::Impl& core;
  tcp::socket socket;
  asio::steady_timer timer;
  Ticket ticket;
  bool overLimit;
  std::array<char, 1024> chunk{};
  std::string bytes;
};

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host =
      address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

// Wants a method of 1 to 16 capitals, a target that starts with '/', and HTTP/1.x. In "GET /
// HTTP/1.1" the first loop stops at 3, the target starts at 4, the second loop stops at 5 and the
// version is the 8 characters from 6. "REQ 5 status" fails, as its target starts with '5'.
bool IsHttpRequestLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t i = 0;
  while (i < line.size() && line[i] >= 'A' && line[i] <= 'Z') ++i;
  if (i == 0 || i > 16 || i >= line.size() || line[i] != ' ') return false;
  const std::size_t target = ++i;
  while (i < line.size() && line[i] != ' ') ++i;
  if (i == target || line[target] != '/' || i >= line.size()) return false;
  const std::string_view version = line.substr(i + 1);
  return version.size() == 8 && version.substr(0, 7) == "HTTP/1." && version[7] >= '0' &&
         version[7] <= '9';
}

// The last colon parts host and port, so "[::1]:7870" gives "::1" and 7870, while "::1:80" is
// refused. Host and port are written only on success.
bool SplitListenAddress(const std::string& listen, std::string* host, std::uint16_t* port) {
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string name = listen.substr(0, colon);
  const std::string digits = listen.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int value = std::stoi(digits);
  if (value > 65535) return false;
  if (name.front() == '[') {
    if (name.size() < 3 || name.back() != ']') return false;
    name = name.substr(1, name.size() - 2);
  } else if (name.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  *host = name;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

void ServerCore::Impl::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    queue.push_back(std::move(job));
  }
  queueChanged.notify_one();
}

void ServerCore::Impl::StatementLoop() {
  std::unique_lock<std::mutex> lock(queueMutex);
  while (true) {
    queueChanged.wait(lock, [this] { return !queue.empty() || queueEnd; });
    if (queue.empty()) return;
    std::function<void()> job = std::move(queue.front());
    queue.pop_front();
    // The job has left the queue, so this flag is what tells Drain that it still runs. The lock is
    // released so that Submit does not wait for a statement to finish.
    queueBusy = true;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    queueBusy = false;
    if (queue.empty()) queueChanged.notify_all();
  }
}

void ServerCore::Impl::Register(const std::shared_ptr<Client>& client) {
  clients.emplace(client.get(), client);
  registered = clients.size();
}

// A copy, because OnEvent and OnBye may close a client, and Unregister then erases it from the map
// while the caller loops.
std::vector<std::shared_ptr<Client>> ServerCore::Impl::ClientList() const {
  std::vector<std::shared_ptr<Client>> list;
  list.reserve(clients.size());
  for (const auto& [raw, client] : clients) list.push_back(client);
  return list;
}

void ServerCore::Impl::Unregister(Client* client) {
  auto found = clients.find(client);
  if (found == clients.end()) return;
  // The last reference may be this one: keep it until the caller returns.
  std::shared_ptr<Client> keep = std::move(found->second);
  clients.erase(found);
  registered = clients.size();
  // During the goodbye the last client to leave cuts the grace time short; cancelling runs the
  // timer's handler, which stops the I/O loop.
  if (saidBye && clients.empty() && grace) grace->cancel();
  // An empty handler that holds the client moves its destruction past the handler now running on
  // it.
  Post([keep] {});
}

void ServerCore::Impl::Accept() {
  acceptor->async_accept([this](const ErrorCode& ec, tcp::socket socket) {
    if (stopping || !acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of
      // spinning.
      acceptRetry->expires_after(std::chrono::milliseconds(50));
      acceptRetry->async_wait([this](const ErrorCode& waited) {
        if (!waited && !stopping) Accept();
      });
      return;
    }
    ErrorCode ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const std::size_t limit = settings.limits.clients;
    // `now` leaves this connection out. With a limit of 100, counts 0 to 99 are served, 100 to 115
    // go on marked as over the limit, and from 116 on the socket is closed unread.
    const std::size_t now = connections.load();
    // Beyond the limit a connection is told so; far beyond it, only closed.
    if (now >= limit + 16) {
      socket.close(ignored);
    } else {
      auto ticket = std::make_shared<ConnectionTicket>(&connections);
      std::make_shared<Sniffer>(*this, std::move(socket), std::move(ticket), now >= limit)
          ->Start();
    }
    Accept();
  });
}

ServerCore::ServerCore(Backend backend, CoreSettings settings)
    : impl(std::make_unique<Impl>(std::move(backend), std::move(settings))) {}

ServerCore::~ServerCore() { Stop(); }

bool ServerCore::Start(std::string* why) {
  Impl& s = *impl;
  if (s.started) return true;
  std::string host;
  std::uint16_t port = 0;
  if (!SplitListenAddress(s.settings.listen, &host, &port)) {
    *why = "cannot listen on \"" + s.settings.listen +
           "\": give ADDR:PORT (an IPv4 address, [IPv6] or a host name, and a port)";
    return false;
  }
  ErrorCode ec;
  tcp::resolver resolver(s.io);
  const auto results = resolver.resolve(host, std::to_string(port),
                                        tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    *why = "cannot listen on " + s.settings.listen + ": " +
           (ec ? ec.message() : std::string("the name resolves to no address"));
    return false;
  }
  std::string failure;
  // A name may give several addresses; the first that can be bound and listened on is used. If
  // none can, `failure` holds the error of the last one tried.
  for (const auto& result : results) {
    tcp::acceptor acceptor(s.io);
    const tcp::endpoint endpoint = result.endpoint();
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      failure = ec.message();
      continue;
    }
    s.acceptor.emplace(std::move(acceptor));
    break;
  }
  if (!s.acceptor) {
    *why = "cannot listen on " + s.settings.listen + ": " + failure;
    return false;
  }
  const tcp::endpoint bound = s.acceptor->local_endpoint(ec);
  s.port = bound.port();
  s.address = FormatEndpoint(bound);
  s.settings.access.port = s.port;
  s.settings.access.loopback = bound.address().is_loopback();
  if (!s.settings.access.loopback) s.settings.access.tokenRequired = true;
  if (s.settings.access.tokenRequired && s.settings.access.token.empty()) {
    std::string reason = "no token was given";
    // The loader is called only when a token is needed and none was given, so a loopback server
    // without the requirement does not touch the token file.
    if (!s.settings.loadToken || !s.settings.loadToken(&s.settings.access.token, &reason)) {
      s.acceptor.reset();
      *why = "listening on " + s.address + " needs a token: " + reason;
      return false;
    }
  }
  if (s.settings.access.tokenRequired && !IsToken(s.settings.access.token)) {
    s.acceptor.reset();
    *why = "listening on " + s.address + " needs a token of 64 hex digits";
    return false;
  }
  s.acceptRetry.emplace(s.io);
  // Keeps io.run() from returning when nothing is pending, as can happen once Drain has closed the
  // acceptor; Stop releases it.
  s.work.emplace(asio::make_work_guard(s.io));
  s.Accept();
  s.started = true;
  s.statementThread = std::thread([&s] { s.StatementLoop(); });
  s.ioThread = std::thread([&s] { s.io.run(); });
  return true;
}

// Must not be called on the I/O thread: it waits for a handler that runs there. The wait also
// keeps `stopped` alive while the handler refers to it.
void ServerCore::Drain() {
  Impl& s = *impl;
  if (!s.started || s.drained) return;
  s.drained = true;
  std::promise<void> stopped;
  s.Post([&s, &stopped] {
    s.stopping = true;
    ErrorCode ignored;
    s.acceptor->close(ignored);
    s.acceptRetry->cancel();
    for (const auto& client : s.ClientList()) client->OnStop();
    stopped.set_value();
  });
  stopped.get_future().wait();
  std::unique_lock<std::mutex> lock(s.queueMutex);
  // Both conditions are needed: the queue is empty while the last job still runs. A job posts its
  // answer before it ends, so the goodbye that Stop posts comes behind it.
  s.queueChanged.wait(lock, [&s] { return s.queue.empty() && !s.queueBusy; });
}

void ServerCore::Stop() {
  Impl& s = *impl;
  if (!s.started) return;
  Drain();
  s.Post([&s] {
    s.saidBye = true;
    for (const auto& client : s.ClientList()) client->OnBye();
    if (!s.clients.empty()) {
      s.grace.emplace(s.io);
      s.grace->expires_after(s.settings.limits.stopGrace);
      // The handler does not look at the error code: expiry and the cancel from Unregister both
      // end the loop.
      s.grace->async_wait([&s](const ErrorCode&) { s.io.stop(); });
    }
    s.work.reset();
  });
  // The I/O thread goes first because its handlers can still submit jobs; the statement thread
  // then runs out the queue and ends.
  s.ioThread.join();
  {
    std::lock_guard<std::mutex> lock(s.queueMutex);
    s.queueEnd = true;
  }
  s.queueChanged.notify_all();
  s.statementThread.join();
  for (const auto& client : s.ClientList()) client->Abort();
  s.clients.clear();
  s.acceptor.reset();
  s.started = false;
}

// May be called from the thread that changed the mixer: it only builds the texts and posts them,
// so no socket is touched here. Each text is built once and shared by all clients.
void ServerCore::Publish(std::uint64_t seq, std::string patch) {
  auto event = std::make_shared<Event>();
  event->seq = seq;
  event->line = MakeMessage(FormatLineEvent(seq, patch));
  std::string ws = "{\"op\":\"event\",\"seq\":" + std::to_string(seq) + ",\"patch\":";
  ws += patch;
  ws += '}';
  event->webSocket = MakeMessage(std::move(ws));
  std::shared_ptr<const Event> shared = std::move(event);
  impl->Post([this, shared] {
    // A client may leave while it is handed the event (its queue is full).
    for (const auto& client : impl->ClientList()) client->OnEvent(shared);
  });
}

std::uint16_t ServerCore::Port() const { return impl->port; }
std::string ServerCore::Address() const { return impl->address; }
std::size_t ServerCore::Clients() const { return impl->registered.load(); }

}  // namespace palvo::remote
