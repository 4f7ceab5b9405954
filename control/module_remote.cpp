#include "control/module_remote.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace palvo {

namespace {

// palvo::Server on the root: the remote statements run on the root's mixer;
// the module has no simulated board of its own to show and no scene.
class DefaultModuleServer : public ModuleServer {
 public:
  DefaultModuleServer(CVelMixer& root, const ServerSettings& settings)
      : server(root, nullptr, nullptr, settings) {}
  bool Start(std::string* why) override { return server.Start(why); }
  void Stop() override { server.Stop(); }
  std::string Address() const override { return server.Address(); }
  std::uint16_t Port() const override { return server.Port(); }

 private:
  Server server;
};

struct ModuleServers {
  // Guards the factory and the state.
  std::mutex mutex;
  ModuleServerFactory factory;
  ModuleRemoteState state;
  std::atomic<int> running{0};
};

ModuleServers& Servers() {
  static ModuleServers servers;
  return servers;
}

// The state's `running` follows the count; a server's start sets where it
// listens, its stop clears it; a failed start (or a setting that cannot be
// read) leaves the note, and a start that succeeds clears it.
void NoteStarted(const ModuleServer& server) {
  ModuleServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.state.address = server.Address();
  s.state.port = server.Port();
  s.state.note.clear();
}

void NoteNotStarted(std::string note) {
  ModuleServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.state.note = std::move(note);
}

void NoteStopped() {
  ModuleServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.state.address.clear();
  s.state.port = 0;
}

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

enum class ValueRead { Missing, Text, NotText, Unreadable };

// A string value of any length, up to its first zero (Windows stores most
// strings with their terminator).
ValueRead ReadText(Registry& registry, RegKey key, const char* name, std::string* out) {
  RegType type = RegType::None;
  std::uint32_t size = 0;
  RegStatus status = registry.QueryValue(key, name, &type, nullptr, &size);
  if (status == RegStatus::NotFound) return ValueRead::Missing;
  if (status != RegStatus::Ok) return ValueRead::Unreadable;
  if (type != RegType::String) return ValueRead::NotText;
  std::vector<char> data(size);
  // The value may change between the two calls; a larger one is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    size = static_cast<std::uint32_t>(data.size());
    status = registry.QueryValue(key, name, &type, data.data(), &size);
    if (status == RegStatus::MoreData) {
      data.resize(size);
      continue;
    }
    if (status == RegStatus::NotFound) return ValueRead::Missing;
    if (status != RegStatus::Ok) return ValueRead::Unreadable;
    if (type != RegType::String) return ValueRead::NotText;
    std::string text(data.data(), std::min<std::size_t>(size, data.size()));
    if (const std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    *out = std::move(text);
    return ValueRead::Text;
  }
  return ValueRead::Unreadable;
}

std::string ValueProblem(ValueRead read, const char* name) {
  const std::string where =
      std::string("HKEY_CURRENT_USER\\") + kModuleRemoteKey + "\\" + name;
  return read == ValueRead::NotText ? where + " is not a string value"
                                    : where + " cannot be read";
}

}  // namespace

ModuleRemoteSetting ReadModuleRemoteSetting() {
  ModuleRemoteSetting setting;
  Registry& registry = SystemRegistry();
  RegKey key = kInvalidRegKey;
  const RegStatus opened = registry.OpenKey(kHkeyCurrentUser, kModuleRemoteKey, 0, &key);
  if (opened == RegStatus::NotFound) return setting;
  if (opened != RegStatus::Ok) {
    setting.problem = std::string("HKEY_CURRENT_USER\\") + kModuleRemoteKey + " cannot be read";
    return setting;
  }
  std::string listen;
  std::string tokenFile;
  const ValueRead listenRead = ReadText(registry, key, kRemoteListenValue, &listen);
  const ValueRead tokenRead = ReadText(registry, key, kRemoteTokenFileValue, &tokenFile);
  registry.CloseKey(key);

  if (listenRead == ValueRead::Missing) return setting;
  if (listenRead != ValueRead::Text) {
    setting.problem = ValueProblem(listenRead, kRemoteListenValue);
    return setting;
  }
  listen = std::string(TrimBlanks(listen));
  if (listen.empty()) return setting;
  // A token file the operator named but that cannot be read as a name is not
  // replaced by the default one: the server stays off.
  if (tokenRead != ValueRead::Missing && tokenRead != ValueRead::Text) {
    setting.problem = ValueProblem(tokenRead, kRemoteTokenFileValue);
    return setting;
  }
  setting.on = true;
  setting.server.listen = std::move(listen);
  setting.server.tokenFile = std::string(TrimBlanks(tokenFile));
  return setting;
}

void SetModuleServerFactory(ModuleServerFactory factory) {
  ModuleServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.factory = std::move(factory);
}

ModuleRemoteState GetModuleRemoteState() {
  ModuleServers& s = Servers();
  std::lock_guard<std::mutex> guard(s.mutex);
  ModuleRemoteState state = s.state;
  state.running = s.running.load() > 0;
  return state;
}

bool ModuleServerRunning() { return Servers().running.load() > 0; }

std::unique_ptr<ModuleServer> StartModuleServer(CVelMixer& root) {
  ModuleServers& s = Servers();
  const ModuleRemoteSetting setting = ReadModuleRemoteSetting();
  if (!setting.on) {
    NoteNotStarted(setting.problem);
    return nullptr;
  }
  ModuleServerFactory factory;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    factory = s.factory;
  }
  // The module's callers are COM clients: nothing may escape to them.
  std::unique_ptr<ModuleServer> server;
  std::string why;
  try {
    server = factory ? factory(root, setting.server)
                     : std::make_unique<DefaultModuleServer>(root, setting.server);
    if (server && !server->Start(&why)) server.reset();
  } catch (const std::exception& e) {
    server.reset();
    why = e.what();
  } catch (...) {
    server.reset();
    why = "unknown failure";
  }
  if (!server) {
    if (why.empty()) why = "the server could not be made";
    NoteNotStarted("remote control is off: " + why);
    return nullptr;
  }
  ++s.running;
  NoteStarted(*server);
  return server;
}

void StopModuleServer(std::unique_ptr<ModuleServer> server) {
  if (!server) return;
  try {
    server->Stop();
  } catch (...) {
    // Nothing may escape to the module's callers; the server's destructor
    // stops it again.
  }
  server.reset();
  NoteStopped();
  --Servers().running;
}

}  // namespace palvo
