// ControlWindows over the operator panel's window (panel/win32/panel_window.h)
// and the windows of the calling thread.
#pragma once

#include "control/control_windows.h"

namespace palvo::win32 {

class PanelWindows final : public ControlWindows {
 public:
  // The first visible top-level window without an owner that the calling
  // thread created; kNoWindow when it has none.
  WindowHandle MainWindow() override;
  WindowHandle CreatePanel(WindowHandle parent, CVelMixer* root,
                           const BravikApplication* host) override;
  void ShowPanel(WindowHandle panel) override;
  void DestroyPanel(WindowHandle panel) override;
  bool IsWindow(WindowHandle window) const override;
  bool GetClientSize(WindowHandle window, WindowSize* out) const override;
  void ResizePanel(WindowHandle panel, WindowSize size) override;
  CVelMixerMDIDlg* PanelOf(WindowHandle panel) const override;
  int RunPanelModal(WindowHandle owner, CVelMixer* root) override;
};

// The one instance the module's controls share; it holds no state.
ControlWindows& ModuleWindows();

}  // namespace palvo::win32
