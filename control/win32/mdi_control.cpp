#include "control/win32/mdi_control.h"

#include <iterator>

#include "registration.h"

namespace palvo::win32 {

namespace {

// The rows of kMembers, in order.
constexpr MemberId kSetBravik = 0;
constexpr MemberId kClose = 1;
constexpr MemberId kBravikEvent = 2;
const DispatchMember kMembers[] = {
    {1, "SetBravik", DispatchMemberKind::Method, 1, 0, DispatchArg(0)},
    {2, "Close", DispatchMemberKind::Method, 0},
    {3, "BravikEvent", DispatchMemberKind::Method, 1, DispatchArg(0)},
};

}  // namespace

MdiControl::MdiControl(const ActiveXClass& info, ControlWindows& windows)
    : ActiveXControl(info), logic(windows) {}

MdiControl::~MdiControl() = default;

void MdiControl::Paint(HDC dc, const RECT& bounds) {
  FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Ellipse(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
}

bool MdiControl::OnWindowMessage(UINT message, WPARAM, LPARAM lParam, LRESULT*) {
  if (message == WM_SIZE) logic.OnSize(LOWORD(lParam), HIWORD(lParam));
  // Whether the control destroys its window or the window goes with its
  // parent before the container closes the control, the panel goes with it
  // and this control stops being current.
  if (message == WM_DESTROY) logic.OnDestroy();
  return false;
}

void MdiControl::OnWindowCreated() {
  logic.OnCreate(reinterpret_cast<WindowHandle>(Window()));
}

HRESULT MdiControl::LoadTypeLibrary(LCID locale, ITypeLib** library) {
  return LoadModuleTypeLibrary(locale, library);
}

std::span<const DispatchMember> MdiControl::DispatchMembers() const { return kMembers; }

CallStatus MdiControl::CallMember(MemberId id, CallKind kind, std::span<Variant> args,
                                  Variant* result) {
  if (kind == CallKind::PropertyPut) return CallStatus::NoMember;
  switch (id) {
    case kSetBravik:
      if (args.size() != 1) return CallStatus::NoMember;
      logic.SetBravik(args[0]);
      if (result != nullptr) *result = Variant(std::int32_t{0});
      return CallStatus::Ok;
    case kClose:
      logic.Close();
      return CallStatus::Ok;
    case kBravikEvent:
      if (args.size() != 1 || args[0].AsInt32() == nullptr) return CallStatus::NoMember;
      logic.BravikEvent(*args[0].AsInt32());
      return CallStatus::Ok;
    default:
      return CallStatus::NoMember;
  }
}

}  // namespace palvo::win32
