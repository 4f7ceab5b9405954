// The mixer's state as remote clients see it, pushed, never polled: one JSON
// document (the `status --json` document), and after every change to it an
// event carrying only what changed, numbered in the order the changes
// happened, from whatever caused them (a remote statement, the operator
// panel, a scene effect firing on a watcher thread, a settings file loaded,
// the board going away).
//
// The feed watches the root (CVelMixer::AddObserver). The root calls it with
// the mixer lock held, on the thread that made the change; the feed reads the
// state there, compares it with the last one and hands a non-empty change to
// the sink. The sink must not block and must not write a socket: the server's
// sink queues the event and posts it to its I/O thread.
//
// Order: the sink is called with the mixer lock held (the feed's own mutex is
// let go first), so the calls of all threads reach it one at a time, in the
// order of their numbers. The sink must not take the mixer lock itself on
// another thread and wait for it (it would wait for its own caller), nor enter
// the mixer tree. A feed that cannot read or compare the state (out of
// memory) skips that change; the next event then carries it as well.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "model/mixer.h"

namespace palvo {

struct StateEvent {
  std::uint64_t seq = 0;  // 1, 2, 3, ... in the order of the changes
  // A JSON Patch (RFC 6902) array against the document of event seq - 1.
  std::string patch;
};

struct StateSnapshot {
  std::uint64_t seq = 0;  // the last event this document includes
  std::string document;   // the whole state, one JSON object on one line
};

class StateFeed : public MixerObserver {
 public:
  using Sink = std::function<void(const StateEvent&)>;

  // Starts watching `mixer`; reads the first document.
  StateFeed(CVelMixer& mixer, Sink sink);
  ~StateFeed() override;  // stops watching
  StateFeed(const StateFeed&) = delete;
  StateFeed& operator=(const StateFeed&) = delete;

  // The whole state and the number of the last event it includes, read
  // under the mixer lock: a client that takes it and then every event with
  // a larger number sees every change once.
  StateSnapshot Snapshot();

  // MixerObserver: the root changed something (lock held).
  void MixerChanged() override;

 private:
  CVelMixer& mixer;
  Sink sink;
  std::mutex mutex;
  std::uint64_t seq = 0;
  // The document of event `seq`: as the status statement prints it, and
  // parsed (its members in that order) for the comparison.
  std::string lastText;
  nlohmann::ordered_json last;
};

}  // namespace palvo
