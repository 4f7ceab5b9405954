#include "control/main_control.h"

#include <mutex>
#include <utility>
#include <vector>

#include "control/mdi_control.h"
#include "control/shared_root.h"
#include "effects/primitive.h"
#include "model/host_events.h"
#include "model/mixer.h"
#include "platform/ascii.h"

namespace {

constexpr const char* kMenuPath = "Tools|Video Mixer";
constexpr const char* kMenuHandler = "OnVelMixer";
constexpr const char* kSwapCommand = "Zorvid Swap";
constexpr const char* kRenderCommand = "Zorvid Render";
constexpr const char* kTransferCommand = "Zorvid Transfer";

void StoreStatus(std::int32_t* status, bool value) {
  if (status) *status = value ? 1 : 0;
}

// A panel that opens registers itself with the root and withdraws when it
// goes, leaving the root without a panel. A panel made only for a moment
// (the measured one, the modal one) must not leave the hosted panel that was
// registered before it unknown to the root.
class KeepHostedPanel {
 public:
  explicit KeepHostedPanel(CVelMixer& r) : root(r) {
    std::lock_guard<palvo::MixerLock> guard(root.GetLock());
    before = root.GetPanel();
  }
  ~KeepHostedPanel() {
    if (!palvo::IsHostedPanel(before)) return;
    std::lock_guard<palvo::MixerLock> guard(root.GetLock());
    if (!root.GetPanel()) root.SetPanel(before);
  }
  KeepHostedPanel(const KeepHostedPanel&) = delete;
  KeepHostedPanel& operator=(const KeepHostedPanel&) = delete;

 private:
  CVelMixer& root;
  palvo::PanelView* before = nullptr;
};

}  // namespace

CVelMixerCtrl::CVelMixerCtrl(palvo::ControlWindows& w) : windows(w) {
  palvo::JoinSharedRoot(this);
}

CVelMixerCtrl::~CVelMixerCtrl() {
  if (CVelMixer* root = palvo::SharedRoot()) {
    bool last = false;
    {
      std::lock_guard<palvo::MixerLock> guard(root->GetLock());
      last = root->GetRefCount() <= 1;
    }
    // The root goes with this control; hosted panels must not outlive it.
    if (last) palvo::CloseHostedPanels(root);
  }
  palvo::LeaveSharedRoot(this);
  application.Detach();
}

bool CVelMixerCtrl::OnInitialize(const palvo::Variant& bravikObject, std::int32_t* pStatus) {
  StoreStatus(pStatus, false);
  palvo::ObjectRef object = bravikObject.AsObject();
  if (!object) return true;
  CVelMixer* root = palvo::SharedRoot();
  if (!root) return true;
  const std::string name = root->GetName();
  application.Attach(std::move(object));

  // The host answers the canvas probe once it is ready for plug-ins; a host
  // that raises here is not, and the control stays unregistered.
  palvo::HostCanvas canvas;
  if (!application.ActiveCanvas(&canvas)) return true;
  canvas.Detach();

  if (!application.RegisterMenuItem(name, kMenuPath, kMenuHandler)) return false;
  {
    std::lock_guard<palvo::MixerLock> guard(root->GetLock());
    root->Persist(kPersistRegister, &application);
  }
  if (!application.RegisterObjectPropertyEditor(name + " Properties", kControlProgId,
                                                std::vector<std::string>{name}))
    return false;
  StoreStatus(pStatus, true);
  return true;
}

void CVelMixerCtrl::BravikEvent(const palvo::Variant& eventID) {
  const std::int32_t* id = eventID.AsInt32();
  CVelMixer* root = palvo::SharedRoot();
  if (!id || !root) return;
  palvo::HandleHostEvent(*root, *id, &application);
}

bool CVelMixerCtrl::OnVelMixer(const palvo::Variant& /*menuName*/) {
  return OpenPanelWindow() != PanelResult::HostFailed;
}

palvo::ObjectRef CVelMixerCtrl::CustomPrimitive(const std::string& /*pObjectName*/,
                                                const palvo::Variant& bravikObject,
                                                const palvo::Variant& primAccess) {
  palvo::ObjectRef app = bravikObject.AsObject();
  palvo::ObjectRef access = primAccess.AsObject();
  if (!app || !access) return nullptr;
  return palvo::CreateScenePrimitive(palvo::SharedRoot(), std::move(app), std::move(access));
}

bool CVelMixerCtrl::Execute(palvo::ObjectRef bravikObject, palvo::ObjectRef /*propertyObject*/) {
  // A value that is no object does not take the host the control has.
  if (bravikObject) application.Attach(std::move(bravikObject));
  return OpenPanelWindow() != PanelResult::HostFailed;
}

void CVelMixerCtrl::OnCommand(const std::string& command, std::int32_t* pStatus) {
  StoreStatus(pStatus, false);
  CVelMixer* root = palvo::SharedRoot();
  if (!root) return;
  std::lock_guard<palvo::MixerLock> guard(root->GetLock());
  if (palvo::EqualsIgnoringAsciiCase(command, kSwapCommand)) {
    if (!root->IsLinkOpen()) return;
    // The host learns that the swap was started, not how it went.
    root->Swap();
    StoreStatus(pStatus, true);
  } else if (palvo::EqualsIgnoringAsciiCase(command, kRenderCommand) ||
             palvo::EqualsIgnoringAsciiCase(command, kTransferCommand)) {
    root->SetRenderPending(true);
  }
}

void CVelMixerCtrl::OnRead(const std::string& tFileName, std::int32_t* pStatus) {
  CVelMixer* root = palvo::SharedRoot();
  bool ok = false;
  if (root) {
    std::lock_guard<palvo::MixerLock> guard(root->GetLock());
    ok = root->LoadSettings(tFileName);
  }
  StoreStatus(pStatus, ok);
}

void CVelMixerCtrl::OnRecord(const std::string& tFileName, std::int32_t* pStatus) {
  CVelMixer* root = palvo::SharedRoot();
  bool ok = false;
  if (root) {
    std::lock_guard<palvo::MixerLock> guard(root->GetLock());
    ok = root->SaveSettings(tFileName);
  }
  StoreStatus(pStatus, ok);
}

std::string CVelMixerCtrl::GetCaption() const {
  CVelMixer* root = palvo::SharedRoot();
  return (root ? root->GetName() : std::string()) + " Settings";
}

void CVelMixerCtrl::OnLeftButtonDown() {
  CVelMixer* root = palvo::SharedRoot();
  if (!root) return;
  KeepHostedPanel keep(*root);
  windows.RunPanelModal(palvo::kNoWindow, root);
}

bool CVelMixerCtrl::OpenPanel() { return OpenPanelWindow() == PanelResult::Opened; }

CVelMixerCtrl::PanelResult CVelMixerCtrl::OpenPanelWindow() {
  CVelMixer* root = palvo::SharedRoot();
  if (!root) return PanelResult::NotOpened;

  // The host window is sized to the panel's template, measured on a panel
  // made for the purpose and destroyed at once. It gets no host object, so
  // going it stores no frame position.
  palvo::WindowSize size;
  {
    KeepHostedPanel keep(*root);
    const palvo::WindowHandle probe = windows.CreatePanel(windows.MainWindow(), root, nullptr);
    if (probe == palvo::kNoWindow) return PanelResult::NotOpened;
    const bool measured = windows.GetClientSize(probe, &size);
    windows.DestroyPanel(probe);
    if (!measured) return PanelResult::NotOpened;
  }

  palvo::FramePoint position{palvo::kDefaultFrameLeft, palvo::kDefaultFrameTop};
  std::string name;
  {
    std::lock_guard<palvo::MixerLock> guard(root->GetLock());
    palvo::FramePoint stored;
    if (root->ReadFramePos(&stored)) position = stored;
    name = root->GetName();
  }
  const std::int32_t w = size.width;
  const std::int32_t h = size.height;
  if (!application.MDIFrame(name + " Control", position.x, position.y, w, h, w, h, w, h,
                            palvo::kPanelHostProgId))
    return PanelResult::HostFailed;

  CVelMixerMDI* host = CVelMixerMDI::Current();
  if (!host) return PanelResult::NotOpened;
  return host->AttachRoot(root) ? PanelResult::Opened : PanelResult::NotOpened;
}
