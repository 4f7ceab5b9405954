// The remote-control server: the TCP line protocol, HTTP with the web panel
// and the WebSocket protocol on one port (docs/remote.md).
//
// Threads: the server owns one I/O thread, which does all socket work, and
// one statement thread, which runs every client's statements on the mixer in
// the order they arrived (RemoteStatements). Events reach the I/O thread from
// whatever thread changed the mixer (StateFeed); the mixer lock is never held
// while a socket is written.
//
// Start and Stop are called from one thread (the front end's, or the
// module's); Stop may also come from the destructor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "remote/limits.h"
#include "statements/script.h"

class CVelMixer;

namespace palvo {

class SimBoard;
class SceneSession;

struct ServerSettings {
  // "ADDR:PORT": an IPv4 address, "[v6]" or a host name that resolves to
  // one, and a port (0 picks a free one; Server::Port tells it).
  std::string listen = "127.0.0.1:7870";
  // The token file, read or made on first use when the address is not
  // loopback (docs/remote.md); empty: the default place beside the user's
  // registry file.
  std::filesystem::path tokenFile;
  // Given by the caller instead of a file (tests, the module's setting).
  std::string token;
  // Require the token even on loopback.
  bool requireToken = false;
  // The front end's statement settings (registry files for messages).
  ScriptSettings statements;
  // Sizes, counts and times (docs/remote.md); tests shorten them.
  remote::Limits limits;
};

class Server {
 public:
  // Nothing is opened until Start. `board` and `scene` as ScriptRunner
  // takes them (may be null).
  Server(CVelMixer& mixer, SimBoard* board, SceneSession* scene, ServerSettings settings);
  ~Server();  // Stop
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Resolves and binds the address and starts the threads. False, with a
  // message for the operator in `why` ("cannot listen on 0.0.0.0:80:
  // permission denied"), when it cannot; nothing is left running then.
  bool Start(std::string* why);
  // Tells every client the server is going away, closes every connection
  // and joins the threads. The mixer is untouched; statements already
  // accepted finish first. Safe to call twice.
  void Stop();

  // The bound port and address once started ("127.0.0.1:7870").
  std::uint16_t Port() const;
  std::string Address() const;
  // Clients connected now.
  std::size_t Clients() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace palvo
