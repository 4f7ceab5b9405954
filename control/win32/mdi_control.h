// The panel-hosting control VelMixerMDI on the ActiveX layer: a window of the
// layer's own class, painted white with an inscribed ellipse, that carries
// the operator panel for the portable CVelMixerMDI. Members (_DVelMixerMDI):
// SetBravik 1 (returns the long 0), Close 2, BravikEvent 3.
#pragma once

#include "control/mdi_control.h"
#include "control/win32/activex/activex_control.h"

namespace palvo::win32 {

class MdiControl final : public ActiveXControl {
 public:
  // A control described by `info` (static lifetime: the module's class
  // table makes it).
  MdiControl(const ActiveXClass& info, ControlWindows& windows);
  ~MdiControl() override;

  CVelMixerMDI& Logic() { return logic; }

 protected:
  void Paint(HDC dc, const RECT& bounds) override;
  bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnWindowCreated() override;
  HRESULT LoadTypeLibrary(LCID locale, ITypeLib** library) override;
  std::span<const DispatchMember> DispatchMembers() const override;
  CallStatus CallMember(MemberId id, CallKind kind, std::span<Variant> args,
                        Variant* result) override;

 private:
  CVelMixerMDI logic;
};

}  // namespace palvo::win32
