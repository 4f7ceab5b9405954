// The one mixer root of the module, shared by every main control.
//
// The first control that joins creates the root on the module's device port
// and is its owner (the root opens the panel through it when a settings file
// is read); every later control adds a reference. A control that leaves
// releases its reference, and the last one deletes the root and the port.
// When the owner leaves while others stay, the owner link passes to the
// longest-standing control that stays, and so does the owner link of every
// scene effect the root numbered while it named the leaving control: neither
// the root nor an effect ever reaches a control that is gone. No control is
// kept alive for it.
//
// When the operator turned remote control on (control/module_remote.h), the
// root's server starts after the root's start-up and stops before the root
// is deleted.
//
// Threading: join and leave may come from any thread; the module state is
// guarded by a lock of its own, which is never held while the root runs its
// start-up or shut-down. There is one root at a time: a join while a root is
// being made waits for it and joins it, and a join while the last root goes
// waits until it has gone (its server stopped, its shut-down sent).
#pragma once

#include <functional>
#include <memory>

#include "platform/device_port.h"

class CVelMixer;
class CVelMixerOwner;

namespace palvo {

// Makes the device port of a new root; null gives a root without a board
// (its link stays closed).
using RootPortFactory = std::function<std::unique_ptr<DevicePort>()>;

// Replaces how the port of the next root is made; null restores the default:
// the board the command line would choose (the simulated board on POSIX, the
// driver on Windows unless PALVO_BOARD names another). A root that already
// exists keeps its port.
void SetRootPortFactory(RootPortFactory factory);

// `control` (not null) joins the root, creating it when none exists; the
// root. Joining twice with the same control adds no second reference.
CVelMixer* JoinSharedRoot(CVelMixerOwner* control);
// `control` leaves: its reference is released, the owner link moves on when
// it was the owner, and the root is deleted when no reference is left. Does
// nothing for a control that has not joined.
void LeaveSharedRoot(CVelMixerOwner* control);
// The root, or null while no control holds it.
CVelMixer* SharedRoot();

}  // namespace palvo
