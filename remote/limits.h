// The remote-control server's limits (docs/remote.md, Security).
#pragma once

#include <chrono>
#include <cstddef>

namespace palvo::remote {

struct Limits {
  std::size_t lineBytes = 4096;
  std::size_t httpHeaderBytes = 8 * 1024;
  std::size_t httpBodyBytes = 64 * 1024;
  std::size_t wsMessageBytes = 64 * 1024;
  std::size_t batchStatements = 256;
  std::size_t clients = 256;
  // Bytes waiting to be sent to one client; beyond this it is disconnected.
  std::size_t queuedBytes = 1024 * 1024;
  // Statements of one client accepted but not yet answered; beyond this its
  // input is not read until some are.
  std::size_t pendingStatements = 64;
  std::chrono::milliseconds firstRequest{10'000};
  std::chrono::milliseconds idle{300'000};
  // A WebSocket is pinged after half of this without traffic and closed
  // after all of it.
  std::chrono::milliseconds webSocketIdle{60'000};
  // How long Stop waits for the last replies and goodbyes to be sent.
  std::chrono::milliseconds stopGrace{1'000};
};

}  // namespace palvo::remote
