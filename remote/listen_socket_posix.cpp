/*
 * Turns on SO_REUSEADDR with setsockopt and hands back errno when the call fails, otherwise 0.
 */
#include "remote/listen_socket.h"

#include <sys/socket.h>

#include <cerrno>

namespace palvo::remote {

int PrepareListenSocket(std::uintptr_t handle) {
  const int on = 1;
  if (setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return errno;
  return 0;
}

}  // namespace palvo::remote
