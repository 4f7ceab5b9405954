#include "remote/state_feed.h"

#include <exception>
#include <utility>

#include "statements/mixer_status.h"

namespace palvo {

StateFeed::StateFeed(CVelMixer& m, Sink s) : mixer(m), sink(std::move(s)) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  lastText = StatusJson(ReadMixerStatus(mixer));
  last = nlohmann::ordered_json::parse(lastText);
  mixer.AddObserver(this);
}

StateFeed::~StateFeed() { mixer.RemoveObserver(this); }

StateSnapshot StateFeed::Snapshot() {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  std::lock_guard<std::mutex> own(mutex);
  return {seq, lastText};
}

void StateFeed::MixerChanged() {
  // Called by the root with the mixer lock held: one call at a time, so the
  // numbers are handed out and the sink called in the order of the changes.
  // Nothing may leave here into the tree that called.
  try {
    std::string text = StatusJson(ReadMixerStatus(mixer));
    StateEvent event;
    {
      std::lock_guard<std::mutex> own(mutex);
      if (text == lastText) return;
      nlohmann::ordered_json now = nlohmann::ordered_json::parse(text);
      nlohmann::ordered_json patch = nlohmann::ordered_json::diff(last, now);
      if (patch.empty()) return;
      event.patch = patch.dump();
      last = std::move(now);
      lastText = std::move(text);
      event.seq = ++seq;
    }
    if (sink) sink(event);
  } catch (...) {
    // Out of memory, or a sink that failed: this change is skipped here (the
    // next event's patch carries it when the document was not taken).
  }
}

}  // namespace palvo
