// The main plug-in control VelMixer on the ActiveX layer: a subclassed push
// button whose automation members (_DVelMixer in palvo.idl) drive the
// portable CVelMixerCtrl. Their table in the .cpp says how each argument is
// taken (see DispatchMember): the host's objects and events as any value,
// commands and file names as text, the status as an out-parameter, and the
// two objects of Execute as references the host hands over with the call.
// Every method but BravikEvent, CustomPrimitive and AboutBox returns the long
// 0; CustomPrimitive returns the new scene effect's IDispatch with the one
// reference it starts with, or a null object. A call during which the host
// raised an automation error fails with DISP_E_EXCEPTION.
//
// A left click runs the operator panel modally (no owner, no host object),
// then fires Click (-600); other buttons fire Click at once. The Properties
// verb shows the control's property page.
#pragma once

#include "control/main_control.h"
#include "control/win32/activex/activex_control.h"

namespace palvo::win32 {

class MainControl final : public ActiveXControl {
 public:
  // A control described by `info` (static lifetime: the module's class
  // table makes it).
  MainControl(const ActiveXClass& info, ControlWindows& windows);
  ~MainControl() override;

  CVelMixerCtrl& Logic() { return logic; }

 protected:
  bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnWindowCreated() override;
  HRESULT LoadTypeLibrary(LCID locale, ITypeLib** library) override;
  std::span<const DispatchMember> DispatchMembers() const override;
  CallStatus CallMember(MemberId id, CallKind kind, std::span<Variant> args,
                        Variant* result) override;

 private:
  CVelMixerCtrl logic;
};

}  // namespace palvo::win32
