#include "control/win32/module_network.h"

#include <winsock2.h>
#include <windows.h>

#include <boost/asio/detail/winsock_init.hpp>

#include <memory>
#include <mutex>
#include <string>

#include "control/module_remote.h"
#include "remote/server.h"

namespace palvo::win32 {

namespace {

// Asio starts Winsock from a static object in every file that includes it,
// that is from DllMain in a DLL, unless an object that leaves the start-up
// to the program is made before them: this one, made before every other
// static object of the module (the priority runs it first). It holds Asio's
// count, so that the static objects' own clean-up at unload calls no
// WSACleanup either.
__attribute__((init_priority(101))) boost::asio::detail::winsock_init<>::manual manualWinsock;

// palvo::Server with Winsock started for as long as it runs.
class WinsockServer : public ModuleServer {
 public:
  WinsockServer(CVelMixer& root, const ServerSettings& settings)
      : server(root, nullptr, nullptr, settings) {}
  ~WinsockServer() override { Stop(); }

  bool Start(std::string* why) override {
    if (!winsock) {
      WSADATA data;
      const int error = WSAStartup(MAKEWORD(2, 2), &data);
      if (error != 0) {
        *why = "Winsock cannot start (error " + std::to_string(error) + ")";
        return false;
      }
      winsock = true;
    }
    if (server.Start(why)) return true;
    EndWinsock();
    return false;
  }
  // Every socket is closed and every thread joined before Winsock ends.
  void Stop() override {
    server.Stop();
    EndWinsock();
  }
  std::string Address() const override { return server.Address(); }
  std::uint16_t Port() const override { return server.Port(); }

 private:
  void EndWinsock() {
    if (winsock) WSACleanup();
    winsock = false;
  }

  Server server;
  bool winsock = false;
};

}  // namespace

void UseModuleNetwork() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetModuleServerFactory([](CVelMixer& root, const ServerSettings& settings) {
      return std::make_unique<WinsockServer>(root, settings);
    });
  });
}

}  // namespace palvo::win32
