// The server over the mixer: ServerCore's network side, RemoteStatements on
// its statement thread, the state and its events from StateFeed.
#include "remote/server.h"

#include "remote/access.h"
#include "remote/remote_statements.h"
#include "remote/server_core.h"
#include "remote/state_feed.h"

namespace palvo {

struct Server::Impl {
  Impl(CVelMixer& mixer, SimBoard* board, SceneSession* scene, ServerSettings settings)
      : mixer(mixer), settings(std::move(settings)),
        statements(mixer, board, scene, this->settings.statements) {}

  CVelMixer& mixer;
  ServerSettings settings;
  RemoteStatements statements;
  std::unique_ptr<remote::ServerCore> core;
  // Watches the mixer while the server runs; its events go to the core.
  std::unique_ptr<StateFeed> feed;
};

Server::Server(CVelMixer& mixer, SimBoard* board, SceneSession* scene, ServerSettings settings)
    : impl(std::make_unique<Impl>(mixer, board, scene, std::move(settings))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* why) {
  if (impl->core) return true;
  remote::Backend backend;
  backend.run = [this](const std::string& line) { return impl->statements.Run(line); };
  backend.snapshot = [this] {
    StateSnapshot taken = impl->feed->Snapshot();
    return remote::Snapshot{taken.seq, std::move(taken.document)};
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
  remote::ServerCore* events = impl->core.get();
  impl->feed = std::make_unique<StateFeed>(
      impl->mixer, [events](const StateEvent& event) { events->Publish(event.seq, event.patch); });
  if (!impl->core->Start(why)) {
    impl->feed.reset();
    impl->core.reset();
    return false;
  }
  return true;
}

void Server::Stop() {
  if (!impl->core) return;
  // The statements accepted run first (their events still go out); then the
  // feed stops watching, and the clients hear goodbye.
  impl->core->Drain();
  impl->feed.reset();
  impl->core->Stop();
  impl->core.reset();
}

std::uint16_t Server::Port() const { return impl->core ? impl->core->Port() : 0; }
std::string Server::Address() const { return impl->core ? impl->core->Address() : std::string(); }
std::size_t Server::Clients() const { return impl->core ? impl->core->Clients() : 0; }

}  // namespace palvo
