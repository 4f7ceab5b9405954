#include "main_control_win32.h"

#include <iterator>

#include "about_box.h"
#include "registration.h"
#include "control/shared_root.h"
#include "dispatch_args_win32.h"
#include "effects/win32/primitive_dispatch.h"
#include "platform/ascii.h"
#include "platform/win32/dispatch_adapter.h"

namespace palvo::win32 {

namespace {

// Reported as the source in the exception record when a host call fails.
constexpr wchar_t kSource[] = L"VelMixer";

constexpr DISPID kOnInitialize = 1;
constexpr DISPID kBravikEvent = 2;
constexpr DISPID kOnVelMixer = 3;
constexpr DISPID kCustomPrimitive = 4;
constexpr DISPID kExecute = 5;
constexpr DISPID kOnCommand = 6;
constexpr DISPID kOnRead = 7;
constexpr DISPID kOnRecord = 8;
constexpr DISPID kAboutBox = DISPID_ABOUTBOX;

// Names for GetIDsOfNames; the calls themselves are served by Invoke.
const DispatchMember kMembers[] = {
    {kOnInitialize, "OnInitialize", DispatchMemberKind::Method, 2},
    {kBravikEvent, "BravikEvent", DispatchMemberKind::Method, 1},
    {kOnVelMixer, "OnVelMixer", DispatchMemberKind::Method, 1},
    {kCustomPrimitive, "CustomPrimitive", DispatchMemberKind::Method, 3},
    {kExecute, "Execute", DispatchMemberKind::Method, 2},
    {kOnCommand, "OnCommand", DispatchMemberKind::Method, 2},
    {kOnRead, "OnRead", DispatchMemberKind::Method, 2},
    {kOnRecord, "OnRecord", DispatchMemberKind::Method, 2},
    {kAboutBox, "AboutBox", DispatchMemberKind::Method, 0},
};

bool IsOwnMember(DISPID id) {
  for (const DispatchMember& member : kMembers) {
    if (member.id == id) return true;
  }
  return false;
}

// The result is initialized, not cleared: an Invoke caller passes storage whose old content has no
// meaning. A null pointer means that the caller wants no result.
void ReturnZero(VARIANT* result) {
  if (result == nullptr) return;
  VariantInit(result);
  V_VT(result) = VT_I4;
  V_I4(result) = 0;
}

// `argError` counts in the reversed order of rgvarg. For the first of two arguments, index 0, it
// receives 2 - 1 - 0 = 1.
HRESULT Mismatch(UINT* argError, unsigned index, unsigned count) {
  if (argError != nullptr) *argError = count - 1 - index;
  return DISP_E_TYPEMISMATCH;
}

}  // namespace

MainControl::MainControl(const ActiveXClass& info, ControlWindows& windows)
    : ActiveXControl(info), logic(windows) {}

MainControl::~MainControl() = default;

HRESULT MainControl::LoadTypeLibrary(LCID locale, ITypeLib** library) {
  return LoadModuleTypeLibrary(locale, library);
}

std::span<const DispatchMember> MainControl::DispatchMembers() const { return kMembers; }

// The MemberId returned is the position in kMembers, not the dispatch id: "oninitialize" gives 0,
// while the id of that member is 1.
MemberId MainControl::FindMember(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kMembers); ++i) {
    if (EqualsIgnoringAsciiCase(name, kMembers[i].name)) return static_cast<MemberId>(i);
  }
  return kNoMember;
}

void MainControl::OnWindowCreated() {
  // The caption is the stock Text, so that the host reads what the button
  // shows.
  const std::wstring caption = WideFromUtf8(logic.GetCaption());
  SetText(caption);
  if (HWND button = Window()) SetWindowTextW(button, caption.c_str());
}

bool MainControl::OnWindowMessage(UINT message, WPARAM, LPARAM, LRESULT* result) {
  switch (message) {
    case WM_LBUTTONDOWN: {
      // Running the panel or firing the event can make the host release the control, so a
      // reference is held until the handler has finished with its members.
      ComPtr<IOleObject> self(this);
      logic.OnLeftButtonDown();
      // Fired only after the logic has returned, so a host handling Click finds the panel run
      // already over.
      FireEvent(DISPID_CLICK);
      *result = 0;
      return true;
    }
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      ComPtr<IOleObject> self(this);
      FireEvent(DISPID_CLICK);
      // The event has been fired, but the message is reported as not handled; only the left
      // button's message is consumed.
      return false;
    }
    default:
      return false;
  }
}

HRESULT MainControl::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  // Method and property-get flags are both accepted, since script clients may send them together
  // for a call. A property put on one of these ids goes to the base, as do the stock members.
  if (!IsOwnMember(id) || (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
    return ActiveXControl::Invoke(id, iid, locale, flags, params, result, exception, argError);
  }
  // The contract of IDispatch::Invoke reserves this parameter, which must be IID_NULL.
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // A host that releases the control inside a call must not delete it under
  // the call.
  ComPtr<IOleObject> self(this);
  return CallOwnMember(id, params, result, exception, argError);
}

HRESULT MainControl::CallOwnMember(DISPID id, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) {
  unsigned count = 0;
  for (const DispatchMember& member : kMembers) {
    if (member.id == id) count = static_cast<unsigned>(member.params);
  }
  if (const HRESULT hr = CheckArgumentCount(params, count); FAILED(hr)) return hr;
  if (count > 0) {
    if (const HRESULT hr = CheckArgumentReferences(*params, argError); FAILED(hr)) return hr;
  }
  VARIANT* raw = count > 0 ? &params->rgvarg[0] : nullptr;  // the last argument

  switch (id) {
    case kOnInitialize: {
      std::int32_t status = 0;
      const VARIANT* object = ArgumentAt(*params, 0);
      const bool ok =
          logic.OnInitialize(object != nullptr ? ArgumentValue(*object) : Variant(), &status);
      StoreStatusArgument(raw, status != 0);
      if (!ok) return HostFailure(exception, kSource);
      ReturnZero(result);
      return S_OK;
    }
    case kBravikEvent: {
      const VARIANT* event = ArgumentAt(*params, 0);
      logic.BravikEvent(event != nullptr ? ArgumentValue(*event) : Variant());
      if (result != nullptr) VariantInit(result);
      return S_OK;
    }
    case kOnVelMixer: {
      const VARIANT* menu = ArgumentAt(*params, 0);
      if (!logic.OnVelMixer(menu != nullptr ? ArgumentValue(*menu) : Variant())) {
        return HostFailure(exception, kSource);
      }
      ReturnZero(result);
      return S_OK;
    }
    case kCustomPrimitive: {
      const VARIANT* application = ArgumentAt(*params, 1);
      const VARIANT* access = ArgumentAt(*params, 2);
      IDispatch* effect = CreateScenePrimitiveForHost(
          SharedRoot(), application != nullptr ? ArgumentDispatch(*application) : nullptr,
          access != nullptr ? ArgumentDispatch(*access) : nullptr);
      if (result != nullptr) {
        VariantInit(result);
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = effect;
      } else if (effect != nullptr) {
        effect->Release();
      }
      return S_OK;
    }
    case kExecute: {
      const VARIANT* first = ArgumentAt(*params, 0);
      const VARIANT* second = ArgumentAt(*params, 1);
      IDispatch* application = first != nullptr ? ArgumentDispatch(*first) : nullptr;
      IDispatch* property = second != nullptr ? ArgumentDispatch(*second) : nullptr;
      const bool ok = logic.Execute(WrapDispatch(application), WrapDispatch(property));
      // The host handed over one reference on each object with the call,
      // whether or not the object is one the control can use.
      for (const VARIANT* arg : {first, second}) {
        if (IUnknown* object = arg != nullptr ? ArgumentInterface(*arg) : nullptr) {
          object->Release();
        }
      }
      if (!ok) return HostFailure(exception, kSource);
      ReturnZero(result);
      return S_OK;
    }
    case kOnCommand:
    case kOnRead:
    case kOnRecord: {
      std::string text;
      const VARIANT* arg = ArgumentAt(*params, 0);
      if (arg == nullptr || !ArgumentText(*arg, &text)) return Mismatch(argError, 0, count);
      std::int32_t status = 0;
      if (id == kOnCommand) {
        logic.OnCommand(text, &status);
      } else if (id == kOnRead) {
        logic.OnRead(text, &status);
      } else {
        logic.OnRecord(text, &status);
      }
      StoreStatusArgument(raw, status != 0);
      ReturnZero(result);
      return S_OK;
    }
    case kAboutBox:
      ShowAboutBox(Window());
      if (result != nullptr) VariantInit(result);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace palvo::win32
