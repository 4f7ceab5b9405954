// The controls and property pages of PALVO.OCX as clients reach them once
// regsvr32 has registered the module: created by ProgID and class id through
// COM, hosted by the ActiveX container that ships with Wine (atl100), and
// keeping the module loaded while any of them lives.
#include <gtest/gtest.h>
#include <ocidl.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <string>

#include "class_ids.h"
#include "module_test_support.h"
#include "platform/win32/win32_handles.h"

namespace palvo {
namespace {

using win32::ComPtr;
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
using AxWinInit = BOOL(WINAPI*)();
using AxGetControl = HRESULT(WINAPI*)(HWND, IUnknown**);

// The frame only serves as parent for the container windows, so every message gets the default
// handling.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class RegisteredControls : public ::testing::Test {
 protected:
  // Registration comes first because the tests create the classes through the registry. A failed
  // assertion here skips the test body, while TearDown still runs. OleInitialize makes this thread
  // a single-threaded apartment and adds the OLE services that hosting a control needs. The board
  // variable is set before a test creates its first control.
  void SetUp() override {
    ASSERT_EQ(test::RunRegsvr32(L"/s"), 0);
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    // The module's root drives the simulated board, not the driver.
    SetEnvironmentVariableW(L"PALVO_BOARD", L"sim");
  }
  // COM gets to drop idle modules while the apartment still exists; only then is OLE shut down and
  // the registration removed.
  void TearDown() override {
    CoFreeUnusedLibraries();
    OleUninitialize();
    EXPECT_EQ(test::RunRegsvr32(L"/u /s"), 0);
  }

  // DllCanUnloadNow of the loaded module; E_FAIL when it is not loaded.
  static HRESULT CanUnloadNow() {
    // GetModuleHandleW adds no reference, so asking does not itself keep the module loaded.
    HMODULE module = GetModuleHandleW(L"PALVO.OCX");
    if (module == nullptr) return E_FAIL;
    auto entry = reinterpret_cast<CanUnloadNowFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    return entry != nullptr ? entry() : E_FAIL;
  }
};

TEST_F(RegisteredControls, EveryClassIsCreatedAndHoldsTheModule) {
  struct Case {
    const wchar_t* progId;  // null: created by class id
    const CLSID* clsid;
    const IID* iid;
  };
  const Case cases[] = {
      {L"Orvane.Quorlet.Palvo.1", &CLSID_VelMixer, &IID_IDispatch},
      {L"Orvane.Quorlet.PalvoMDI.1", &CLSID_VelMixerMDI, &IID_IDispatch},
      {nullptr, &CLSID_VelMixerPropPage, &IID_IPropertyPage},
      {nullptr, &CLSID_VelMixerMDIPropPage, &IID_IPropertyPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progId != nullptr ? c.progId : L"a property page");
    // Property pages keep the listed id. For the controls the ProgID lookup overwrites it, and the
    // result is compared with the listed one, so creation below uses what the registry says.
    CLSID clsid = *c.clsid;
    if (c.progId != nullptr) {
      ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
      EXPECT_TRUE(IsEqualCLSID(clsid, *c.clsid));
    }
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, object.PutVoid()),
              S_OK);
    // The object in this round holds the only reference. S_FALSE refuses unloading, and Reset must
    // turn the answer into S_OK; an object left over from an earlier round would keep it at
    // S_FALSE.
    EXPECT_EQ(CanUnloadNow(), S_FALSE) << "one object lives";
    object.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
  }
}

// Registered for US English only, the library is still found for the
// locales containers pass.
TEST_F(RegisteredControls, TypeInformationIsServedForTheLocalesContainersPass) {
  for (const CLSID* clsid : {&CLSID_VelMixer, &CLSID_VelMixerMDI}) {
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               object.PutVoid()),
              S_OK);
    UINT count = 0;
    ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // The neutral locale and the two default placeholders, none of which is the literal US English
    // id 0x0409.
    for (LCID locale : {LCID{0}, LCID{LOCALE_USER_DEFAULT}, LCID{LOCALE_SYSTEM_DEFAULT}}) {
      SCOPED_TRACE(locale);
      ComPtr<ITypeInfo> info;
      EXPECT_EQ(object->GetTypeInfo(0, locale, info.Put()), S_OK);
    }
    ComPtr<IProvideClassInfo> provider;
    ASSERT_EQ(object->QueryInterface(IID_IProvideClassInfo, provider.PutVoid()), S_OK);
    ComPtr<ITypeInfo> classInfo;
    EXPECT_EQ(provider->GetClassInfo(classInfo.Put()), S_OK);
  }
}

TEST_F(RegisteredControls, TheAtlContainerHostsBothControls) {
  HMODULE atl = LoadLibraryW(L"atl100.dll");
  ASSERT_NE(atl, nullptr);
  auto init = reinterpret_cast<AxWinInit>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
  auto getControl = reinterpret_cast<AxGetControl>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
  ASSERT_TRUE(init && getControl);
  // A static, so that the window classes are registered once per process even when the test is
  // repeated. The library is not freed, since those classes need its code.
  static const bool initialised = init();
  ASSERT_TRUE(initialised);

  WNDCLASSW wc{};
  wc.lpfnWndProc = FrameProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PalvoRegisteredFrame";
  RegisterClassW(&wc);
  HWND frame = CreateWindowExW(0, wc.lpszClassName, L"frame",
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 500,
                               400, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(frame, nullptr);

  struct Case {
    const wchar_t* progId;
    const wchar_t* windowClass;  // null: not a button
    const wchar_t* text;
  };
  const Case cases[] = {
      {L"Orvane.Quorlet.Palvo.1", L"Button", L"Palvo Settings"},
      {L"Orvane.Quorlet.PalvoMDI.1", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progId);
    // The container window takes its own text as the control to create, here a ProgID, and does so
    // while the window is being created. The control can therefore be asked for right after this
    // call.
    HWND host = CreateWindowExW(0, L"AtlAxWin100", c.progId, WS_CHILD | WS_VISIBLE, 0, 0, 240,
                                120, frame, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    ComPtr<IUnknown> control;
    ASSERT_EQ(getControl(host, control.Put()), S_OK);
    ComPtr<IOleInPlaceObject> inPlace;
    ASSERT_EQ(control->QueryInterface(IID_IOleInPlaceObject, inPlace.PutVoid()), S_OK);
    HWND window = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&window), S_OK) << "activated in place";
    // The control's window must sit directly in the container, or the resize and the destruction
    // below would not reach it as expected.
    EXPECT_EQ(GetParent(window), host);

    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (c.windowClass != nullptr) {
      EXPECT_EQ(_wcsicmp(name, c.windowClass), 0) << name;
      wchar_t text[64] = {};
      GetWindowTextW(window, text, 64);
      EXPECT_STREQ(text, c.text);
      // The stock Text is the caption.
      ComPtr<IDispatch> dispatch;
      ASSERT_EQ(control->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
      // A property read takes no arguments, so the parameter block stays zeroed.
      DISPPARAMS none{};
      win32::UniqueVariant value;
      ASSERT_EQ(dispatch->Invoke(DISPID_TEXT, IID_NULL, LOCALE_USER_DEFAULT,
                                 DISPATCH_PROPERTYGET, &none, value.Get(), nullptr, nullptr),
                S_OK);
      ASSERT_EQ(V_VT(value.Get()), VT_BSTR);
      EXPECT_STREQ(V_BSTR(value.Get()), c.text);
    } else {
      EXPECT_NE(_wcsicmp(name, L"Button"), 0) << name;
    }

    // The container passes its new size on to the control. The host has no border, so the
    // control's client area must come out at exactly 300 by 150.
    MoveWindow(host, 0, 0, 300, 150, TRUE);
    RECT r{};
    GetClientRect(window, &r);
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(r.bottom, 150);
    // The test's own references go before the host does. If they were still held, the module would
    // count a living object and the unload check below would get S_FALSE.
    inPlace.Reset();
    control.Reset();
    DestroyWindow(host);
    // A child window is destroyed along with its parent, so the control's handle must be dead by
    // now.
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(CanUnloadNow(), S_OK) << "the container let go of the control";
  }
  DestroyWindow(frame);
}

}  // namespace
}  // namespace palvo
