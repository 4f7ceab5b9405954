// What the sessions of the server share (server_core.cpp: the listening
// socket, the line protocol, the statement thread; web_session.cpp: HTTP and
// the WebSocket protocol over Beast). Everything here but Submit and the
// counters lives on the I/O thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "remote/server_core.h"

namespace palvo::remote {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Text on its way to clients, shared by every client it goes to.
using Message = std::shared_ptr<const std::string>;

inline Message MakeMessage(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// One event, in the framing of each protocol.
struct Event {
  std::uint64_t seq = 0;
  Message line;       // "600 EVENT ...\n"
  Message webSocket;  // {"op":"event",...}
};

// A connection the server keeps in its list: it gets events and the
// server's stop.
class Client : public std::enable_shared_from_this<Client> {
 public:
  virtual ~Client() = default;
  virtual void OnEvent(const std::shared_ptr<const Event>& event) = 0;
  // Reads nothing more: the server is stopping.
  virtual void OnStop() = 0;
  // Says goodbye after what is queued and closes.
  virtual void OnBye() = 0;
  // Closes the socket at once; called once the I/O thread has ended, for
  // the clients the goodbye did not end in time.
  virtual void Abort() = 0;
};

// Replies in the order of their requests: each request takes a slot when it
// arrives; a slot's output goes out once every earlier one has.
class ReplyOrder {
 public:
  std::uint64_t Reserve() {
    slots.emplace_back();
    return first + slots.size() - 1;
  }
  void Fill(std::uint64_t slot, std::function<void()> emit) {
    Slot& s = slots[static_cast<std::size_t>(slot - first)];
    s.ready = true;
    s.emit = std::move(emit);
    while (!slots.empty() && slots.front().ready) {
      std::function<void()> next = std::move(slots.front().emit);
      slots.pop_front();
      ++first;
      if (next) next();
    }
  }
  bool Empty() const { return slots.empty(); }

 private:
  struct Slot {
    bool ready = false;
    std::function<void()> emit;
  };
  std::deque<Slot> slots;
  std::uint64_t first = 0;
};

// Held by every accepted connection while it lives (any thread).
class ConnectionTicket {
 public:
  explicit ConnectionTicket(std::atomic<std::size_t>* count) : count(count) { ++*count; }
  ~ConnectionTicket() { --*count; }
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;

 private:
  std::atomic<std::size_t>* count;
};
using Ticket = std::shared_ptr<ConnectionTicket>;

struct ServerCore::Impl {
  Impl(Backend backend, CoreSettings settings)
      : backend(std::move(backend)), settings(std::move(settings)) {}

  // Runs `work` on the statement thread, after everything submitted before.
  void Submit(std::function<void()> work);
  // Runs `handler` on the I/O thread.
  template <class Handler>
  void Post(Handler&& handler) {
    asio::post(io, std::forward<Handler>(handler));
  }
  void Register(const std::shared_ptr<Client>& client);
  void Unregister(Client* client);
  // The clients now, to hand something to each (one may leave meanwhile).
  std::vector<std::shared_ptr<Client>> ClientList() const;

  void Accept();
  void StatementLoop();

  Backend backend;
  CoreSettings settings;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptRetry;
  std::optional<asio::steady_timer> grace;
  std::thread ioThread;
  std::thread statementThread;

  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<std::function<void()>> queue;
  bool queueBusy = false;
  bool queueEnd = false;

  // I/O thread.
  std::unordered_map<Client*, std::shared_ptr<Client>> clients;
  bool stopping = false;
  bool saidBye = false;

  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> registered{0};
  std::uint16_t port = 0;
  std::string address;
  bool started = false;
  bool drained = false;
};

// Hands an accepted socket whose first line is an HTTP request line to the
// HTTP session (web_session.cpp); `bytes` are those already read from it.
// `overLimit`: the server has all the clients it takes; the request is
// answered 503.
void StartHttpSession(ServerCore::Impl& core, tcp::socket socket, std::string bytes,
                      Ticket ticket, bool overLimit);

// Whether `line` is an HTTP request line: "METHOD /path HTTP/1.x" (a CR at
// the end allowed).
bool IsHttpRequestLine(std::string_view line);

}  // namespace palvo::remote
