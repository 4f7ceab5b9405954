// Loading PALVO.OCX must not start Winsock: that would happen in DllMain,
// under the loader lock. A plain program, which starts no Winsock itself,
// loads the module, makes a class factory (which readies the remote servers'
// own Winsock start), and asks for a socket, which Winsock refuses while it
// has not been started; then unloads the module.
//
//   win32_module_winsock_probe PALVO.OCX    (a Unix path, reached through Z:)
//
// Prints "module_winsock: ok" when Winsock was never started.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool WinsockStarted(const char* when) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const int error = WSAGetLastError();
  if (s != INVALID_SOCKET) {
    closesocket(s);
    std::printf("module_winsock: Winsock was started %s\n", when);
    return true;
  }
  if (error != WSANOTINITIALISED) {
    std::printf("module_winsock: socket failed %s with %d, not WSANOTINITIALISED\n", when, error);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: win32_module_winsock_probe PALVO.OCX\n", stderr);
    return 2;
  }
  if (WinsockStarted("before the module was loaded")) return 1;
  std::string path = std::string("Z:") + argv[1];
  for (char& c : path) c = c == '/' ? '\\' : c;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::printf("module_winsock: cannot load %s (%lu)\n", path.c_str(), GetLastError());
    return 1;
  }
  bool started = WinsockStarted("by loading the module");
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (get == nullptr) {
    std::puts("module_winsock: the module exports no DllGetClassObject");
    return 1;
  }
  // Any class: the call readies the module whether or not the class exists.
  void* factory = nullptr;
  get(GUID{}, IID_IUnknown, &factory);
  started = WinsockStarted("by DllGetClassObject") || started;
  FreeLibrary(module);
  started = WinsockStarted("by unloading the module") || started;
  if (started) return 1;
  std::puts("module_winsock: ok");
  return 0;
}
