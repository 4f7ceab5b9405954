// The main plug-in control VelMixer on the ActiveX layer: a subclassed push
// button whose automation members (_DVelMixer) drive the portable
// CVelMixerCtrl.
//
// Members and their dispatch ids: OnInitialize 1, BravikEvent 2, OnVelMixer
// 3, CustomPrimitive 4, Execute 5, OnCommand 6, OnRead 7, OnRecord 8,
// AboutBox -552, and the stock Text, BackColor and ForeColor. Every method
// but CustomPrimitive returns the long 0; CustomPrimitive returns the new
// scene effect's IDispatch with the one reference it starts with, or a null
// object. A status out-parameter may come as BOOL*, VARIANT_BOOL* or a
// VARIANT by reference (script variables); a status passed by value is read
// as nothing and left alone. A call during which the host raised an
// automation error fails with DISP_E_EXCEPTION. An argument that is a chain
// of VARIANTs by reference without end fails any member with
// DISP_E_TYPEMISMATCH. Execute releases one reference on each of its two
// objects, an object without IDispatch included: the host hands them over
// with the call; a first argument that is no IDispatch object keeps the host
// the control has.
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

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override;

 protected:
  bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnWindowCreated() override;
  HRESULT LoadTypeLibrary(LCID locale, ITypeLib** library) override;
  std::span<const DispatchMember> DispatchMembers() const override;
  MemberId FindMember(std::string_view name) override;

 private:
  HRESULT CallOwnMember(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argError);

  CVelMixerCtrl logic;
};

}  // namespace palvo::win32
