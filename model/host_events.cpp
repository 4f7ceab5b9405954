/*
 * Turns host event numbers into calls on the root mixer, taking the mixer lock here for the hold
 * and reload events.
 */
#include "model/host_events.h"

#include <mutex>

#include "model/mixer.h"

namespace palvo {

bool HandleHostEvent(CVelMixer& root, std::int32_t eventId, BravikApplication* app) {
  switch (eventId) {
    case 3:
    case 4: {
      std::lock_guard<MixerLock> guard(root.GetLock());
      root.SetActivateHold(eventId == 3);
      return true;
    }
    case 7:
    case 21:
      return root.StartFrameWatch(app);
    case 9:
    case 13:
    case 23:
    case 24:
      return root.StopFrameWatch(app);
    case 10: {
      std::lock_guard<MixerLock> guard(root.GetLock());
      // The load comes first so that the refresh follows the new values, both under one lock.
      root.Persist(kPersistLoad, nullptr);
      return root.RefreshPanel(false);
    }
    case 11:
      return root.OnSceneRead(app);
    default:
      return false;
  }
}

}  // namespace palvo
