#include "control/win32/main_control.h"

#include <iterator>
#include <memory>
#include <string>

#include "about_box.h"
#include "registration.h"
#include "effects/primitive.h"
#include "effects/win32/primitive_dispatch.h"
#include "platform/win32/dispatch_adapter.h"

namespace palvo::win32 {

namespace {

using Kind = DispatchMemberKind;

// The rows of kMembers, in order: the ids CallMember receives.
enum Member : MemberId {
  kOnInitialize,
  kBravikEvent,
  kOnVelMixer,
  kCustomPrimitive,
  kExecute,
  kOnCommand,
  kOnRead,
  kOnRecord,
  kAboutBox,
};

// What fails a member that reaches the host: an automation error the host
// raised inside the call.
constexpr DispatchFailure kHostFailure{"VelMixer",
                                       "The host raised an automation error during the call"};

// The dispatch ids are those of _DVelMixer. CustomPrimitive's name is not
// read, so it may be anything.
const DispatchMember kMembers[] = {
    {.id = 1, .name = "OnInitialize", .kind = Kind::Method, .params = 2,
     .anyArgs = DispatchArg(0), .outArgs = DispatchArg(1), .failure = &kHostFailure},
    {.id = 2, .name = "BravikEvent", .kind = Kind::Method, .params = 1,
     .anyArgs = DispatchArg(0)},
    {.id = 3, .name = "OnVelMixer", .kind = Kind::Method, .params = 1,
     .anyArgs = DispatchArg(0), .failure = &kHostFailure},
    {.id = 4, .name = "CustomPrimitive", .kind = Kind::Method, .params = 3,
     .anyArgs = DispatchArg(0) | DispatchArg(1) | DispatchArg(2)},
    {.id = 5, .name = "Execute", .kind = Kind::Method, .params = 2,
     .anyArgs = DispatchArg(0) | DispatchArg(1), .handedArgs = DispatchArg(0) | DispatchArg(1),
     .failure = &kHostFailure},
    {.id = 6, .name = "OnCommand", .kind = Kind::Method, .params = 2,
     .textArgs = DispatchArg(0), .outArgs = DispatchArg(1)},
    {.id = 7, .name = "OnRead", .kind = Kind::Method, .params = 2,
     .textArgs = DispatchArg(0), .outArgs = DispatchArg(1)},
    {.id = 8, .name = "OnRecord", .kind = Kind::Method, .params = 2,
     .textArgs = DispatchArg(0), .outArgs = DispatchArg(1)},
    {.id = DISPID_ABOUTBOX, .name = "AboutBox", .kind = Kind::Method, .params = 0},
};
static_assert(std::size(kMembers) == kAboutBox + 1);

// An argument the table takes as text, or the empty text for one it takes
// as any value.
const std::string& TextOf(const Variant& arg) {
  static const std::string none;
  const std::string* text = arg.AsText();
  return text != nullptr ? *text : none;
}

}  // namespace

MainControl::MainControl(const ActiveXClass& info, ControlWindows& windows)
    : ActiveXControl(info), logic(windows) {}

MainControl::~MainControl() = default;

HRESULT MainControl::LoadTypeLibrary(LCID locale, ITypeLib** library) {
  return LoadModuleTypeLibrary(locale, library);
}

std::span<const DispatchMember> MainControl::DispatchMembers() const { return kMembers; }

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
      ComPtr<IOleObject> self(this);
      logic.OnLeftButtonDown();
      FireEvent(DISPID_CLICK);
      *result = 0;
      return true;
    }
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      ComPtr<IOleObject> self(this);
      FireEvent(DISPID_CLICK);
      return false;
    }
    default:
      return false;
  }
}

CallStatus MainControl::CallMember(MemberId id, CallKind, std::span<Variant> args,
                                   Variant* result) {
  // Every member is a method of the table's argument count.
  std::int32_t status = 0;
  bool ok = true;
  switch (id) {
    case kOnInitialize:
      ok = logic.OnInitialize(args[0], &status);
      args[1] = Variant(status != 0);
      break;
    case kBravikEvent:
      logic.BravikEvent(args[0]);
      return CallStatus::Ok;
    case kOnVelMixer:
      ok = logic.OnVelMixer(args[0]);
      break;
    case kCustomPrimitive: {
      auto effect = std::dynamic_pointer_cast<CVelMixerPrimitive>(
          logic.CustomPrimitive(TextOf(args[0]), args[1], args[2]));
      // The host gets the effect as an IDispatch of its own, holding the one
      // reference that keeps the effect; a null object when there is none.
      if (result != nullptr) {
        auto exposed = ComPtr<IDispatch>::Adopt(ExposeScenePrimitive(std::move(effect)));
        *result = Variant(WrapDispatch(exposed.Get()));
      }
      return CallStatus::Ok;
    }
    case kExecute:
      ok = logic.Execute(args[0].AsObject(), args[1].AsObject());
      break;
    case kOnCommand:
      logic.OnCommand(TextOf(args[0]), &status);
      args[1] = Variant(status != 0);
      break;
    case kOnRead:
      logic.OnRead(TextOf(args[0]), &status);
      args[1] = Variant(status != 0);
      break;
    case kOnRecord:
      logic.OnRecord(TextOf(args[0]), &status);
      args[1] = Variant(status != 0);
      break;
    case kAboutBox:
      ShowAboutBox(Window());
      return CallStatus::Ok;
    default:
      return CallStatus::NoMember;
  }
  if (!ok) return CallStatus::AutomationError;
  if (result != nullptr) *result = Variant(std::int32_t{0});
  return CallStatus::Ok;
}

}  // namespace palvo::win32
