// The server over the mixer: ServerCore's network side, RemoteStatements on
// its statement thread, the state and its events from StateFeed.
#include "remote/server.h"

#include "remote/access.h"
#include "remote/remote_statements.h"
#include "remote/server_core.h"

namespace palvo {

struct Server::Impl {
  Impl(CVelMixer& mixer, SimBoard* board, SceneSession* scene, ServerSettings settings)
      : settings(std::move(settings)),
        statements(mixer, board, scene, this->settings.statements) {}

  ServerSettings settings;
  RemoteStatements statements;
  std::unique_ptr<remote::ServerCore> core;
};

Server::Server(CVelMixer& mixer, SimBoard* board, SceneSession* scene, ServerSettings settings)
    : impl(std::make_unique<Impl>(mixer, board, scene, std::move(settings))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* why) {
  if (impl->core) return true;
  remote::Backend backend;
  backend.run = [this](const std::string& line) { return impl->statements.Run(line); };
  backend.snapshot = [this] {
    remote::Snapshot snapshot;
    StatementReply reply = impl->statements.Run("status");
    if (!reply.data.empty()) snapshot.document = reply.data.front();
    return snapshot;
  };
  remote::CoreSettings core;
  core.listen = impl->settings.listen;
  core.limits = impl->settings.limits;
  core.serverName = std::string("palvo ") + PALVO_VERSION;
  core.access.token = impl->settings.token;
  core.access.tokenRequired = impl->settings.requireToken;
  const std::filesystem::path tokenFile =
      !impl->settings.tokenFile.empty()
          ? impl->settings.tokenFile
          : remote::DefaultTokenFile(impl->settings.statements.registryFiles);
  core.loadToken = [tokenFile](std::string* token, std::string* reason) {
    return remote::LoadOrCreateToken(tokenFile, token, reason);
  };
  impl->core = std::make_unique<remote::ServerCore>(std::move(backend), std::move(core));
  if (!impl->core->Start(why)) {
    impl->core.reset();
    return false;
  }
  return true;
}

void Server::Stop() {
  if (!impl->core) return;
  impl->core->Drain();
  impl->core->Stop();
  impl->core.reset();
}

std::uint16_t Server::Port() const { return impl->core ? impl->core->Port() : 0; }
std::string Server::Address() const { return impl->core ? impl->core->Address() : std::string(); }
std::size_t Server::Clients() const { return impl->core ? impl->core->Clients() : 0; }

}  // namespace palvo
