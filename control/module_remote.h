// The remote-control server inside the module. It is off unless the operator
// turns it on, with a string value under the key
// HKEY_CURRENT_USER\Software\Orvane\Palvo:
//
//   RemoteListen     the address to listen on, "127.0.0.1:7870" (missing or
//                    empty: off)
//   RemoteTokenFile  the token file (optional; empty: the server's default)
//
// The shared root (control/shared_root.h) starts one server on each root it
// creates, after the root's start-up, and stops it before the root is
// deleted. The server runs the remote statements on the root's mixer, with no
// simulated board and no scene of its own. A server that cannot start (the
// address is in use, the value is not an address) leaves the module working
// without it; why is kept in ModuleRemoteState, never shown in a message box.
//
// Threading: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "remote/server.h"

class CVelMixer;

namespace palvo {

// Where the setting lives, under HKEY_CURRENT_USER.
inline constexpr const char* kModuleRemoteKey = "Software\\Orvane\\Palvo";
inline constexpr const char* kRemoteListenValue = "RemoteListen";
inline constexpr const char* kRemoteTokenFileValue = "RemoteTokenFile";

// The operator's setting as the registry holds it now.
struct ModuleRemoteSetting {
  bool on = false;
  // `listen` and `tokenFile` from the values; the server's defaults beside.
  ServerSettings server;
  // Why the server stays off although the setting names it (a value that is
  // not a string, a registry that cannot be read); empty otherwise.
  std::string problem;
};

// Reads the setting from SystemRegistry(). Creates nothing.
ModuleRemoteSetting ReadModuleRemoteSetting();

// The server as the module drives it (palvo::Server; tests give their own).
class ModuleServer {
 public:
  virtual ~ModuleServer() = default;
  // As Server::Start: false with `why` when it cannot listen.
  virtual bool Start(std::string* why) = 0;
  // As Server::Stop: every thread of the server has ended when it returns.
  virtual void Stop() = 0;
  // Where it listens once started ("127.0.0.1:7870").
  virtual std::string Address() const = 0;
  virtual std::uint16_t Port() const = 0;
};

using ModuleServerFactory =
    std::function<std::unique_ptr<ModuleServer>(CVelMixer& root, const ServerSettings& settings)>;

// Replaces how the server of the next root is made; null restores the
// default, palvo::Server on the root without board or scene. A server that
// runs keeps going.
void SetModuleServerFactory(ModuleServerFactory factory);

// What the module's server does now.
struct ModuleRemoteState {
  bool running = false;
  std::string address;  // while running
  std::uint16_t port = 0;
  // Why the last root started no server although the setting asked for one
  // ("cannot listen on 127.0.0.1:7870: address in use"); empty when it runs
  // or was not asked for.
  std::string note;
};
ModuleRemoteState GetModuleRemoteState();

// Whether a server of the module runs now: its threads run the module's
// code, so the module must not be unloaded (DllCanUnloadNow).
bool ModuleServerRunning();

// --- for the shared root, which makes one root at a time and stops a
// root's server before it makes the next root

// Reads the setting and, when it asks for one, starts a server on `root`
// (after the root's start-up): the running server, or null when the setting
// asks for none or the start failed (noted in ModuleRemoteState). Never
// throws.
std::unique_ptr<ModuleServer> StartModuleServer(CVelMixer& root);

// Stops `server` (may be null) and waits for its threads. Call it before the
// server's root is deleted, without the mixer lock.
void StopModuleServer(std::unique_ptr<ModuleServer> server);

}  // namespace palvo
