// The test control in the ActiveX container that ships with Wine (atl100):
// attached to a window of ours with AtlAxAttachControl, and created by the
// container's own window class from a class identifier served by a class
// object registered in this process.
#include <gtest/gtest.h>

#include "control/win32/activex/activex_control.h"
#include "platform/win32/com_object.h"
#include "tests/control/win32/activex/test_control.h"

namespace palvo::test {
namespace {

using AxWinInit = BOOL(WINAPI*)();
using AxAttachControl = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
using AxGetControl = HRESULT(WINAPI*)(HWND, IUnknown**);

LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The one child window of `parent`, or null.
HWND OnlyChild(HWND parent) {
  HWND child = GetWindow(parent, GW_CHILD);
  return child != nullptr && GetWindow(child, GW_HWNDNEXT) == nullptr ? child : nullptr;
}

class Factory final : public win32::ComObject<IClassFactory> {
 public:
  // Lives on the test's stack; its references do not keep it alive.
  void OnLastRelease() override {}
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out != nullptr) *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ++created;
    return CreateActiveXControl<TestControl>(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  int created = 0;
};

class AtlContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    atl = LoadLibraryW(L"atl100.dll");
    ASSERT_NE(atl, nullptr);
    init = reinterpret_cast<AxWinInit>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
    attach = reinterpret_cast<AxAttachControl>(
        reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxAttachControl")));
    getControl = reinterpret_cast<AxGetControl>(
        reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
    ASSERT_TRUE(init && attach && getControl);
    // The container registers its window classes once per process; a second
    // call reports that they exist.
    static const bool initialised = init();
    ASSERT_TRUE(initialised);
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PalvoAtlTestFrame";
    RegisterClassW(&wc);
    frame = CreateWindowExW(0, wc.lpszClassName, L"frame",
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 500, 400,
                            nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(frame, nullptr);
  }

  void TearDown() override {
    if (IsWindow(frame)) DestroyWindow(frame);
    EXPECT_EQ(ActiveXControl::LiveCount(), 0);
    // atl100 stays loaded: the container's window class lives in it.
    OleUninitialize();
  }

  HMODULE atl = nullptr;
  AxWinInit init = nullptr;
  AxAttachControl attach = nullptr;
  AxGetControl getControl = nullptr;
  HWND frame = nullptr;
};

TEST_F(AtlContainerTest, AttachedControlIsActivatedResizedAndClosed) {
  HWND host = CreateWindowExW(0, L"PalvoAtlTestFrame", L"", WS_CHILD | WS_VISIBLE, 10, 10, 200,
                              100, frame, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  TestControl* raw = nullptr;
  ComPtr<IUnknown> control = NewTestControl(&raw);
  ComPtr<IUnknown> container;
  ASSERT_EQ(attach(control.Get(), host, container.Put()), S_OK);

  ASSERT_TRUE(raw->IsInPlaceActive());
  HWND window = raw->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetParent(window), host);
  EXPECT_EQ(OnlyChild(host), window);
  ComPtr<IOleClientSite> site;
  ASSERT_EQ(static_cast<IOleObject*>(raw)->GetClientSite(site.Put()), S_OK);
  EXPECT_TRUE(site);
  site.Reset();

  // The container moves the control with its window.
  MoveWindow(host, 10, 10, 320, 180, TRUE);
  RECT r;
  GetClientRect(window, &r);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 180);

  // Destroying the container's window closes the control and takes the
  // control's window with it.
  DestroyWindow(host);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(raw->Window(), nullptr);
  EXPECT_FALSE(raw->IsInPlaceActive());
  ASSERT_EQ(static_cast<IOleObject*>(raw)->GetClientSite(site.Put()), S_OK);
  EXPECT_FALSE(site) << "the container let go of its site";
  container.Reset();
  control.Reset();
}

TEST_F(AtlContainerTest, ContainerWindowCreatesTheControlFromItsClassId) {
  Factory factory;
  DWORD registration = 0;
  ASSERT_EQ(CoRegisterClassObject(kTestControlClsid, &factory, CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &registration),
            S_OK);
  wchar_t clsid[64];
  StringFromGUID2(kTestControlClsid, clsid, 64);
  HWND host = CreateWindowExW(0, L"AtlAxWin100", clsid, WS_CHILD | WS_VISIBLE, 0, 0, 240, 120,
                              frame, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(ActiveXControl::LiveCount(), 1);

  ComPtr<IUnknown> control;
  ASSERT_EQ(getControl(host, control.Put()), S_OK);
  ComPtr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(control->QueryInterface(IID_IOleInPlaceObject, inPlace.PutVoid()), S_OK);
  HWND window = nullptr;
  ASSERT_EQ(inPlace->GetWindow(&window), S_OK);
  EXPECT_EQ(GetParent(window), host);
  MoveWindow(host, 0, 0, 300, 150, TRUE);
  RECT r;
  GetClientRect(window, &r);
  EXPECT_EQ(r.right, 300);
  EXPECT_EQ(r.bottom, 150);
  inPlace.Reset();
  control.Reset();

  DestroyWindow(host);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(ActiveXControl::LiveCount(), 0);
  CoRevokeClassObject(registration);
}

}  // namespace
}  // namespace palvo::test
