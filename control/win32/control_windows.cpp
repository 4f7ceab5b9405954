/*
 * Carries out the controls' window operations with Win32 calls, converting between the neutral
 * WindowHandle and HWND at the border. Creating the panel, finding its object and running it
 * modally are passed on to the panel's own functions. Operations on an existing panel check the
 * handle first, as the window may already be gone.
 */
#include "control/win32/control_windows.h"

#include <windows.h>

#include "panel/win32/panel_window.h"

namespace palvo::win32 {

namespace {

HWND ToHwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle FromHwnd(HWND window) { return reinterpret_cast<WindowHandle>(window); }

// Returning TRUE continues the enumeration and FALSE stops it, so the first window that passes
// both tests is kept. If none does, the caller's handle stays null.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

WindowHandle PanelWindows::MainWindow() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindMainWindow, reinterpret_cast<LPARAM>(&found));
  return FromHwnd(found);
}

WindowHandle PanelWindows::CreatePanel(WindowHandle parent, CVelMixer* root,
                                       const BravikApplication* host) {
  // The panel's template makes a child window, which the system refuses
  // without a parent; a panel without one is placed under the system's
  // message-only window instead: it has no visible parent or owner and no
  // window of the application is involved.
  HWND under = parent != kNoWindow ? ToHwnd(parent) : HWND_MESSAGE;
  return FromHwnd(CreatePanelChild(under, root, host));
}

void PanelWindows::ShowPanel(WindowHandle panel) {
  if (panel != kNoWindow) ShowWindow(ToHwnd(panel), SW_SHOWNORMAL);
}

void PanelWindows::DestroyPanel(WindowHandle panel) {
  // A panel is destroyed along with its parent window, so a handle that is no longer a window is
  // skipped.
  if (panel != kNoWindow && ::IsWindow(ToHwnd(panel))) DestroyWindow(ToHwnd(panel));
}

bool PanelWindows::IsWindow(WindowHandle window) const {
  return window != kNoWindow && ::IsWindow(ToHwnd(window)) != FALSE;
}

bool PanelWindows::GetClientSize(WindowHandle window, WindowSize* out) const {
  RECT client{};
  if (!IsWindow(window) || !GetClientRect(ToHwnd(window), &client)) return false;
  // A null out is allowed: the result then only tells whether the size could be read.
  if (out != nullptr) *out = {client.right - client.left, client.bottom - client.top};
  return true;
}

void PanelWindows::ResizePanel(WindowHandle panel, WindowSize size) {
  if (!IsWindow(panel)) return;
  // The flags make the system ignore the zero position and the null insert-after handle, so only
  // the size changes and focus stays where it is.
  SetWindowPos(ToHwnd(panel), nullptr, 0, 0, size.width, size.height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

CVelMixerMDIDlg* PanelWindows::PanelOf(WindowHandle panel) const {
  if (!IsWindow(panel)) return nullptr;
  // The qualification is needed because the member of the same name hides the free function.
  return palvo::PanelOf(ToHwnd(panel));
}

int PanelWindows::RunPanelModal(WindowHandle owner, CVelMixer* root) {
  return static_cast<int>(palvo::RunPanelModal(ToHwnd(owner), root));
}

ControlWindows& ModuleWindows() {
  // Built on the first call and shared by later ones.
  static PanelWindows windows;
  return windows;
}

}  // namespace palvo::win32
