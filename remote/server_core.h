// The network side of the remote-control server, apart from the mixer: the
// listening socket, the sessions of the three protocols, the statement
// thread and the fan-out of events. What a statement does and what the state
// is comes from a Backend, so that the server's own tests can drive it with
// a backend of their own; Server (server.cpp) gives it RemoteStatements and
// StateFeed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "remote/access.h"
#include "remote/limits.h"
#include "remote/remote_statements.h"

namespace palvo::remote {

struct Snapshot {
  std::uint64_t seq = 0;
  std::string document;
};

// What the server runs. Both are called on the statement thread only.
struct Backend {
  std::function<StatementReply(const std::string& line)> run;
  std::function<Snapshot()> snapshot;
};

struct CoreSettings {
  std::string listen = "127.0.0.1:7870";
  AccessPolicy access;  // port is filled in once bound
  Limits limits;
  // Shown in the WebSocket hello: "palvo 0.1.0".
  std::string serverName = "palvo";
  // Gives the token when one is required and access.token holds none
  // (reads or makes the token file); false with a message.
  std::function<bool(std::string* token, std::string* why)> loadToken;
};

class ServerCore {
 public:
  ServerCore(Backend backend, CoreSettings settings);
  ~ServerCore();  // Stop
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

  bool Start(std::string* why);
  // Ends reading from every client and waits until every statement accepted
  // has run; replies still reach their clients. Then Stop says goodbye.
  void Drain();
  void Stop();

  // An event for every subscribed client, from any thread; events must come
  // in the order of their numbers.
  void Publish(std::uint64_t seq, std::string patch);

  std::uint16_t Port() const;
  std::string Address() const;
  std::size_t Clients() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

// Splits "ADDR:PORT" ("[v6]:PORT", "host:PORT"). False for anything else.
bool SplitListenAddress(const std::string& listen, std::string* host, std::uint16_t* port);

}  // namespace palvo::remote
