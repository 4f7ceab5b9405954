// Scaffolding of the in-process control tests: the simulated host exposed as
// the host's IDispatch objects, the controls made through the module's class
// factories, calls through IDispatch the way the host and script clients make
// them, and Wine's ActiveX container.
//
// Everything runs on the test's own thread, an OLE apartment: the host's
// objects live there and the controls are called there.
#pragma once

#include <gtest/gtest.h>
#include <objidl.h>
#include <ole2.h>
#include <olectl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "control/win32/class_factory.h"
#include "class_ids.h"
#include "platform/win32/dispatch_adapter.h"
#include "platform/win32/dispatch_server.h"
#include "tests/control/control_fixture.h"

namespace palvo::test {

using win32::ComPtr;

// `object` (any simulated host object) as the host's IDispatch offers it:
// every member of the host's objects by name, without type information.
// Objects its members return are exposed the same way, so that a result
// crosses IDispatch as the host's objects do.
ComPtr<IDispatch> ExposeHostObject(ObjectRef object);

// A VARIANT the caller owns.
struct Arg {
  VARIANT value;
  Arg() { VariantInit(&value); }
  ~Arg() { VariantClear(&value); }
  Arg(const Arg&) = delete;
  Arg& operator=(const Arg&) = delete;
};

// Arguments as a client passes them; none of them owns what it points at.
VARIANT I4Arg(LONG value);
VARIANT TextArg(BSTR text);
VARIANT DispatchArg(IDispatch* object);
// `target` as a VARIANT by reference, the way script clients pass variables.
VARIANT VariantRefArg(VARIANT* target);
// `target` by reference as VT_BYREF | `type`, the way compiled clients pass
// variables.
VARIANT ByRef(VARTYPE type, void* target);
// A VARIANT of `type` with nothing in it (a null array for VT_ARRAY types).
VARIANT OfType(VARTYPE type);

// Values a client may pass where a host object is expected that are none:
// numbers, texts, nothing, a missing argument, null objects and an object
// without IDispatch. The values point into this object.
class NotObjects {
 public:
  struct Value {
    const char* name;
    VARIANT value;
  };
  NotObjects();
  NotObjects(const NotObjects&) = delete;
  NotObjects& operator=(const NotObjects&) = delete;
  const std::vector<Value>& Values() const { return values; }

 private:
  ComPtr<IStream> stream;
  win32::UniqueBstr text;
  IDispatch* nothing = nullptr;
  std::vector<Value> values;
};

// A visible popup window of the test's thread, standing in for a host's.
HWND PopupWindow(int width, int height, DWORD style = 0);

// The number of references `object` holds now.
ULONG References(IUnknown* object);

// Wine's ActiveX container (atl100), initialised; its AtlAxAttachControl, or
// null when the library or its exports are missing.
using AxAttachControl = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
AxAttachControl LoadAtlContainer();

// Handles what is waiting in the thread's message queue.
void PumpMessages();

// Calls member `id` of `object` with `count` arguments, for each position
// once with a VARIANT by reference there that points at itself and once with
// one of two that point at each other (the others are longs), and expects
// every call to fail with DISP_E_TYPEMISMATCH naming that position. A call
// that does not return within a minute ends the program with a message, so
// that the fault fails the run instead of hanging it.
void ExpectEndlessReferencesRefused(IDispatch* object, DISPID id, unsigned count);

class ControlsTest : public ControlTest {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr))); }
  void TearDown() override { OleUninitialize(); }

  template <typename T>
  ComPtr<T> Create(const CLSID& clsid, const IID& iid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(win32::GetModuleClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<T> object;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, iid, object.PutVoid()), S_OK);
    }
    return object;
  }
  ComPtr<IDispatch> MainControl() { return Create<IDispatch>(CLSID_VelMixer, IID_IDispatch); }

  // Calls member `id` as a method with `args` given first to last.
  static HRESULT Call(IDispatch* control, DISPID id, std::vector<VARIANT> args,
                      VARIANT* result = nullptr);

  static VARIANT Text(BSTR text) { return TextArg(text); }

  // OnInitialize of the main control `control` with the host's application
  // object; fails the test unless the status comes back TRUE.
  static void Initialize(IDispatch* control, IDispatch* application);
};

}  // namespace palvo::test
