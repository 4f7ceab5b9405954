// The main control opening the operator panel in a host window, end to end:
// the simulated host, exposed through IDispatch, answers MDIFrame the way the
// host does. Its frame holds an MDI client; each MDIFrame opens an MDI child
// at the position asked for, with a client area of the size asked for, and in
// it Wine's ActiveX container hosting a panel-hosting control made through
// its class factory, which the host then hands its application object. The
// main control gives that control the root, which shows the panel.
#include <gtest/gtest.h>
#include <objidl.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/win32/activex/activex_control.h"
#include "control/win32/control_windows.h"
#include "controls_fixture.h"
#include "tests/control/win32/activex/ole_test_objects.h"

namespace palvo::test {
namespace {

constexpr wchar_t kChildClass[] = L"PalvoTestMdiChild";
constexpr DWORD kChildStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE;
constexpr DISPID kOnVelMixer = 3, kExecute = 5,
                 kOnCommand = 6, kOnRead = 7, kOnRecord = 8;
constexpr DISPID kSetBravik = 1;
constexpr int kTimelineAdd = 601;

// An MDI child keeps its one child window, the container, filling its client
// area, as the host's MDI windows do.
LRESULT CALLBACK ChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SIZE) {
    if (HWND container = GetWindow(window, GW_CHILD)) {
      MoveWindow(container, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
    }
  }
  return DefMDIChildProcW(window, message, wParam, lParam);
}

bool RegisterChildClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), kChildClass, &wc)) return true;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ChildProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.lpszClassName = kChildClass;
  return RegisterClassExW(&wc) != 0;
}

BOOL CALLBACK CountDialog(HWND window, LPARAM count) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring(name) == L"#32770") ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// Dialog windows (panels) anywhere below `window`.
int DialogsBelow(HWND window) {
  int count = 0;
  EnumChildWindows(window, CountDialog, reinterpret_cast<LPARAM>(&count));
  return count;
}

SIZE ClientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

class PanelHostTest : public ControlsTest {
 protected:
  // One MDI window the host opened.
  struct HostWindow {
    HWND child = nullptr;      // the MDI child
    HWND container = nullptr;  // the ActiveX container filling it
    IDispatch* control = nullptr;  // the panel-hosting control, held by the container
    // With the test's own site: the host holds the control itself.
    ComPtr<IOleObject> held;
  };

  void SetUp() override {
    ControlsTest::SetUp();
    attach = LoadAtlContainer();
    ASSERT_TRUE(attach);
    ASSERT_TRUE(RegisterChildClass());
    frame = PopupWindow(1600, 1000, WS_CLIPCHILDREN);
    ASSERT_NE(frame, nullptr);
    CLIENTCREATESTRUCT mdi{nullptr, 0xFF00};
    client = CreateWindowExW(0, L"MDICLIENT", nullptr, WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE,
                             0, 0, 1600, 1000, frame, nullptr, GetModuleHandleW(nullptr), &mdi);
    ASSERT_NE(client, nullptr);
    application = ExposeHostObject(host.app);
    ASSERT_TRUE(application);
    host.app->SetOnMDIFrame([this](std::span<const Variant> args) { OpenHostWindow(args); });
  }

  void TearDown() override {
    host.app->SetOnMDIFrame(nullptr);
    // The containers release their controls as their windows go.
    if (frame) DestroyWindow(frame);
    PumpMessages();
    for (HostWindow& w : windows) ReleaseHeld(w);
    application.Reset();
    ControlsTest::TearDown();
  }

  // What the host does in MDIFrame(title, x, y, W, H, ..., progId).
  void OpenHostWindow(std::span<const Variant> a) {
    if (reuseWindow && !windows.empty() && IsWindow(windows.back().child)) return;
    const std::wstring title = win32::WideFromUtf8(*a[0].AsText());
    const int x = *a[1].AsInt32(), y = *a[2].AsInt32();
    RECT outer{0, 0, *a[3].AsInt32(), *a[4].AsInt32()};
    AdjustWindowRectEx(&outer, kChildStyle, FALSE, WS_EX_MDICHILD);
    HostWindow w;
    w.child = CreateMDIWindowW(kChildClass, title.c_str(), kChildStyle, x, y,
                               outer.right - outer.left, outer.bottom - outer.top, client,
                               GetModuleHandleW(nullptr), 0);
    ASSERT_NE(w.child, nullptr);
    const SIZE inside = ClientSize(w.child);
    w.container = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                                  0, inside.cx, inside.cy, w.child, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(w.container, nullptr);
    ComPtr<IDispatch> control = Create<IDispatch>(CLSID_VelMixerMDI, IID_IDispatch);
    ASSERT_TRUE(control);
    if (ownSite) {
      // A container of its own that activates the control in place and
      // keeps it until it closes it.
      auto site = ComPtr<TestSite>::Adopt(new TestSite(w.container));
      site->position = site->clip = RECT{0, 0, inside.cx, inside.cy};
      ASSERT_EQ(control.As(&w.held, IID_IOleObject), S_OK);
      ASSERT_EQ(w.held->SetClientSite(site.Get()), S_OK);
      ASSERT_EQ(w.held->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site.Get(), 0, w.container,
                               &site->position),
                S_OK);
    } else {
      ComPtr<IUnknown> site;
      ASSERT_EQ(attach(control.Get(), w.container, site.Put()), S_OK);
    }
    w.control = control.Get();
    Arg result;
    EXPECT_EQ(Call(control.Get(), kSetBravik, {DispatchArg(application.Get())}, &result.value),
              S_OK);
    windows.push_back(w);
    if (raiseAfterOpening) throw sim::SimAutomationError{};
  }

  // The host closes its MDI window.
  void CloseHostWindow(const HostWindow& w) {
    SendMessageW(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(w.child), 0);
    PumpMessages();
  }

  // What a container of its own does last: closes the control, lets go of it.
  static void ReleaseHeld(HostWindow& w) {
    if (!w.held) return;
    w.held->Close(OLECLOSE_NOSAVE);
    w.held->SetClientSite(nullptr);
    w.held.Reset();
  }

  ComPtr<IDispatch> InitializedMainControl() {
    ComPtr<IDispatch> control = MainControl();
    Initialize(control.Get(), application.Get());
    host.app->ClearCalls();
    return control;
  }

  HRESULT OpenThroughMenu(IDispatch* control) {
    win32::UniqueBstr menu(SysAllocString(L"Tools|Video Mixer"));
    return Call(control, kOnVelMixer, {Text(menu.Get())});
  }

  // Execute with one new reference on each object, as the host hands them.
  HRESULT OpenThroughExecute(IDispatch* control, IDispatch* property) {
    application->AddRef();
    property->AddRef();
    return Call(control, kExecute, {DispatchArg(application.Get()), DispatchArg(property)});
  }

  std::optional<std::int32_t> StoredFrameValue(const char* name) {
    const std::optional<std::string> bytes = QueryUser(name);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    return I32At(*bytes, 0);
  }

  // Opens the panel through `open`, checks it in the host's window, moves
  // and closes that window, and opens again at the position kept.
  void OpenMoveCloseAndReopen(const std::function<HRESULT()>& open) {
    ASSERT_EQ(open(), S_OK);
    ASSERT_EQ(windows.size(), 1u);
    CVelMixerMDI* hosting = CVelMixerMDI::Current();
    ASSERT_NE(hosting, nullptr);
    const HWND controlWindow = reinterpret_cast<HWND>(hosting->GetWindow());
    const HWND panel = reinterpret_cast<HWND>(hosting->GetPanel());
    ASSERT_TRUE(IsWindow(panel));
    EXPECT_EQ(GetParent(controlWindow), windows[0].container);
    EXPECT_EQ(GetParent(panel), controlWindow);
    EXPECT_TRUE(GetWindowLongPtrW(panel, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(panel));
    EXPECT_EQ(DialogsBelow(frame), 1) << "the measured panel is gone";
    EXPECT_EQ(Root().GetPanel(), hosting->GetPanelPresenter());
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, kTimelineAdd))) << "the panel has the host";

    // The host window was asked for at the panel's size and fits it.
    const SIZE size = ClientSize(panel);
    const SIZE around = ClientSize(controlWindow);
    EXPECT_EQ(around.cx, size.cx);
    EXPECT_EQ(around.cy, size.cy);
    std::vector<sim::SimCall> frames = host.app->CallsTo("MDIFrame");
    ASSERT_EQ(frames.size(), 1u);
    const Variant w(std::int32_t(size.cx)), h(std::int32_t(size.cy));
    EXPECT_EQ(frames[0].args,
              (std::vector<Variant>{Variant(std::string("Palvo Control")),
                                    Variant(std::int32_t{800}), Variant(std::int32_t{100}), w, h,
                                    w, h, w, h, Variant(std::string("Orvane.Quorlet.PalvoMDI.1"))}));

    // The operator moves the window and closes it: its corner is kept.
    SetWindowPos(windows[0].child, nullptr, 120, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CloseHostWindow(windows[0]);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(CVelMixerMDI::Current(), nullptr);
    EXPECT_EQ(Root().GetPanel(), nullptr);
    EXPECT_EQ(StoredFrameValue("FrameLeft"), 120);
    EXPECT_EQ(StoredFrameValue("FrameTop"), 60);

    ASSERT_EQ(open(), S_OK);
    frames = host.app->CallsTo("MDIFrame");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].args[1], Variant(std::int32_t{120}));
    EXPECT_EQ(frames[1].args[2], Variant(std::int32_t{60}));
    ASSERT_EQ(windows.size(), 2u);
    RECT placed{};
    GetWindowRect(windows[1].child, &placed);
    MapWindowPoints(nullptr, client, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_EQ(placed.left, 120);
    EXPECT_EQ(placed.top, 60);
    EXPECT_EQ(DialogsBelow(windows[1].child), 1);
  }

  HostFixture host;
  ComPtr<IDispatch> application;
  AxAttachControl attach = nullptr;
  HWND frame = nullptr;
  HWND client = nullptr;
  std::vector<HostWindow> windows;
  // The host brings its open window forward instead of opening another.
  bool reuseWindow = false;
  // The host raises an automation error after opening the window.
  bool raiseAfterOpening = false;
  // The host hosts the control in the test's own site instead of Wine's
  // container.
  bool ownSite = false;
};

TEST_F(PanelHostTest, TheMenuItemOpensThePanelInTheHostWindowWhereItWasLastClosed) {
  ComPtr<IDispatch> control = InitializedMainControl();
  OpenMoveCloseAndReopen([&] { return OpenThroughMenu(control.Get()); });
}

TEST_F(PanelHostTest, ExecuteOpensThePanelAndReleasesWhatTheHostHandedOver) {
  ComPtr<IDispatch> property = ExposeHostObject(std::make_shared<sim::SimPropertyObject>());
  ComPtr<IDispatch> control = MainControl();
  const ULONG applicationBefore = References(application.Get());
  const ULONG propertyBefore = References(property.Get());
  OpenMoveCloseAndReopen([&] {
    const HRESULT hr = OpenThroughExecute(control.Get(), property.Get());
    EXPECT_EQ(References(property.Get()), propertyBefore);
    return hr;
  });
  // The control and the open panel host keep their own references; once both
  // are gone only the test's are left.
  control.Reset();
  CloseHostWindow(windows[1]);
  EXPECT_EQ(References(application.Get()), applicationBefore);
}

// Execute given values that are no objects keeps the host the control has
// and opens the panel through it. An object without IDispatch is handed over
// as any other: the host gives one reference with each argument.
TEST_F(PanelHostTest, ExecuteWithoutObjectsOpensThePanelThroughTheHostItHas) {
  ComPtr<IDispatch> control = InitializedMainControl();
  const ULONG applicationBefore = References(application.Get());
  const NotObjects notObjects;
  for (const NotObjects::Value& c : notObjects.Values()) {
    SCOPED_TRACE(c.name);
    IUnknown* handed = V_VT(&c.value) == VT_UNKNOWN ? V_UNKNOWN(&c.value) : nullptr;
    const ULONG handedBefore = handed != nullptr ? References(handed) : 0;
    if (handed != nullptr) {
      handed->AddRef();
      handed->AddRef();
    }
    EXPECT_EQ(Call(control.Get(), kExecute, {c.value, c.value}), S_OK);
    if (handed != nullptr) {
      EXPECT_EQ(References(handed), handedBefore);
    }
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(DialogsBelow(windows[0].child), 1);
    CloseHostWindow(windows[0]);
    windows.clear();
  }
  EXPECT_EQ(References(application.Get()), applicationBefore) << "the panel hosts let go";
  EXPECT_EQ(host.app->CallCount("MDIFrame"), notObjects.Values().size());
}

TEST_F(PanelHostTest, AHostErrorInMDIFrameFailsTheCallAndOpensNoPanel) {
  ComPtr<IDispatch> property = ExposeHostObject(std::make_shared<sim::SimPropertyObject>());
  struct Case {
    const char* name;
    bool raiseAtOnce;  // else after the host opened its window
  };
  for (const Case& c : {Case{"MDIFrame raises", true}, Case{"raises after opening", false}}) {
    SCOPED_TRACE(c.name);
    host.app->RaiseError("MDIFrame", c.raiseAtOnce);
    raiseAfterOpening = !c.raiseAtOnce;
    const ULONG applicationBefore = References(application.Get());
    const ULONG propertyBefore = References(property.Get());
    {
      ComPtr<IDispatch> control = InitializedMainControl();
      EXPECT_EQ(OpenThroughMenu(control.Get()), DISP_E_EXCEPTION);
      EXPECT_EQ(OpenThroughExecute(control.Get(), property.Get()), DISP_E_EXCEPTION);
      EXPECT_EQ(host.app->CallCount("MDIFrame"), 2u);
      EXPECT_EQ(DialogsBelow(frame), 0) << "no panel, measured or hosted, is left";
      EXPECT_EQ(Root().GetPanel(), nullptr);
      EXPECT_EQ(References(property.Get()), propertyBefore);
    }
    for (const HostWindow& w : windows) CloseHostWindow(w);
    windows.clear();
    EXPECT_EQ(ActiveXControl::LiveCount(), 0);
    EXPECT_EQ(References(application.Get()), applicationBefore);
    EXPECT_EQ(SharedRoot(), nullptr);
  }
}

TEST_F(PanelHostTest, AttachingTheRootToTheSameHostTwiceShowsOnePanel) {
  reuseWindow = true;
  ComPtr<IDispatch> control = InitializedMainControl();
  ASSERT_EQ(OpenThroughMenu(control.Get()), S_OK);
  CVelMixerMDI* hosting = CVelMixerMDI::Current();
  ASSERT_NE(hosting, nullptr);
  const WindowHandle panel = hosting->GetPanel();
  ASSERT_EQ(OpenThroughMenu(control.Get()), S_OK);
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 2u);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(CVelMixerMDI::Current(), hosting);
  EXPECT_EQ(hosting->GetPanel(), panel);
  EXPECT_EQ(DialogsBelow(frame), 1);
  EXPECT_TRUE(IsWindowVisible(reinterpret_cast<HWND>(panel)));
  EXPECT_EQ(Root().GetPanel(), hosting->GetPanelPresenter()) << "the measured panel left it";
}

TEST_F(PanelHostTest, SetBravikKeepsTheHostWhenGivenSomethingElse) {
  ComPtr<IDispatch> control = InitializedMainControl();
  ASSERT_EQ(OpenThroughMenu(control.Get()), S_OK);
  ASSERT_EQ(windows.size(), 1u);
  CVelMixerMDI* hosting = CVelMixerMDI::Current();
  ASSERT_NE(hosting, nullptr);
  const ObjectRef held = hosting->GetApplication().Object();
  ASSERT_TRUE(held);
  const HWND panel = reinterpret_cast<HWND>(hosting->GetPanel());

  const NotObjects notObjects;
  for (const NotObjects::Value& c : notObjects.Values()) {
    SCOPED_TRACE(c.name);
    Arg result;
    EXPECT_EQ(Call(windows[0].control, kSetBravik, {c.value}, &result.value), S_OK);
    EXPECT_EQ(V_VT(&result.value), VT_I4);
    EXPECT_EQ(V_I4(&result.value), 0);
    EXPECT_EQ(hosting->GetApplication().Object(), held);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, kTimelineAdd)));
  }
}

// A container may let go of the two controls in either order.
TEST_F(PanelHostTest, EitherControlMayGoFirstWhileThePanelIsOpen) {
  enum class First { PanelHost, MainControl };
  for (First first : {First::PanelHost, First::MainControl}) {
    SCOPED_TRACE(first == First::PanelHost ? "panel host first" : "main control first");
    ComPtr<IDispatch> control = InitializedMainControl();
    ASSERT_EQ(OpenThroughMenu(control.Get()), S_OK);
    ASSERT_EQ(windows.size(), 1u);
    const HostWindow w = windows[0];
    const HWND panel = reinterpret_cast<HWND>(CVelMixerMDI::Current()->GetPanel());
    board.ClearLog();

    if (first == First::PanelHost) {
      CloseHostWindow(w);
      EXPECT_FALSE(IsWindow(panel));
      EXPECT_EQ(Root().GetPanel(), nullptr);
      // The main control goes on serving the host without a panel.
      win32::UniqueBstr swap(SysAllocString(L"Zorvid Swap"));
      Arg status;
      EXPECT_EQ(Call(control.Get(), kOnCommand, {Text(swap.Get()), VariantRefArg(&status.value)}),
                S_OK);
      EXPECT_EQ(V_BOOL(&status.value), VARIANT_TRUE);
      EXPECT_FALSE(board.CommandTexts().empty());
      control.Reset();
    } else {
      control.Reset();
      // The root went, and the panel it drove went before it; the panel host
      // stays without a panel until the host closes its window.
      EXPECT_FALSE(IsWindow(panel));
      ASSERT_TRUE(IsWindow(w.container));
      EXPECT_EQ(DialogsBelow(frame), 0);
      SetWindowPos(w.child, nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
      RedrawWindow(w.child, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      Arg result;
      EXPECT_EQ(Call(w.control, kSetBravik, {DispatchArg(application.Get())}, &result.value),
                S_OK);
      CloseHostWindow(w);
    }
    EXPECT_EQ(SharedRoot(), nullptr);
    EXPECT_TRUE(board.ShutdownSeen());
    EXPECT_EQ(ActiveXControl::LiveCount(), 0);
    EXPECT_EQ(CVelMixerMDI::Current(), nullptr);
    windows.clear();
  }
}

// A container may destroy its window, and with it the control's, before it
// closes the control: the panel goes with the window, keeping its position,
// and the control is no longer the one the next panel is given to.
TEST_F(PanelHostTest, AWindowGoneBeforeTheControlIsClosedTakesThePanelHostWithIt) {
  ownSite = true;
  ComPtr<IDispatch> control = InitializedMainControl();
  ASSERT_EQ(OpenThroughMenu(control.Get()), S_OK);
  ASSERT_EQ(windows.size(), 1u);
  CVelMixerMDI* hosting = CVelMixerMDI::Current();
  ASSERT_NE(hosting, nullptr);
  const HWND panel = reinterpret_cast<HWND>(hosting->GetPanel());
  ASSERT_TRUE(IsWindow(panel));

  SetWindowPos(windows[0].child, nullptr, 70, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  CloseHostWindow(windows[0]);
  EXPECT_FALSE(IsWindow(panel));
  EXPECT_EQ(Root().GetPanel(), nullptr);
  EXPECT_EQ(StoredFrameValue("FrameLeft"), 70);
  EXPECT_EQ(StoredFrameValue("FrameTop"), 30);
  EXPECT_EQ(CVelMixerMDI::Current(), nullptr) << "the control without a window";

  // A host that opens no window this time gets no panel.
  host.app->SetOnMDIFrame(nullptr);
  EXPECT_EQ(OpenThroughMenu(control.Get()), S_OK);
  EXPECT_EQ(DialogsBelow(frame), 0);
  EXPECT_EQ(Root().GetPanel(), nullptr);

  ReleaseHeld(windows[0]);
  EXPECT_EQ(ActiveXControl::LiveCount(), 1) << "only the main control";
}

// Reading a settings file opens the panel through the root's owner. Whichever
// of two controls goes first, the one that stays opens it.
TEST_F(PanelHostTest, ASettingsFileOpensThePanelThroughTheControlThatStays) {
  const std::wstring file = (dir / "mix.set").wstring();
  for (int leaving : {0, 1}) {
    SCOPED_TRACE(leaving == 0 ? "creation order" : "reverse order");
    std::vector<ComPtr<IDispatch>> controls;
    controls.push_back(InitializedMainControl());
    controls.push_back(InitializedMainControl());
    win32::UniqueBstr name(SysAllocString(file.c_str()));
    Arg status;
    const VARIANT byRef = VariantRefArg(&status.value);
    ASSERT_EQ(Call(controls[leaving].Get(), kOnRecord, {Text(name.Get()), byRef}), S_OK);
    ASSERT_EQ(V_BOOL(&status.value), VARIANT_TRUE);

    controls[leaving].Reset();
    ASSERT_NE(SharedRoot(), nullptr);
    VariantClear(&status.value);
    ASSERT_EQ(Call(controls[1 - leaving].Get(), kOnRead, {Text(name.Get()), byRef}), S_OK);
    EXPECT_EQ(V_BOOL(&status.value), VARIANT_TRUE);
    EXPECT_EQ(host.app->CallCount("MDIFrame"), 1u);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(DialogsBelow(windows[0].child), 1);

    controls.clear();
    EXPECT_EQ(SharedRoot(), nullptr);
    for (const HostWindow& w : windows) CloseHostWindow(w);
    windows.clear();
    host.app->ClearCalls();
  }
}

// OnRead of a settings file cut short, over another state: the status is
// FALSE, the transition keeps every value, no panel is asked for and the
// board hears nothing.
TEST_F(PanelHostTest, ASettingsFileCutShortChangesNothing) {
  const std::filesystem::path file = dir / "mix.set";
  ComPtr<IDispatch> control = InitializedMainControl();
  CVelMixer& root = Root();
  ASSERT_TRUE(root.transition.SetEffect(kEffectFade));
  ASSERT_TRUE(root.transition.SetDuration(40));
  win32::UniqueBstr name(SysAllocString(file.wstring().c_str()));
  Arg status;
  const VARIANT byRef = VariantRefArg(&status.value);
  ASSERT_EQ(Call(control.Get(), kOnRecord, {Text(name.Get()), byRef}), S_OK);
  ASSERT_EQ(V_BOOL(&status.value), VARIANT_TRUE);
  const std::string good = ReadFileBytes(file);
  ASSERT_EQ(good.size(), 318u);

  ASSERT_TRUE(root.transition.SetEffect(kEffectDissolve));
  ASSERT_TRUE(root.transition.SetDuration(20));
  {
    CVelMixerKeyframePtr end(root.transition.FindKeyframe(CVelMixerKeyframe::kEnd));
    ASSERT_TRUE(end->GetOutput(2)->SetLevel(3, 10));
  }
  ASSERT_TRUE(root.transition.SetPosition(5));
  const std::string before = Describe(root.transition);
  board.ClearLog();
  host.app->ClearCalls();
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{20}, std::size_t{40},
                             std::size_t{200}, good.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    WriteFileBytes(file, good.substr(0, length));
    VariantClear(&status.value);
    ASSERT_EQ(Call(control.Get(), kOnRead, {Text(name.Get()), byRef}), S_OK);
    EXPECT_EQ(V_BOOL(&status.value), VARIANT_FALSE);
    EXPECT_EQ(Describe(root.transition), before);
    EXPECT_TRUE(board.ReceivedBytes().empty());
    EXPECT_EQ(host.app->CallCount("MDIFrame"), 0u);
  }
  EXPECT_TRUE(windows.empty());
}

// A thread that shows no main window (the host's frame is owned by a hidden
// window, so it is none): the panel is measured without a parent, and the
// host is still asked for its window by the menu item, by Execute and by a
// settings file read.
TEST_F(PanelHostTest, WithoutAMainWindowThePanelIsMeasuredWithoutAParentAndOpens) {
  ComPtr<IDispatch> control = InitializedMainControl();
  HWND owner = PopupWindow(10, 10);
  ShowWindow(owner, SW_HIDE);
  SetWindowLongPtrW(frame, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  ASSERT_EQ(win32::ModuleWindows().MainWindow(), kNoWindow);
  OpenMoveCloseAndReopen([&] { return OpenThroughMenu(control.Get()); });
  ASSERT_EQ(windows.size(), 2u);
  CloseHostWindow(windows[1]);

  ComPtr<IDispatch> property = ExposeHostObject(std::make_shared<sim::SimPropertyObject>());
  ASSERT_EQ(OpenThroughExecute(control.Get(), property.Get()), S_OK);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(DialogsBelow(windows[2].child), 1);
  CloseHostWindow(windows[2]);

  win32::UniqueBstr name(SysAllocString((dir / "mix.set").wstring().c_str()));
  Arg status;
  const VARIANT byRef = VariantRefArg(&status.value);
  ASSERT_EQ(Call(control.Get(), kOnRecord, {Text(name.Get()), byRef}), S_OK);
  ASSERT_EQ(V_BOOL(&status.value), VARIANT_TRUE);
  VariantClear(&status.value);
  ASSERT_EQ(Call(control.Get(), kOnRead, {Text(name.Get()), byRef}), S_OK);
  EXPECT_EQ(V_BOOL(&status.value), VARIANT_TRUE);
  ASSERT_EQ(windows.size(), 4u);
  EXPECT_EQ(DialogsBelow(windows[3].child), 1);
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 4u);
  SetWindowLongPtrW(frame, GWLP_HWNDPARENT, 0);
  DestroyWindow(owner);
}

}  // namespace
}  // namespace palvo::test
