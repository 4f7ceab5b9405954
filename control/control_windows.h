// The windows the two controls need, behind a small interface so that their
// logic runs without a window system. The Windows shell implements it over
// the operator panel's window (panel/win32/panel_window.h); tests implement it
// in memory.
//
// Every operation is called on the thread that runs the controls (the host's
// user-interface thread), possibly with the mixer lock held (a settings file
// read opens the panel from inside the root): an implementation never waits
// for another thread that may take that lock.
#pragma once

#include <cstdint>

class CVelMixer;
class CVelMixerMDIDlg;

namespace palvo {

class BravikApplication;

// A window of the system; kNoWindow for none.
using WindowHandle = std::uintptr_t;
inline constexpr WindowHandle kNoWindow = 0;

struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class ControlWindows {
 public:
  virtual ~ControlWindows() = default;

  // The main window of the calling thread's application; kNoWindow when it
  // has none.
  virtual WindowHandle MainWindow() = 0;

  // Creates the operator panel at once, from its dialog template, as a child
  // of `parent` (kNoWindow: a panel without a parent), for `root` and the
  // host's application object `host` (may be null; the panel keeps its own
  // reference). The calling thread becomes the panel's owner thread, and the
  // panel has registered itself with the root when this returns. The window
  // is not shown. kNoWindow when it could not be created.
  //
  // The window owns its presenter: destroying the window (DestroyPanel, or
  // the parent going) makes the presenter store the host frame's position
  // when it has a host object, withdraw from the root and be deleted.
  virtual WindowHandle CreatePanel(WindowHandle parent, CVelMixer* root,
                                   const BravikApplication* host) = 0;
  // Shows a panel made by CreatePanel in the normal show state.
  virtual void ShowPanel(WindowHandle panel) = 0;
  // Destroys a panel made by CreatePanel. Nothing for kNoWindow or a window
  // that is already gone.
  virtual void DestroyPanel(WindowHandle panel) = 0;
  // Whether `window` is a window that still exists.
  virtual bool IsWindow(WindowHandle window) const = 0;
  // The client area's size of `window`; false (and `out` untouched) when it
  // is not a window.
  virtual bool GetClientSize(WindowHandle window, WindowSize* out) const = 0;
  // Gives the panel the size `size`, keeping its position and z-order.
  virtual void ResizePanel(WindowHandle panel, WindowSize size) = 0;
  // The presenter of a panel made by CreatePanel; null for any other window
  // or one that is gone.
  virtual CVelMixerMDIDlg* PanelOf(WindowHandle panel) const = 0;

  // Runs the operator panel as a modal dialog with a caption, owned by
  // `owner` (kNoWindow: none), for `root` and without a host object; returns
  // when the operator closes it, with the dialog's result, or -1 when the
  // dialog could not be run. Like a panel of CreatePanel it registers with
  // the root while it runs and withdraws when it ends.
  virtual int RunPanelModal(WindowHandle owner, CVelMixer* root) = 0;
};

}  // namespace palvo
