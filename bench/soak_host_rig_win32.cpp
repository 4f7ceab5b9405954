// The soak's host on Windows (and under Wine): palvo-host's OLE container
// (standin/win32/stand_in_host.h) runs its steps on this thread, with the
// module's controls created by programmatic identifier through COM and
// activated in place by the ATL container, the panel in an MDI window.
//
// The module's code is linked into the soak and its class factories are
// registered with COM for this process, so that COM creates the controls
// from them instead of loading PALVO.OCX: the mixer root is then made on the
// soak's port, which can take the board away. The module must still be
// registered (regsvr32 PALVO.OCX) for its programmatic identifiers and type
// library; scripts/soak.sh does that in a Wine prefix of its own.
#include <objbase.h>
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/soak.h"
#include "control/win32/class_factory.h"
#include "class_ids.h"
#include "control/shared_root.h"
#include "dialogs/win32/dialog_windows.h"
#include "sim/sim_host.h"
#include "standin/win32/stand_in_host.h"

namespace palvo::soak {
namespace {

// Registers the module's two controls with COM for this process.
class ClassRegistration {
 public:
  ClassRegistration() {
    for (const GUID* clsid : {&CLSID_VelMixer, &CLSID_VelMixerMDI}) {
      IUnknown* factory = nullptr;
      if (FAILED(win32::GetModuleClassObject(*clsid, IID_IUnknown,
                                             reinterpret_cast<void**>(&factory))))
        throw std::runtime_error("the module serves no class factory for a control");
      DWORD cookie = 0;
      const HRESULT hr = CoRegisterClassObject(*clsid, factory, CLSCTX_INPROC_SERVER,
                                               REGCLS_MULTIPLEUSE, &cookie);
      factory->Release();
      if (FAILED(hr)) throw std::runtime_error("CoRegisterClassObject failed");
      cookies.push_back(cookie);
    }
  }
  ~ClassRegistration() {
    for (DWORD cookie : cookies) CoRevokeClassObject(cookie);
  }
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

 private:
  std::vector<DWORD> cookies;
};

class OleSession {
 public:
  OleSession() {
    if (FAILED(OleInitialize(nullptr))) throw std::runtime_error("OleInitialize failed");
  }
  ~OleSession() { OleUninitialize(); }
  OleSession(const OleSession&) = delete;
  OleSession& operator=(const OleSession&) = delete;
};

std::string DefaultRecordPath() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  char narrow[MAX_PATH * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, temp, -1, narrow, sizeof narrow, nullptr, nullptr);
  return std::string(narrow) + "palvo-soak.pvm";
}

class HostRig : public SoakRig {
 public:
  HostRig(const SoakOptions& options, SoakPort& port)
      : moduleDll(options.moduleDll),
        recordPath(options.recordPath.empty() ? DefaultRecordPath() : options.recordPath) {
    if (!moduleDll) {
      classes = std::make_unique<ClassRegistration>();
      SetResourceModule(GetModuleHandleW(nullptr));
      SetRootPortFactory([&port] { return port.Share(); });
    }
    // The soak reads back no more than the newest records.
    host.SetRecordLimit(16);
    std::string why;
    if (!host.Start(&why)) throw std::runtime_error(why);
  }

  ~HostRig() override {
    if (control) Step("destroy");
    SetRootPortFactory(nullptr);
  }

  std::string Name() const override {
    return moduleDll ? "palvo-host's OLE container, the controls from PALVO.OCX through COM"
                     : "palvo-host's OLE container, the module's controls through COM";
  }

  void CreateControl() override {
    Step("create");
    control = true;
    effect = false;
    Step("init");
    if ((GetModuleHandleW(L"PALVO.OCX") != nullptr) != moduleDll)
      throw std::runtime_error(moduleDll ? "COM did not load PALVO.OCX"
                                         : "COM loaded PALVO.OCX instead of the soak's class "
                                           "factories");
  }

  void DestroyControl() override {
    control = false;
    effect = false;
    Step("destroy");
  }

  void OpenPanel() override {
    Step("menu");
    Step("choose 503 1");
    Step("type 505 20");
    if (!effect) {
      Step("click 601");
      effect = true;
    }
  }

  void ClosePanel() override { Step("close"); }
  void PlayOut() override { Step("play 0 40"); }
  void RecordAndRead() override {
    Step("record " + recordPath);
    Step("read " + recordPath);
  }
  void Serve(int ms) override { Step("wait " + std::to_string(ms)); }

 private:
  void Step(const std::string& line) {
    win32::HostStep step;
    step.line = ++steps;
    std::size_t start = 0;
    while (start < line.size()) {
      const std::size_t end = line.find(' ', start);
      step.words.push_back(line.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    const std::size_t blank = line.find(' ');
    step.rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    const win32::HostStepResult result = host.Run(step);
    if (!result.ok) throw std::runtime_error(line + ": " + result.text);
    // The control's status out-parameter.
    const bool statusCall = line.rfind("record ", 0) == 0 || line.rfind("read ", 0) == 0;
    if (statusCall && result.text != "status 1")
      throw std::runtime_error(line + ": " + result.text);
  }

  // Before any host object is made: the soak reads nothing back from the
  // host's call histories, which kept would take minutes to fill and, with
  // entries of varying size, make the heap wobble.
  struct HistoryLimit {
    HistoryLimit() { sim::SimObject::SetDefaultCallHistoryLimit(0); }
  } historyLimit;
  OleSession ole;
  bool moduleDll;
  std::unique_ptr<ClassRegistration> classes;
  win32::StandInHost host{""};
  std::string recordPath;
  bool control = false;
  bool effect = false;
  int steps = 0;
};

}  // namespace

std::unique_ptr<SoakRig> MakeRig(const SoakOptions& options, SoakPort& port) {
  return std::make_unique<HostRig>(options, port);
}

}  // namespace palvo::soak
