// A tiny control on the ActiveX layer: its own window filled with BackColor
// and a ForeColor square in the middle, or (ButtonTestControl) a subclassed
// push button. Its automation member Fire(dispid) fires that event; it records
// the ambient property changes it is told about and the ambient BackColor it
// reads from its site.
#pragma once

#include <string>
#include <vector>

#include "control/win32/activex/activex_control.h"

namespace palvo::test {

extern const CLSID kTestControlClsid;
extern const IID kTestControlDispatchIid;
extern const IID kTestControlEventsIid;
extern const GUID kTestControlLibrary;

class TestControl : public ActiveXControl {
 public:
  explicit TestControl(std::vector<CLSID> pages = {});
  ~TestControl() override;

  // Set when a test control was destroyed while one of its automation
  // members was still running (a reference the layer should have held).
  static bool destroyedInsideCall;

  // What OnAmbientChanged was called with, and the ambient BackColor read
  // then (-1 when the site gave none).
  std::vector<DISPID> ambientChanges;
  long ambientBackColor = -1;
  std::vector<DISPID> stockChanges;
  std::vector<SIZE> sizes;  // WM_SIZE of the window, seen through the message hook
  int windowsCreated = 0;
  int windowsDestroying = 0;

 protected:
  explicit TestControl(const ActiveXClass& info);
  void Paint(HDC dc, const RECT& bounds) override;
  void OnAmbientChanged(DISPID dispid) override;
  void OnStockPropertyChanged(DISPID dispid) override { stockChanges.push_back(dispid); }
  bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnWindowCreated() override { ++windowsCreated; }
  void OnWindowDestroying() override { ++windowsDestroying; }
  std::vector<CLSID> PropertyPages() const override { return pages; }
  HRESULT LoadTypeLibrary(LCID locale, ITypeLib** library) override;
  std::span<const win32::DispatchMember> DispatchMembers() const override;
  CallStatus CallMember(MemberId id, CallKind kind, std::span<Variant> args,
                        Variant* result) override;

 private:
  static int callDepth;
  std::vector<CLSID> pages;
};

class ButtonTestControl : public TestControl {
 public:
  ButtonTestControl();
};

// A new control's IUnknown (one reference, which the caller owns).
ComPtr<IUnknown> NewTestControl(TestControl** control = nullptr);

}  // namespace palvo::test
