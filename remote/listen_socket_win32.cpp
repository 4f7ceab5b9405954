/*
 * Turns on SO_EXCLUSIVEADDRUSE through Winsock, which reports a failure through WSAGetLastError
 * and not errno; 0 means success.
 */
#include "remote/listen_socket.h"

#include <winsock2.h>

namespace palvo::remote {

int PrepareListenSocket(std::uintptr_t handle) {
  const BOOL on = TRUE;
  if (setsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return WSAGetLastError();
  return 0;
}

}  // namespace palvo::remote
