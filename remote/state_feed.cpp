#include "remote/state_feed.h"

#include <exception>
#include <utility>

#include "statements/mixer_status.h"

namespace palvo {

StateFeed::StateFeed(CVelMixer& m, Sink s) : mixer(m), sink(std::move(s)) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  last = ReadMixerStatus(mixer);
  mixer.AddObserver(this);
}

StateFeed::~StateFeed() { mixer.RemoveObserver(this); }

StateSnapshot StateFeed::Snapshot() {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  std::lock_guard<std::mutex> own(mutex);
  return {seq, StatusJson(last)};
}

void StateFeed::MixerChanged() {
  // Called by the root with the mixer lock held: one call at a time, so the
  // numbers are handed out and the sink called in the order of the changes.
  // Nothing may leave here into the tree that called.
  try {
    MixerStatus now = ReadMixerStatus(mixer);
    StateEvent event;
    {
      std::lock_guard<std::mutex> own(mutex);
      if (now == last) return;
      event.patch = StatusPatch(last, now);
      last = std::move(now);
      // A value the document does not show (the label of a layer without an
      // input) changed alone.
      if (event.patch == "[]") return;
      event.seq = ++seq;
    }
    if (sink) sink(event);
  } catch (...) {
    // Out of memory, or a sink that failed: this change is skipped here (the
    // next event's patch carries it when the document was not taken).
  }
}

}  // namespace palvo
