// The host's events as the mixer handles them: what the main control does
// with each event number it receives, in the portable core so that any front
// end standing in for the control does the same.
//
//   3 / 4            hold / release scene effects' activation
//   7, 21            start the watcher of the active frame buffer
//   9, 13, 23, 24    stop it and show the current scene effect again
//   10               reload the setup from the registry, refresh an open panel
//   11               a scene was read: ready the active buffer's effects
//
// Other numbers do nothing. Returns what the root's operation returned (true
// for events without a result, false for unknown ones).
#pragma once

#include <cstdint>

class CVelMixer;

namespace palvo {

class BravikApplication;

bool HandleHostEvent(CVelMixer& root, std::int32_t eventId, BravikApplication* app);

}  // namespace palvo
