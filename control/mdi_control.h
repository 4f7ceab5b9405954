// The panel-hosting control's behaviour: it carries the operator panel inside
// a host MDI child window. The host creates it in the window that the main
// control asked for; the main control then hands it the mixer root, and it
// creates the panel as its child and keeps it filling its client area.
//
// The Windows control holds one of these and forwards its automation members
// and window messages to it. All of it runs on the thread that created the
// control.
#pragma once

#include <cstdint>

#include "control/control_windows.h"
#include "host/bravik.h"
#include "platform/late_bound.h"

class CVelMixer;
class CVelMixerMDIDlg;

class CVelMixerMDI {
 public:
  // `windows` must outlive the control.
  explicit CVelMixerMDI(palvo::ControlWindows& windows);
  // Destroys the panel if its window is still there, detaches the
  // application object and clears the current panel-hosting control.
  ~CVelMixerMDI();
  CVelMixerMDI(const CVelMixerMDI&) = delete;
  CVelMixerMDI& operator=(const CVelMixerMDI&) = delete;

  // Automation members. A value that does not hold an object is ignored;
  // otherwise it becomes the application object and an existing panel is
  // told about it.
  void SetBravik(const palvo::Variant& bravikObject);
  void Close() {}
  void BravikEvent(std::int32_t /*eventID*/) {}

  // Gives the control the mixer root. The first call creates the panel as a
  // child of the control's window with this root and the application object
  // and shows it; with a panel already there nothing more is created. False
  // when the panel could not be created, or when an existing panel belongs
  // to another root (a panel keeps the root it was made for).
  bool AttachRoot(CVelMixer* root);

  // Window events. Creation makes this the current panel-hosting control;
  // a size change resizes an existing panel; destruction takes the panel with
  // the window and clears the current panel-hosting control.
  void OnCreate(palvo::WindowHandle self);
  void OnSize(std::int32_t width, std::int32_t height);
  void OnDestroy();

  // Destroys the panel, if any; the control stays.
  void ClosePanel();

  palvo::WindowHandle GetWindow() const { return window; }
  palvo::WindowHandle GetPanel() const { return panel; }
  // The panel's presenter while its window exists, or null.
  CVelMixerMDIDlg* GetPanelPresenter() const;
  const palvo::BravikApplication& GetApplication() const { return application; }

  // The most recently created control window, null when none (destroying any
  // panel-hosting control clears it).
  static CVelMixerMDI* Current();

 private:
  palvo::ControlWindows& windows;
  palvo::BravikApplication application;
  palvo::WindowHandle panel = palvo::kNoWindow;
  palvo::WindowHandle window = palvo::kNoWindow;
};

namespace palvo {

class PanelView;

// Whether `view` is the panel of a living panel-hosting control (its window
// still there).
bool IsHostedPanel(const PanelView* view);

// Destroys the panels that panel-hosting controls show for `root`, which is
// about to go: a panel must not outlive the root it drives. The controls
// stay, without a panel, until the host closes their windows.
void CloseHostedPanels(CVelMixer* root);

}  // namespace palvo
