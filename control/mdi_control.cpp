/*
 * Keeps the operator panel as a child of a control's window. OnCreate records that window and
 * makes the control current, AttachRoot then creates the panel in it, and OnSize and OnDestroy
 * pass the window's later size and end on to the panel. The panel's window can go on its own, so
 * its presenter is looked up through the handle each time, not stored.
 */
#include "control/mdi_control.h"

#include <vector>

#include "model/mixer.h"
#include "panel/operator_panel.h"

namespace {

// The controls run on the host's user-interface thread only.
CVelMixerMDI* current = nullptr;
std::vector<CVelMixerMDI*>& LiveControls() {
  static std::vector<CVelMixerMDI*> controls;
  return controls;
}

}  // namespace

CVelMixerMDI::CVelMixerMDI(palvo::ControlWindows& w) : windows(w) {
  LiveControls().push_back(this);
}

CVelMixerMDI::~CVelMixerMDI() {
  OnDestroy();
  std::erase(LiveControls(), this);
  application.Detach();
  current = nullptr;
}

void CVelMixerMDI::SetBravik(const palvo::Variant& bravikObject) {
  palvo::ObjectRef object = bravikObject.AsObject();
  if (!object) return;
  application.Attach(std::move(object));
  if (CVelMixerMDIDlg* presenter = GetPanelPresenter()) presenter->SetHostObject(&application);
}

bool CVelMixerMDI::AttachRoot(CVelMixer* root) {
  if (!root) return false;
  // A handle whose window is gone counts as no panel, so this call makes a new one and overwrites
  // it.
  if (panel != palvo::kNoWindow && windows.IsWindow(panel)) {
    // The presenter is made for one root; the module has only one.
    CVelMixerMDIDlg* presenter = windows.PanelOf(panel);
    return presenter && presenter->GetRoot() == root;
  }
  panel = windows.CreatePanel(window, root, &application);
  if (panel == palvo::kNoWindow) return false;
  windows.ShowPanel(panel);
  return true;
}

void CVelMixerMDI::OnCreate(palvo::WindowHandle self) {
  window = self;
  current = this;
}

void CVelMixerMDI::OnSize(std::int32_t width, std::int32_t height) {
  if (panel == palvo::kNoWindow || !windows.IsWindow(panel)) return;
  windows.ResizePanel(panel, {width, height});
}

void CVelMixerMDI::ClosePanel() {
  if (panel != palvo::kNoWindow) windows.DestroyPanel(panel);
  // Forgetting the handle makes a second call do nothing, as when the destructor runs OnDestroy
  // after the window did.
  panel = palvo::kNoWindow;
}

void CVelMixerMDI::OnDestroy() {
  ClosePanel();
  window = palvo::kNoWindow;
  current = nullptr;
}

CVelMixerMDIDlg* CVelMixerMDI::GetPanelPresenter() const {
  if (panel == palvo::kNoWindow || !windows.IsWindow(panel)) return nullptr;
  return windows.PanelOf(panel);
}

CVelMixerMDI* CVelMixerMDI::Current() { return current; }

namespace palvo {

// Compares addresses without reading through `view`, so the pointer may belong to a panel that has
// since been deleted.
bool IsHostedPanel(const PanelView* view) {
  if (!view) return false;
  for (CVelMixerMDI* control : LiveControls())
    if (control->GetPanelPresenter() == view) return true;
  return false;
}

// ClosePanel changes a control's handle and not the list, so the loop can go on over it.
void CloseHostedPanels(CVelMixer* root) {
  for (CVelMixerMDI* control : LiveControls()) {
    CVelMixerMDIDlg* presenter = control->GetPanelPresenter();
    if (presenter && presenter->GetRoot() == root) control->ClosePanel();
  }
}

}  // namespace palvo
