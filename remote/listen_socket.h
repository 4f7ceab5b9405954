// The options a listening socket takes before it is bound, which differ by
// system: on POSIX the address may be bound again while connections of a
// server that just ended wait out their time (SO_REUSEADDR, which there never
// lets two listeners share a port); on Windows SO_REUSEADDR would let another
// program bind the same port and take its connections, so the socket asks
// for the port alone instead (SO_EXCLUSIVEADDRUSE).
#pragma once

#include <cstdint>

namespace palvo::remote {

// `handle` is the socket's native handle. Returns 0, or the system's error
// code.
int PrepareListenSocket(std::uintptr_t handle);

}  // namespace palvo::remote
