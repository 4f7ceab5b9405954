#include "stand_in_host.h"

#include <ocidl.h>
#include <ole2.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "dispatch_bridge.h"
#include "sim/sim_host.h"
#include "sim/sim_playout.h"
#include "platform/win32/dispatch_adapter.h"
#include "platform/win32/win32_handles.h"

namespace palvo::win32 {

namespace {

constexpr const char* kControlProgId = "Orvane.Quorlet.Palvo.1";
constexpr wchar_t kFrameClass[] = L"PalvoHostFrame";
constexpr wchar_t kChildClass[] = L"PalvoHostChild";
constexpr wchar_t kSiteClass[] = L"AtlAxWin100";
// Posted to the frame by the playout thread once the buffer plays.
constexpr UINT kPlayoutStarted = WM_APP + 1;
constexpr int kControlStripHeight = 34;
constexpr int kControlWidth = 160;
// How long marshalled callers (the controls' worker threads) must leave the
// host's objects alone before the host takes them to have finished, and the
// longest it waits for that.
constexpr ULONGLONG kQuietMs = 250;
constexpr ULONGLONG kQuietBoundMs = 5000;
// How long the playout thread waits for the watcher's first call.
constexpr ULONGLONG kWatcherBoundMs = 5000;

using AxWinInit = BOOL(WINAPI*)();
using AxGetControl = HRESULT(WINAPI*)(HWND, IUnknown**);

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string Describe(const Variant& v) {
  switch (v.GetType()) {
    case Variant::Type::Empty:
      return "empty";
    case Variant::Type::Int32:
      return std::to_string(*v.AsInt32());
    case Variant::Type::Bool:
      return *v.AsBool() ? "true" : "false";
    case Variant::Type::Double: {
      std::ostringstream s;
      s << *v.AsDouble();
      return s.str();
    }
    case Variant::Type::Text:
      return Quote(*v.AsText());
    case Variant::Type::Object:
      return "<object>";
    case Variant::Type::TextArray: {
      std::string s = "[";
      for (const std::string& t : *v.AsTextArray()) s += (s.size() > 1 ? " " : "") + Quote(t);
      return s + "]";
    }
    case Variant::Type::DoubleArray:
      return "[" + std::to_string(v.AsDoubleArray()->size()) + " numbers]";
  }
  return "?";
}

std::string DescribeArgs(std::span<const Variant> args) {
  std::string s;
  for (const Variant& a : args) s += (s.empty() ? "" : " ") + Describe(a);
  return s;
}

bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Calls `name` on `object` as a method, arguments first to last (not
// consumed). On failure `why` says what failed.
HRESULT CallByName(IDispatch* object, const std::wstring& name, std::span<VARIANT> args,
                   VARIANT* result, std::string* why) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    *why = "the control has no member " + Utf8FromWide(name.c_str(), name.size()) + " (" +
           HresultText(hr) + ")";
    return hr;
  }
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception{};
  UINT argError = 0;
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                      &exception, &argError);
  if (FAILED(hr)) {
    *why = Utf8FromWide(name.c_str(), name.size()) + " failed with " + HresultText(hr);
    if (exception.bstrDescription != nullptr)
      *why += ": " + Utf8FromWide(exception.bstrDescription, SysStringLen(exception.bstrDescription));
  }
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

VARIANT DispatchArg(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = object;
  return v;
}

VARIANT StatusArg(LONG* status) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_I4;
  V_I4REF(&v) = status;
  return v;
}

// A value as the controls take it; the result owns what it holds.
UniqueVariant ValueArg(const Variant& value) {
  UniqueVariant v;
  ToVariant(value, v.Get());
  return v;
}

// A control in a window of the ATL container.
struct Site {
  HWND child = nullptr;  // the MDI child around it; null for the main control
  HWND window = nullptr;  // the AtlAxWin100 window
  ComPtr<IDispatch> control;
  HWND controlWindow = nullptr;  // its in-place window
};

}  // namespace

struct StandInHost::Impl {
  std::string boardLog;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  AxGetControl getControl = nullptr;
  HWND frame = nullptr;
  HWND mdiClient = nullptr;
  std::unique_ptr<DispatchBridge> bridge;

  std::shared_ptr<sim::SimApplication> app;
  std::shared_ptr<sim::SimCanvas> canvas;
  std::shared_ptr<sim::SimScene> scene;

  std::optional<Site> main;
  std::vector<Site> panels;  // the open MDI children, oldest first

  // What the host recorded: the newest recordLimit lines, and how many older
  // ones were dropped, so that a host that runs for hours holds constant
  // memory.
  std::deque<std::string> records;
  std::size_t recordLimit = kDefaultRecordLimit;
  std::uint64_t droppedRecords = 0;
  void Record(std::string line);
  void TrimRecords();
  std::uint64_t seenCalls = 0;  // sequence of the last host call recorded
  std::string pendingError;     // why the last MDIFrame or CustomPrimitive failed

  // Playout.
  HANDLE startedHandled = nullptr;

  // --- set-up ---
  bool Start(std::string* why);
  static LRESULT CALLBACK FrameProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK ChildProc(HWND, UINT, WPARAM, LPARAM);
  void Layout();
  bool CreateSite(HWND parent, const std::wstring& progId, RECT r, Site* site, std::string* why);

  // --- the host's side of the controls ---
  ObjectRef ServePrimitive(const ObjectRef& application, const ObjectRef& access);
  void OpenChild(std::span<const Variant> args);
  void ForwardEvent(std::int32_t id);
  void ChildGone(HWND child);
  void OnPlayoutStarted();

  // --- steps ---
  HostStepResult Run(const HostStep& step);
  HostStepResult Perform(const HostStep& step);
  HostStepResult Create();
  HostStepResult Initialize();
  HostStepResult Menu();
  HostStepResult Event(int id);
  HostStepResult StatusCall(const wchar_t* member, const std::string& text);
  HostStepResult Panel(const HostStep& step);
  HostStepResult Play(int from, int to);
  HostStepResult Proxy(const std::string& name);
  HostStepResult Move(int x, int y);
  HostStepResult Close();
  HostStepResult Destroy();
  HostStepResult Show();
  HostStepResult Await(int ms, const std::string& file);
  HostStepResult Look(int id);

  void Pump();
  void PumpFor(ULONGLONG ms);
  // Pumps until the bridge's objects have had no call and no reference
  // change for kQuietMs, at most kQuietBoundMs; false when they never went
  // quiet.
  bool PumpUntilQuiet();
  void Collect();
  // "N" and, when N > 0, the objects' types in brackets.
  std::string HeldObjects() const;
  void MarkBoardLog(const HostStep& step);
  HWND PanelItem(int id, std::string* why);
};

StandInHost::StandInHost(std::string boardLog) : impl(std::make_unique<Impl>()) {
  impl->boardLog = std::move(boardLog);
}

StandInHost::~StandInHost() {
  if (impl->main || !impl->panels.empty()) impl->Destroy();
  if (impl->scene) impl->scene->Clear();
  if (impl->app) {
    impl->app->ReleaseWaiters();
    impl->app->SetEventSink(nullptr);
    impl->app->SetOnMDIFrame(nullptr);
    impl->app->RegisterPrimitiveServer(kControlProgId, nullptr);
  }
  if (impl->frame) DestroyWindow(impl->frame);
  if (impl->startedHandled) CloseHandle(impl->startedHandled);
}

bool StandInHost::Start(std::string* why) { return impl->Start(why); }
void StandInHost::SetRecordLimit(std::size_t lines) {
  impl->recordLimit = lines;
  impl->TrimRecords();
}
HostStepResult StandInHost::Run(const HostStep& step) { return impl->Run(step); }

std::vector<std::string> StandInHost::Recorded() {
  impl->Collect();
  std::vector<std::string> lines;
  if (impl->droppedRecords > 0)
    lines.push_back("(" + std::to_string(impl->droppedRecords) + " earlier records dropped)");
  lines.insert(lines.end(), impl->records.begin(), impl->records.end());
  for (const sim::RegisteredProperty& p : impl->app->RegisteredProperties()) {
    std::string list;
    for (const std::string& item : p.list) list += (list.empty() ? "" : " ") + Quote(item);
    lines.push_back("property " + Quote(p.objectName) + " " + Quote(p.propertyName) + " type " +
                    std::to_string(p.type) + " default " + Quote(p.defaultText) + " list [" +
                    list + "] extra " + Quote(p.extra));
  }
  for (const auto& node : impl->scene->Nodes()) {
    if (!node->Access()) continue;
    lines.push_back("scene node " + Quote(node->Name()) + " in " +
                    std::to_string(node->InTime()) + " out " + std::to_string(node->OutTime()) +
                    (node->Primitive() ? ", served by the control" : ", without a primitive"));
  }
  const std::int32_t fb = impl->scene->FrameBuffer();
  lines.push_back("WaitForNextFrame calls on buffer " + std::to_string(fb) + ": " +
                  std::to_string(impl->app->WaitCalls(fb)));
  lines.push_back("calls refused on other threads: " +
                  std::to_string(impl->bridge->RefusedCalls()));
  lines.push_back("host objects held by the controls: " + impl->HeldObjects());
  return lines;
}

// ---------------------------------------------------------------------------
// Set-up

bool StandInHost::Impl::Start(std::string* why) {
  HMODULE atl = LoadLibraryW(L"atl100.dll");
  if (atl == nullptr) {
    *why = "the ATL container atl100.dll cannot be loaded";
    return false;
  }
  auto init = reinterpret_cast<AxWinInit>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
  getControl = reinterpret_cast<AxGetControl>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
  if (init == nullptr || getControl == nullptr || !init()) {
    *why = "atl100.dll offers no AtlAxWinInit or AtlAxGetControl";
    return false;
  }

  WNDCLASSW frameClass{};
  frameClass.lpfnWndProc = FrameProc;
  frameClass.hInstance = instance;
  frameClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  frameClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  frameClass.lpszClassName = kFrameClass;
  WNDCLASSW childClass = frameClass;
  childClass.lpfnWndProc = ChildProc;
  childClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  childClass.lpszClassName = kChildClass;
  if (!RegisterClassW(&frameClass) || !RegisterClassW(&childClass)) {
    *why = "the frame's window classes cannot be registered";
    return false;
  }
  frame = CreateWindowExW(0, kFrameClass, L"Palvo host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          0, 0, 1020, 740, nullptr, nullptr, instance, this);
  if (frame == nullptr || mdiClient == nullptr) {
    *why = "the frame window cannot be created";
    return false;
  }
  ShowWindow(frame, SW_SHOWNORMAL);
  UpdateWindow(frame);
  startedHandled = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  bridge = std::make_unique<DispatchBridge>();
  app = std::make_shared<sim::SimApplication>();
  canvas = std::make_shared<sim::SimCanvas>();
  scene = std::make_shared<sim::SimScene>();
  app->SetActiveCanvas(canvas);
  canvas->SetScene(scene);
  scene->SetApplication(app);
  scene->AddNode("Global Light", 0);
  scene->SetInsertFrame(10);
  app->RegisterPrimitiveServer(kControlProgId, [this](ObjectRef a, ObjectRef p) {
    return ServePrimitive(a, p);
  });
  app->SetOnMDIFrame([this](std::span<const Variant> args) { OpenChild(args); });
  app->SetEventSink([this](std::int32_t id) { ForwardEvent(id); });
  return true;
}

LRESULT CALLBACK StandInHost::Impl::FrameProc(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE: {
      self = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      CLIENTCREATESTRUCT client{nullptr, 1000};
      self->mdiClient = CreateWindowExW(WS_EX_CLIENTEDGE, L"MDICLIENT", nullptr,
                                        WS_CHILD | WS_CLIPCHILDREN |
                                            WS_VISIBLE,
                                        0, 0, 0, 0, hwnd, nullptr, self->instance, &client);
      return self->mdiClient != nullptr ? 0 : -1;
    }
    case WM_SIZE:
      if (self != nullptr) self->Layout();
      return 0;
    case kPlayoutStarted:
      if (self != nullptr) self->OnPlayoutStarted();
      return 0;
    case WM_CLOSE:
      // Closing the frame ends a shown session; the steps that follow and
      // the host's own shut-down still need the window.
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    default:
      break;
  }
  return DefFrameProcW(hwnd, self != nullptr ? self->mdiClient : nullptr, message, wParam,
                       lParam);
}

LRESULT CALLBACK StandInHost::Impl::ChildProc(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      // The control's container window fills the child.
      if (HWND site = GetWindow(hwnd, GW_CHILD))
        MoveWindow(site, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      break;
    }
    case WM_DESTROY: {
      HWND frame = GetParent(GetParent(hwnd));
      if (auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(frame, GWLP_USERDATA)))
        self->ChildGone(hwnd);
      break;
    }
    default:
      break;
  }
  return DefMDIChildProcW(hwnd, message, wParam, lParam);
}

void StandInHost::Impl::Layout() {
  RECT r{};
  GetClientRect(frame, &r);
  if (main) MoveWindow(main->window, 4, 4, kControlWidth, kControlStripHeight - 8, TRUE);
  MoveWindow(mdiClient, 0, kControlStripHeight, r.right, r.bottom - kControlStripHeight, TRUE);
}

bool StandInHost::Impl::CreateSite(HWND parent, const std::wstring& progId, RECT r, Site* site,
                                   std::string* why) {
  // The container creates the control from the window's text and activates
  // it in place before CreateWindow returns.
  site->window = CreateWindowExW(0, kSiteClass, progId.c_str(),
                                 WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, nullptr, instance,
                                 nullptr);
  if (site->window == nullptr) {
    *why = "the ATL container window cannot be created";
    return false;
  }
  ComPtr<IUnknown> unknown;
  if (FAILED(getControl(site->window, unknown.Put())) || !unknown) {
    *why = "the ATL container holds no control for " + Utf8FromWide(progId.c_str(), progId.size()) +
           " (is PALVO.OCX registered?)";
    DestroyWindow(site->window);
    site->window = nullptr;
    return false;
  }
  ComPtr<IOleInPlaceObject> inPlace;
  if (FAILED(unknown.As(&inPlace, IID_IOleInPlaceObject)) ||
      FAILED(inPlace->GetWindow(&site->controlWindow))) {
    *why = "the control was not activated in place";
  } else if (FAILED(unknown.As(&site->control, IID_IDispatch))) {
    *why = "the control offers no IDispatch";
  } else {
    return true;
  }
  inPlace.Reset();
  unknown.Reset();
  DestroyWindow(site->window);
  site->window = nullptr;
  return false;
}

// ---------------------------------------------------------------------------
// What the host does when the controls call it

ObjectRef StandInHost::Impl::ServePrimitive(const ObjectRef& application,
                                            const ObjectRef& access) {
  if (!main) {
    pendingError = "no main control to serve the primitive";
    return nullptr;
  }
  std::string node;
  if (auto a = std::dynamic_pointer_cast<sim::SimPrimAccess>(access))
    if (auto n = a->Node()) node = n->Name();
  ComPtr<IDispatch> appDispatch = bridge->Expose(application);
  ComPtr<IDispatch> accessDispatch = bridge->Expose(access);
  UniqueVariant name = ValueArg(Variant(node));
  VARIANT args[] = {*name.Get(), DispatchArg(appDispatch.Get()), DispatchArg(accessDispatch.Get())};
  UniqueVariant result;
  std::string why;
  ComPtr<IDispatch> control = main->control;
  if (FAILED(CallByName(control.Get(), L"CustomPrimitive", args, result.Get(), &why))) {
    pendingError = why;
    throw sim::SimAutomationError{};
  }
  if (V_VT(result.Get()) != VT_DISPATCH || V_DISPATCH(result.Get()) == nullptr) {
    Record("CustomPrimitive for " + Quote(node) + " returned no primitive");
    return nullptr;
  }
  Record("CustomPrimitive for " + Quote(node) + " returned a primitive");
  return WrapDispatch(V_DISPATCH(result.Get()));
}

void StandInHost::Impl::OpenChild(std::span<const Variant> args) {
  // MDIFrame(title, x, y, width, height three times, progId); the first size
  // is the client area the hosted control gets.
  const std::string* title = args[0].AsText();
  const std::string* progId = args[9].AsText();
  std::int32_t n[8] = {};
  bool numbers = true;
  for (int i = 0; i < 8; ++i) numbers = numbers && args[1 + i].ToInt32(&n[i]);
  if (!title || !progId || !numbers || n[2] <= 0 || n[3] <= 0) {
    pendingError = "MDIFrame got arguments it cannot use: " + DescribeArgs(args);
    throw sim::SimAutomationError{};
  }
  RECT outer{0, 0, n[2], n[3]};
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_MDICHILD);
  const std::wstring wideTitle = WideFromUtf8(*title);
  MDICREATESTRUCTW create{kChildClass, wideTitle.c_str(), instance, n[0], n[1],
                          outer.right - outer.left, outer.bottom - outer.top, 0, 0};
  Site site;
  site.child = reinterpret_cast<HWND>(
      SendMessageW(mdiClient, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&create)));
  if (site.child == nullptr) {
    pendingError = "the MDI child window cannot be created";
    throw sim::SimAutomationError{};
  }
  RECT client{};
  GetClientRect(site.child, &client);
  std::string why;
  if (!CreateSite(site.child, WideFromUtf8(*progId), client, &site, &why)) {
    pendingError = why;
    SendMessageW(mdiClient, WM_MDIDESTROY, reinterpret_cast<WPARAM>(site.child), 0);
    throw sim::SimAutomationError{};
  }
  // The hosted control learns the application object before the main
  // control hands it the root.
  ComPtr<IDispatch> appDispatch = bridge->Expose(app);
  VARIANT arg = DispatchArg(appDispatch.Get());
  if (FAILED(CallByName(site.control.Get(), L"SetBravik", std::span<VARIANT>(&arg, 1), nullptr,
                        &why)))
    Record("SetBravik on the hosted control: " + why);
  panels.push_back(std::move(site));
}

void StandInHost::Impl::ForwardEvent(std::int32_t id) {
  std::string why;
  UniqueVariant arg = ValueArg(Variant(id));
  if (main) {
    ComPtr<IDispatch> control = main->control;
    if (FAILED(CallByName(control.Get(), L"BravikEvent", std::span<VARIANT>(arg.Get(), 1), nullptr,
                          &why)))
      pendingError = why;
  }
  std::vector<ComPtr<IDispatch>> hosted;
  for (const Site& s : panels) hosted.push_back(s.control);
  for (const ComPtr<IDispatch>& control : hosted) {
    if (FAILED(CallByName(control.Get(), L"BravikEvent", std::span<VARIANT>(arg.Get(), 1), nullptr,
                          &why)))
      pendingError = why;
  }
}

void StandInHost::Impl::ChildGone(HWND child) {
  // The host lets go of the hosted control before its container window
  // goes, so that the container's release is the last one.
  for (auto it = panels.begin(); it != panels.end(); ++it) {
    if (it->child == child) {
      panels.erase(it);
      return;
    }
  }
}

void StandInHost::Impl::OnPlayoutStarted() {
  // The host renders the first frame of the playout: its effects find the
  // buffer playing and arm themselves; then the playout event goes out.
  const Variant args[] = {Variant(sim::SimRenderState())};
  scene->CallPrimitives("Enable", args);
  app->FireEvent(7);
  SetEvent(startedHandled);
}

// ---------------------------------------------------------------------------
// Steps

HostStepResult StandInHost::Impl::Run(const HostStep& step) {
  MarkBoardLog(step);
  return Perform(step);
}

HostStepResult StandInHost::Impl::Perform(const HostStep& written) {
  // "! STEP": the step is expected to fail.
  if (written.words[0] == "!") {
    if (written.words.size() < 2) return {false, "usage: ! STEP"};
    HostStep step = written;
    step.words.erase(step.words.begin());
    step.rest = step.rest.substr(std::min(step.rest.size(), step.words[0].size()));
    step.rest.erase(0, step.rest.find_first_not_of(" \t"));
    HostStepResult result = Perform(step);
    return {!result.ok, (result.ok ? "succeeded, not expected" : "failed as expected: ") + result.text};
  }
  const HostStep& step = written;
  pendingError.clear();
  const std::vector<std::string>& w = step.words;
  const std::string& verb = w[0];
  auto usage = [](const char* form) { return HostStepResult{false, std::string("usage: ") + form}; };
  HostStepResult result;
  int a = 0;
  int b = 0;
  if (verb == "create" && w.size() == 1) {
    result = Create();
  } else if (verb == "init" && w.size() == 1) {
    result = Initialize();
  } else if (verb == "menu" && w.size() == 1) {
    result = Menu();
  } else if (verb == "event") {
    if (w.size() != 2 || !ParseInt(w[1], &a)) return usage("event N");
    result = Event(a);
  } else if (verb == "command" || verb == "read" || verb == "record") {
    if (step.rest.empty() && verb != "read" && verb != "record") return usage("command TEXT");
    const wchar_t* member = verb == "command" ? L"OnCommand" : verb == "read" ? L"OnRead" : L"OnRecord";
    result = StatusCall(member, step.rest);
  } else if (verb == "click" || verb == "choose" || verb == "type") {
    result = Panel(step);
  } else if (verb == "play") {
    if (w.size() != 3 || !ParseInt(w[1], &a) || !ParseInt(w[2], &b) || a < 0 || b < a ||
        b > sim::kMaxPlayoutFrame)
      return usage("play FROM TO (0 <= FROM <= TO)");
    result = Play(a, b);
  } else if (verb == "preview") {
    if (w.size() != 2 || !ParseInt(w[1], &a)) return usage("preview FRAME");
    result = scene->Preview(a) ? HostStepResult{true, ""}
                               : HostStepResult{false, "a primitive's Render failed"};
  } else if (verb == "insert") {
    if (w.size() != 2 || !ParseInt(w[1], &a)) return usage("insert FRAME");
    scene->SetInsertFrame(a);
    result = {true, ""};
  } else if (verb == "node") {
    if (w.size() != 3 || !ParseInt(w[2], &a)) return usage("node NAME FRAME");
    scene->AddNode(w[1], a);
    result = {true, ""};
  } else if (verb == "select") {
    if (step.rest.empty()) return usage("select NODE");
    auto node = scene->FindNode(step.rest);
    if (!node) return {false, "the scene has no node " + Quote(step.rest)};
    scene->SetActiveObject(node);
    result = {true, ""};
  } else if (verb == "raise" || verb == "lack") {
    if (w.size() < 3 || w.size() > 4 || (w.size() == 4 && w[3] != "off"))
      return usage("raise|lack application|canvas|scene MEMBER [off]");
    sim::SimObject* object = w[1] == "application" ? static_cast<sim::SimObject*>(app.get())
                             : w[1] == "canvas"    ? static_cast<sim::SimObject*>(canvas.get())
                             : w[1] == "scene"     ? static_cast<sim::SimObject*>(scene.get())
                                                   : nullptr;
    if (object == nullptr || (verb == "raise" && !object->HasMember(w[2])))
      return {false, "the host has no " + w[1] + " member " + w[2]};
    const bool on = w.size() == 3;
    if (verb == "raise") {
      object->RaiseError(w[2], on);
    } else if (on) {
      object->RemoveMember(w[2]);
    } else {
      object->RestoreMember(w[2]);
    }
    result = {true, ""};
  } else if (verb == "proxy") {
    if (step.rest.empty()) return usage("proxy NAME");
    result = Proxy(step.rest);
  } else if (verb == "move") {
    if (w.size() != 3 || !ParseInt(w[1], &a) || !ParseInt(w[2], &b)) return usage("move X Y");
    result = Move(a, b);
  } else if (verb == "close" && w.size() == 1) {
    result = Close();
  } else if (verb == "destroy" && w.size() == 1) {
    result = Destroy();
  } else if (verb == "wait") {
    if (w.size() != 2 || !ParseInt(w[1], &a) || a < 0) return usage("wait MS");
    PumpFor(static_cast<ULONGLONG>(a));
    result = {true, ""};
  } else if (verb == "show" && w.size() == 1) {
    result = Show();
  } else if (verb == "await") {
    std::string file = w.size() >= 3 ? step.rest.substr(w[1].size()) : std::string();
    file.erase(0, file.find_first_not_of(" \t"));
    if (w.size() < 3 || !ParseInt(w[1], &a) || a < 0 || file.empty()) return usage("await MS FILE");
    result = Await(a, file);
  } else if (verb == "look") {
    if (w.size() != 2 || !ParseInt(w[1], &a)) return usage("look ID");
    result = Look(a);
  } else {
    return {false, "unknown step (see palvo-host --help)"};
  }
  Collect();
  if (!pendingError.empty() && result.ok) result.text += "; " + pendingError;
  return result;
}

HostStepResult StandInHost::Impl::Create() {
  if (main) return {false, "the main control exists already"};
  Site site;
  std::string why;
  RECT r{4, 4, 4 + kControlWidth, kControlStripHeight - 4};
  if (!CreateSite(frame, WideFromUtf8(kControlProgId), r, &site, &why)) return {false, why};
  main = std::move(site);
  wchar_t className[32] = {};
  wchar_t caption[64] = {};
  GetClassNameW(main->controlWindow, className, 32);
  GetWindowTextW(main->controlWindow, caption, 64);
  return {true, "in place: " + Utf8FromWide(className, wcslen(className)) + " " +
                    Quote(Utf8FromWide(caption, wcslen(caption)))};
}

HostStepResult StandInHost::Impl::Initialize() {
  if (!main) return {false, "no main control (create it first)"};
  ComPtr<IDispatch> appDispatch = bridge->Expose(app);
  LONG status = 0;
  VARIANT args[] = {DispatchArg(appDispatch.Get()), StatusArg(&status)};
  std::string why;
  ComPtr<IDispatch> control = main->control;
  if (FAILED(CallByName(control.Get(), L"OnInitialize", args, nullptr, &why))) return {false, why};
  return {status != 0, "status " + std::to_string(status)};
}

HostStepResult StandInHost::Impl::Menu() {
  if (!main) return {false, "no main control (create it first)"};
  Collect();
  // The handler is called by the name the control registered; the host keeps
  // its menu items for as long as it runs.
  const std::vector<sim::RegisteredMenuItem> items = app->RegisteredMenuItems();
  if (items.empty()) return {false, "the control registered no menu item"};
  const std::string handler = items.back().handler;
  const std::string path = items.back().path;
  const std::size_t before = panels.size();
  UniqueVariant arg = ValueArg(Variant(path));
  std::string why;
  ComPtr<IDispatch> control = main->control;
  if (FAILED(CallByName(control.Get(), WideFromUtf8(handler), std::span<VARIANT>(arg.Get(), 1),
                        nullptr, &why)))
    return {false, why + (pendingError.empty() ? "" : " (" + pendingError + ")")};
  if (panels.size() == before) return {false, handler + " opened no MDI window"};
  const Site& site = panels.back();
  RECT r{};
  GetWindowRect(site.child, &r);
  MapWindowPoints(nullptr, mdiClient, reinterpret_cast<POINT*>(&r), 2);
  std::string panel = "no panel";
  if (HWND p = GetWindow(site.controlWindow, GW_CHILD)) {
    RECT pr{};
    GetClientRect(p, &pr);
    RECT cr{};
    GetClientRect(site.controlWindow, &cr);
    panel = std::string(IsWindowVisible(p) ? "a visible" : "an invisible") + " panel " +
            std::to_string(pr.right) + "x" + std::to_string(pr.bottom) + " in a control " +
            std::to_string(cr.right) + "x" + std::to_string(cr.bottom);
  }
  return {true, handler + " opened an MDI window at " + std::to_string(r.left) + "," +
                    std::to_string(r.top) + " with " + panel};
}

HostStepResult StandInHost::Impl::Event(int id) {
  if (!main) return {false, "no main control (create it first)"};
  app->FireEvent(id);
  if (!pendingError.empty()) return {false, pendingError};
  return {true, ""};
}

HostStepResult StandInHost::Impl::StatusCall(const wchar_t* member, const std::string& text) {
  if (!main) return {false, "no main control (create it first)"};
  UniqueVariant value = ValueArg(Variant(text));
  LONG status = 0;
  VARIANT args[] = {*value.Get(), StatusArg(&status)};
  std::string why;
  ComPtr<IDispatch> control = main->control;
  if (FAILED(CallByName(control.Get(), member, args, nullptr, &why))) return {false, why};
  return {true, "status " + std::to_string(status)};
}

HWND StandInHost::Impl::PanelItem(int id, std::string* why) {
  if (panels.empty()) {
    *why = "no MDI window is open";
    return nullptr;
  }
  for (HWND p = GetWindow(panels.back().controlWindow, GW_CHILD); p != nullptr;
       p = GetWindow(p, GW_HWNDNEXT)) {
    if (HWND item = GetDlgItem(p, id)) return item;
  }
  *why = "the panel has no control " + std::to_string(id);
  return nullptr;
}

HostStepResult StandInHost::Impl::Panel(const HostStep& step) {
  // The operator's hand on the panel in the newest MDI window.
  const std::vector<std::string>& w = step.words;
  int id = 0;
  int index = 0;
  const bool valid = w.size() >= 2 && ParseInt(w[1], &id) &&
                     ((w[0] == "click" && w.size() == 2) ||
                      (w[0] == "choose" && w.size() == 3 && ParseInt(w[2], &index)) ||
                      (w[0] == "type" && w.size() >= 2));
  if (!valid) return {false, "usage: click ID | choose ID INDEX | type ID TEXT"};
  std::string why;
  HWND item = PanelItem(id, &why);
  if (item == nullptr) return {false, why};
  if (!IsWindowEnabled(item)) return {false, "control " + std::to_string(id) + " is disabled"};
  HWND panel = GetParent(item);
  if (w[0] == "click") {
    SendMessageW(item, BM_CLICK, 0, 0);
    Pump();
    const LONG_PTR type = GetWindowLongPtrW(item, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX)
      return {true, SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED ? "checked" : "unchecked"};
    return {true, ""};
  } else if (w[0] == "choose") {
    if (SendMessageW(item, CB_SETCURSEL, index, 0) == CB_ERR)
      return {false, "control " + std::to_string(id) + " has no item " + w[2]};
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(item));
  } else {
    std::string text = step.rest.substr(std::min(step.rest.size(), w[1].size()));
    text.erase(0, text.find_first_not_of(" \t"));
    SetWindowTextW(item, WideFromUtf8(text).c_str());
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), reinterpret_cast<LPARAM>(item));
  }
  Pump();
  return {true, ""};
}

HostStepResult StandInHost::Impl::Play(int from, int to) {
  if (!main) return {false, "no main control (create it first)"};
  const std::int32_t fb = scene->FrameBuffer();
  const std::uint64_t waitsBefore = app->WaitCalls(fb);
  std::atomic<bool> watched{false};
  std::atomic<bool> ran{false};
  UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HWND target = frame;
  std::thread driver([&, target] {
    sim::SteadySimClock clock;
    sim::SimPlayout playout(clock);
    sim::SimPlayoutCallbacks callbacks;
    callbacks.started = [&, target] {
      PostMessageW(target, kPlayoutStarted, 0, 0);
      WaitForSingleObject(startedHandled, INFINITE);
      // The watcher the playout event started comes for its first frame.
      const ULONGLONG start = GetTickCount64();
      while (app->Waiting(fb) == 0 && GetTickCount64() - start < kWatcherBoundMs) Sleep(5);
      watched = app->Waiting(fb) > 0;
    };
    ran = playout.Run(*app, fb, from, to, std::nullopt, callbacks);
    SetEvent(finished.Get());
  });
  // Marshalled calls from the control's threads are served here, on the
  // host's thread, while the playout thread shows the frames.
  HANDLE handle = finished.Get();
  for (;;) {
    const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    Pump();
  }
  driver.join();
  // The watcher saw the end of the buffer; it releases what it holds before
  // the stop event asks for its thread.
  const bool quiet = PumpUntilQuiet();
  app->FireEvent(9);
  Pump();
  const std::uint64_t waits = app->WaitCalls(fb) - waitsBefore;
  std::string text = "frames " + std::to_string(from) + ".." + std::to_string(to) + " on buffer " +
                     std::to_string(fb) + "; the watcher asked for " + std::to_string(waits) +
                     " frames";
  if (!ran) return {false, "the playout did not run"};
  if (!watched) return {false, text + "; no watcher followed the buffer"};
  if (!quiet) return {false, text + "; the control's threads did not go quiet"};
  return {true, text};
}

HostStepResult StandInHost::Impl::Proxy(const std::string& name) {
  const MemberId id = scene->GetMemberId("ProxyBasedPrimitive");
  const Variant args[] = {Variant(name), Variant(kControlProgId), Variant("Palvo")};
  if (scene->Invoke(id, CallKind::Method, args, nullptr) != CallStatus::Ok)
    return {false, "ProxyBasedPrimitive failed" + (pendingError.empty() ? "" : ": " + pendingError)};
  auto node = scene->FindNode(name);
  return {node && node->Primitive(), node && node->Primitive() ? "the node holds a primitive"
                                                                : "the node holds no primitive"};
}

HostStepResult StandInHost::Impl::Move(int x, int y) {
  if (panels.empty()) return {false, "no MDI window is open"};
  SetWindowPos(panels.back().child, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  return {true, ""};
}

HostStepResult StandInHost::Impl::Close() {
  if (panels.empty()) return {false, "no MDI window is open"};
  HWND child = panels.back().child;
  SendMessageW(mdiClient, WM_MDIDESTROY, reinterpret_cast<WPARAM>(child), 0);
  Pump();
  return {!IsWindow(child), IsWindow(child) ? "the MDI window stayed" : ""};
}

HostStepResult StandInHost::Impl::Destroy() {
  // The scene lets go of its effects, the MDI windows close, then the main
  // control goes with its container window: the last control takes the
  // mixer root with it.
  scene->Clear();
  while (!panels.empty()) {
    HWND child = panels.back().child;
    SendMessageW(mdiClient, WM_MDIDESTROY, reinterpret_cast<WPARAM>(child), 0);
    if (!panels.empty() && panels.back().child == child) panels.pop_back();
  }
  if (main) {
    HWND window = main->window;
    main.reset();
    DestroyWindow(window);
  }
  const bool quiet = PumpUntilQuiet();
  CoFreeUnusedLibraries();
  const std::size_t held = bridge->LiveObjects();
  std::string text = "host objects still held: " + HeldObjects();
  if (!quiet) return {false, text + "; the control's threads did not go quiet"};
  return {held == 0, text};
}

HostStepResult StandInHost::Impl::Show() {
  // The frame stays up for the operator (and for pictures) until it is
  // closed.
  RECT r{};
  GetWindowRect(frame, &r);
  std::printf("ready %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::fflush(stdout);
  MSG msg;
  while (IsWindowVisible(frame) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_SYSCOMMAND && msg.wParam == SC_CLOSE && msg.hwnd == frame) break;
    if (!TranslateMDISysAccel(mdiClient, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return {true, ""};
}

void StandInHost::Impl::Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void StandInHost::Impl::PumpFor(ULONGLONG ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    Pump();
  }
}

HostStepResult StandInHost::Impl::Await(int ms, const std::string& file) {
  // Another program's signal: the windows are served meanwhile, so that what
  // it does through the controls (and the refreshes it posts) is handled.
  const std::wstring path = WideFromUtf8(file);
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    Pump();
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      Pump();
      return {true, ""};
    }
    const ULONGLONG now = GetTickCount64();
    if (now - start >= static_cast<ULONGLONG>(ms))
      return {false, Quote(file) + " did not appear within " + std::to_string(ms) + " ms"};
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

HostStepResult StandInHost::Impl::Look(int id) {
  // What the operator sees on control ID of the panel, after the messages
  // queued for the panel are handled.
  Pump();
  std::string why;
  HWND item = PanelItem(id, &why);
  if (item == nullptr) return {false, why};
  wchar_t className[64] = {};
  GetClassNameW(item, className, 64);
  if (_wcsicmp(className, TRACKBAR_CLASSW) == 0)
    return {true, "position " + std::to_string(SendMessageW(item, TBM_GETPOS, 0, 0))};
  if (_wcsicmp(className, L"ComboBox") == 0)
    return {true, "selection " + std::to_string(SendMessageW(item, CB_GETCURSEL, 0, 0))};
  const LONG_PTR style = GetWindowLongPtrW(item, GWL_STYLE) & BS_TYPEMASK;
  if (_wcsicmp(className, L"Button") == 0 && (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX))
    return {true, SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED ? "checked" : "unchecked"};
  const int length = GetWindowTextLengthW(item);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(item, text.data(), length + 1)));
  return {true, "text " + Quote(Utf8FromWide(text.c_str(), text.size()))};
}

bool StandInHost::Impl::PumpUntilQuiet() {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    Pump();
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG last = bridge->LastActivityMs();
    if (now >= last + kQuietMs) return true;
    if (now - start >= kQuietBoundMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(last + kQuietMs - now),
                              QS_ALLINPUT);
  }
}

void StandInHost::Impl::Collect() {
  // Registrations and window requests, in the order the host received them.
  static const char* const kRecorded[] = {"RegisterMenuItem", "RegisterObject",
                                          "RegisterObjectPropertyEditor", "MDIFrame"};
  std::uint64_t newest = seenCalls;
  std::vector<sim::SimCall> calls = app->Calls();
  for (const sim::SimCall& c : scene->Calls()) calls.push_back(c);
  std::sort(calls.begin(), calls.end(),
            [](const sim::SimCall& x, const sim::SimCall& y) { return x.sequence < y.sequence; });
  for (const sim::SimCall& call : calls) {
    if (call.sequence <= seenCalls) continue;
    newest = std::max(newest, call.sequence);
    bool wanted = call.member == "ProxyBasedPrimitive";
    for (const char* name : kRecorded) wanted = wanted || call.member == name;
    if (!wanted) continue;
    Record(call.member + " " + DescribeArgs(call.args) +
                      (call.status == CallStatus::Ok ? "" : " (failed)"));
  }
  seenCalls = newest;
}

void StandInHost::Impl::Record(std::string line) {
  records.push_back(std::move(line));
  TrimRecords();
}

void StandInHost::Impl::TrimRecords() {
  while (records.size() > recordLimit) {
    records.pop_front();
    ++droppedRecords;
  }
}

std::string StandInHost::Impl::HeldObjects() const {
  const std::vector<std::string> types = bridge->LiveObjectTypes();
  std::string text = std::to_string(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) text += (i == 0 ? " (" : " ") + types[i];
  return types.empty() ? text : text + ")";
}

void StandInHost::Impl::MarkBoardLog(const HostStep& step) {
  if (boardLog.empty()) return;
  std::string line = "# " + std::to_string(step.line) + ":";
  for (const std::string& word : step.words) line += " " + word;
  if (FILE* f = std::fopen(boardLog.c_str(), "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace palvo::win32
