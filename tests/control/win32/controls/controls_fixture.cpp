#include "controls_fixture.h"

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace palvo::test {

namespace {

using win32::DispatchMember;
using Kind = win32::DispatchMemberKind;
constexpr int kAny = win32::kAnyParamCount;

// The members of the host's objects, the kinds the host gives them. An object
// answers only the names it has; the simulated objects check the argument
// counts and types themselves.
const DispatchMember kHostMembers[] = {
    // application
    {1, "ActiveCanvas", Kind::Property, kAny, 0, ~0u},
    {2, "RegisterMenuItem", Kind::Method, kAny, 0, ~0u},
    {3, "RegisterObject", Kind::Method, kAny, 0, ~0u},
    {4, "RegisterObjectProperty", Kind::Method, kAny, 0, ~0u},
    {5, "RegisterObjectPropertyEditor", Kind::Method, kAny, 0, ~0u},
    {6, "MDIFrame", Kind::Method, kAny, 0, ~0u},
    {7, "GL", Kind::Method, kAny, 0, ~0u},
    {8, "ActiveFrameBuffer", Kind::Property, kAny, 0, ~0u},
    {9, "FrameBufferPlaying", Kind::Method, kAny, 0, ~0u},
    {10, "FrameBufferPlayingHw", Kind::Method, kAny, 0, ~0u},
    {11, "WaitForNextFrame", Kind::Method, kAny, 0, ~0u},
    // canvas and scene
    {12, "Scene", Kind::Property, kAny, 0, ~0u},
    {13, "RenderToZorvid", Kind::Method, kAny, 0, ~0u},
    {14, "ActiveObject", Kind::Property, kAny, 0, ~0u},
    {15, "ProxyBasedPrimitive", Kind::Method, kAny, 0, ~0u},
    {16, "Select", Kind::Method, kAny, 0, ~0u},
    {17, "CurrentFrame", Kind::Property, kAny, 0, ~0u},
    {18, "IsOnOutput", Kind::Method, kAny, 0, ~0u},
    // scene node and property object
    {19, "Visible", Kind::Property, kAny, 0, ~0u},
    {20, "Name", Kind::Property, kAny, 0, ~0u},
    {21, "InTime", Kind::Property, kAny, 0, ~0u},
    {22, "OutTime", Kind::Property, kAny, 0, ~0u},
    {23, "Properties", Kind::Method, kAny, 0, ~0u},
    {24, "Value", Kind::Property, kAny, 0, ~0u},
    // primitive access object
    {25, "Node", Kind::Property, kAny, 0, ~0u},
    {26, "FrameBuffer", Kind::Property, kAny, 0, ~0u},
    {27, "Transform", Kind::Method, kAny, 0, ~0u},
};

class ExposedHostObject final : public LateBound {
 public:
  explicit ExposedHostObject(ObjectRef o) : object(std::move(o)) {}
  MemberId GetMemberId(std::string_view name) override { return object->GetMemberId(name); }
  CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                    Variant* result) override {
    const CallStatus status = object->Invoke(id, kind, args, result);
    if (status == CallStatus::Ok && result != nullptr) {
      if (ObjectRef inner = result->AsObject()) {
        *result = Variant(win32::WrapDispatch(ExposeHostObject(inner).Get()));
      }
    }
    return status;
  }

 private:
  ObjectRef object;
};

}  // namespace

ComPtr<IDispatch> ExposeHostObject(ObjectRef object) {
  return win32::DispatchServer::Create(std::make_shared<ExposedHostObject>(std::move(object)),
                                       kHostMembers, "SimHost");
}

VARIANT I4Arg(LONG value) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

VARIANT TextArg(BSTR text) {
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = text;
  return v;
}

VARIANT DispatchArg(IDispatch* object) {
  VARIANT v;
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = object;
  return v;
}

NotObjects::NotObjects() : text(SysAllocString(L"object")) {
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  auto of = [](VARTYPE type, auto fill) {
    VARIANT v;
    V_VT(&v) = type;
    fill(v);
    return v;
  };
  values = {
      {"a long", I4Arg(1)},
      {"a text", TextArg(text.Get())},
      {"empty", of(VT_EMPTY, [](VARIANT&) {})},
      {"null", of(VT_NULL, [](VARIANT&) {})},
      {"left out", of(VT_ERROR, [](VARIANT& v) { V_ERROR(&v) = DISP_E_PARAMNOTFOUND; })},
      {"a null object", DispatchArg(nullptr)},
      {"a null object by reference",
       of(VT_BYREF | VT_DISPATCH, [this](VARIANT& v) { V_DISPATCHREF(&v) = &nothing; })},
      {"an object without IDispatch",
       of(VT_UNKNOWN, [this](VARIANT& v) { V_UNKNOWN(&v) = stream.Get(); })},
  };
}

HWND PopupWindow(int width, int height, DWORD style) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE | style, 0, 0, width,
                                height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  EXPECT_NE(window, nullptr);
  return window;
}

VARIANT VariantRefArg(VARIANT* target) {
  VARIANT v;
  V_VT(&v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&v) = target;
  return v;
}

VARIANT ByRef(VARTYPE type, void* target) {
  VARIANT v;
  V_VT(&v) = VT_BYREF | type;
  V_BYREF(&v) = target;
  return v;
}

VARIANT OfType(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = type;
  return v;
}

ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

AxAttachControl LoadAtlContainer() {
  HMODULE atl = LoadLibraryW(L"atl100.dll");
  if (!atl) return nullptr;
  using AxWinInit = BOOL(WINAPI*)();
  auto init =
      reinterpret_cast<AxWinInit>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
  auto attach = reinterpret_cast<AxAttachControl>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxAttachControl")));
  if (!init || !attach) return nullptr;
  init();
  return attach;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void ExpectEndlessReferencesRefused(IDispatch* object, DISPID id, unsigned count) {
  VARIANT self;
  V_VT(&self) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&self) = &self;
  VARIANT first;
  VARIANT second;
  V_VT(&first) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&first) = &second;
  V_VT(&second) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&second) = &first;

  HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(returned, nullptr);
  std::thread watchdog([returned, id] {
    if (WaitForSingleObject(returned, 60000) == WAIT_OBJECT_0) return;
    std::fprintf(stderr, "member %ld did not return from a VARIANT that refers to itself\n",
                 static_cast<long>(id));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  });
  for (const VARIANT* endless : {&self, &first}) {
    for (unsigned position = 0; position < count; ++position) {
      SCOPED_TRACE(::testing::Message() << (endless == &self ? "itself" : "each other")
                                        << ", argument " << position);
      // rgvarg holds the arguments last first.
      std::vector<VARIANT> args(count, I4Arg(0));
      const UINT slot = count - 1 - position;
      args[slot] = *endless;
      DISPPARAMS params{args.data(), nullptr, count, 0};
      UINT argError = ~0u;
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               &result, nullptr, &argError),
                DISP_E_TYPEMISMATCH);
      EXPECT_EQ(argError, slot);
      VariantClear(&result);
    }
  }
  SetEvent(returned);
  watchdog.join();
  CloseHandle(returned);
}

HRESULT ControlsTest::Call(IDispatch* control, DISPID id, std::vector<VARIANT> args,
                           VARIANT* result) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                    static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception{};
  UINT argError = 0;
  const HRESULT hr = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                     result, &exception, &argError);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

void ControlsTest::Initialize(IDispatch* control, IDispatch* application) {
  Arg status;
  ASSERT_EQ(Call(control, 1, {DispatchArg(application), VariantRefArg(&status.value)}), S_OK);
  ASSERT_EQ(V_VT(&status.value), VT_BOOL);
  EXPECT_EQ(V_BOOL(&status.value), VARIANT_TRUE);
}

}  // namespace palvo::test
