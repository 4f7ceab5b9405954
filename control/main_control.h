// The main plug-in control's behaviour: the control through which the host
// uses the mixer. The host creates it, initialises it with its application
// object and then calls it for its menu item, its events and commands, for
// reading and recording the mixer settings, and as the factory of scene
// effects. Every control shares the module's one mixer root
// (control/shared_root.h).
//
// The Windows control holds or derives from this class and forwards its
// automation members and window messages to it. Members that reach the host
// return false when the host raised an automation error inside the call; the
// Windows control then fails the host's call. A status out-parameter may be
// null; it receives 1 (TRUE) or 0 (FALSE).
//
// All members run on the thread that calls the control (the host's
// user-interface thread).
#pragma once

#include <cstdint>
#include <string>

#include "control/control_windows.h"
#include "host/bravik.h"
#include "object/mixer_base.h"
#include "platform/late_bound.h"

class CVelMixer;

class CVelMixerCtrl : public CVelMixerOwner {
 public:
  // Joins the shared root (creating it for the first control). `windows`
  // must outlive the control.
  explicit CVelMixerCtrl(palvo::ControlWindows& windows);
  // Leaves the shared root (the last control deletes it) and detaches the
  // application object.
  ~CVelMixerCtrl() override;
  CVelMixerCtrl(const CVelMixerCtrl&) = delete;
  CVelMixerCtrl& operator=(const CVelMixerCtrl&) = delete;

  // Registers the menu item, the root's object and properties and the
  // property editor with the host whose application object `bravikObject`
  // holds; the status becomes TRUE once all is registered. A value that is
  // not an object, or a host whose canvas probe fails, registers nothing
  // (status FALSE, not a host failure).
  bool OnInitialize(const palvo::Variant& bravikObject, std::int32_t* pStatus);
  // Acts on host events given as a long; other values are ignored.
  void BravikEvent(const palvo::Variant& eventID);
  bool OnVelMixer(const palvo::Variant& menuName);
  // A new scene effect, entered in the root's effect map, with the one
  // reference it starts with; null when either value does not hold an
  // object or the effect's thread cannot be started.
  palvo::ObjectRef CustomPrimitive(const std::string& pObjectName,
                                   const palvo::Variant& bravikObject,
                                   const palvo::Variant& primAccess);
  // Attaches `bravikObject` as the application object and opens the panel.
  // A null `bravikObject` keeps the application object attached before.
  bool Execute(palvo::ObjectRef bravikObject, palvo::ObjectRef propertyObject);
  void OnCommand(const std::string& command, std::int32_t* pStatus);
  void OnRead(const std::string& tFileName, std::int32_t* pStatus);
  void OnRecord(const std::string& tFileName, std::int32_t* pStatus);

  // The button's caption, set when its window is created.
  std::string GetCaption() const;
  // The left button was pressed on the control: the panel runs modally,
  // without owner and without host object. The caller then fires Click.
  void OnLeftButtonDown();

  // Opens the operator panel in a host MDI window (CVelMixerOwner).
  bool OpenPanel() override;

  enum class PanelResult { Opened, NotOpened, HostFailed };
  // OpenPanel with its outcome: NotOpened when the panel could not be made
  // (no root, the panel cannot be created, no panel-hosting control came).
  PanelResult OpenPanelWindow();

  const palvo::BravikApplication& GetApplication() const { return application; }

 private:
  palvo::ControlWindows& windows;
  palvo::BravikApplication application;
};

namespace palvo {

// Where OpenPanel asks for the host window when no position is stored.
inline constexpr std::int32_t kDefaultFrameLeft = 800;
inline constexpr std::int32_t kDefaultFrameTop = 100;
// The programmatic identifier of the panel-hosting control.
inline constexpr const char* kPanelHostProgId = "Orvane.Quorlet.PalvoMDI.1";

}  // namespace palvo
