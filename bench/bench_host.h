// The smallest host the trigger path needs: an application object whose frame
// wait blocks until the benchmark hands it the next frame, and scene nodes and
// primitive access objects that answer at once. Members the system may ask
// for but the benchmark does not need (canvas, properties, names) are not
// offered, so the wrappers yield their defaults.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "bench/trigger_clock.h"
#include "platform/late_bound.h"

namespace palvo::bench {

// Every frame buffer counts as playing out in software; `activeBuffer` is the
// host's active frame buffer.
class BenchApplication : public LateBound {
 public:
  BenchApplication(std::int32_t activeBuffer, TriggerClock* clock)
      : activeBuffer(activeBuffer), clock(clock) {}

  MemberId GetMemberId(std::string_view name) override {
    if (name == "ActiveFrameBuffer") return kActiveFrameBuffer;
    if (name == "FrameBufferPlaying") return kFrameBufferPlaying;
    if (name == "FrameBufferPlayingHw") return kFrameBufferPlayingHw;
    if (name == "WaitForNextFrame") return kWaitForNextFrame;
    return kNoMember;
  }

  CallStatus Invoke(MemberId id, CallKind, std::span<const Variant>, Variant* result) override {
    Variant value;
    switch (id) {
      case kActiveFrameBuffer:
        value = Variant(activeBuffer);
        break;
      case kFrameBufferPlaying:
        value = Variant(true);
        break;
      case kFrameBufferPlayingHw:
        value = Variant(false);
        break;
      case kWaitForNextFrame:
        value = Variant(WaitForNextFrame());
        break;
      default:
        return CallStatus::NoMember;
    }
    if (result) *result = std::move(value);
    return CallStatus::Ok;
  }

  // Queues `frame` for the frame wait and returns at once.
  void HandFrame(std::int32_t frame) {
    std::lock_guard<std::mutex> guard(mutex);
    pending.push_back(frame);
    ++handed;
    changed.notify_all();
  }

  // Waits until every frame handed so far has been taken and the watcher is
  // back in the frame wait, that is, until its frame steps are done. False
  // when that did not happen within `bound`.
  bool AwaitStepped(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, bound, [this] { return stepped == handed; });
  }

  // Every frame wait returns -1 (the buffer no longer plays) until Resume.
  void EndPlayout() {
    std::lock_guard<std::mutex> guard(mutex);
    ended = true;
    pending.clear();
    stepped = taken = handed;
    changed.notify_all();
  }
  void Resume() {
    std::lock_guard<std::mutex> guard(mutex);
    ended = false;
  }

 private:
  enum : MemberId {
    kActiveFrameBuffer = 1,
    kFrameBufferPlaying,
    kFrameBufferPlayingHw,
    kWaitForNextFrame,
  };

  std::int32_t WaitForNextFrame() {
    std::int32_t frame = -1;
    {
      std::unique_lock<std::mutex> guard(mutex);
      // Coming back into the wait means every frame taken before is stepped.
      stepped = taken;
      changed.notify_all();
      changed.wait(guard, [this] { return ended || !pending.empty(); });
      if (ended) return -1;
      frame = pending.front();
      pending.pop_front();
      ++taken;
    }
    clock->FrameHanded();
    return frame;
  }

  const std::int32_t activeBuffer;
  TriggerClock* const clock;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::int32_t> pending;
  std::uint64_t handed = 0;
  std::uint64_t taken = 0;
  std::uint64_t stepped = 0;
  bool ended = false;
};

// A visible scene node starting at `inTime`.
class BenchSceneNode : public LateBound {
 public:
  explicit BenchSceneNode(std::int32_t inTime) : inTime(inTime) {}

  MemberId GetMemberId(std::string_view name) override {
    if (name == "Visible") return kVisible;
    if (name == "InTime") return kInTime;
    return kNoMember;
  }

  CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant>,
                    Variant* result) override {
    if (kind == CallKind::PropertyPut) return CallStatus::AutomationError;
    Variant value;
    switch (id) {
      case kVisible:
        value = Variant(true);
        break;
      case kInTime:
        value = Variant(inTime);
        break;
      default:
        return CallStatus::NoMember;
    }
    if (result) *result = std::move(value);
    return CallStatus::Ok;
  }

 private:
  enum : MemberId { kVisible = 1, kInTime };

  const std::int32_t inTime;
};

// The access object of one scene effect: its node and its frame buffer.
class BenchPrimAccess : public LateBound {
 public:
  BenchPrimAccess(ObjectRef node, std::int32_t frameBuffer)
      : node(std::move(node)), frameBuffer(frameBuffer) {}

  MemberId GetMemberId(std::string_view name) override {
    if (name == "Node") return kNode;
    if (name == "FrameBuffer") return kFrameBuffer;
    return kNoMember;
  }

  CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant>,
                    Variant* result) override {
    if (kind == CallKind::PropertyPut) return CallStatus::AutomationError;
    Variant value;
    switch (id) {
      case kNode:
        value = Variant(node);
        break;
      case kFrameBuffer:
        value = Variant(frameBuffer);
        break;
      default:
        return CallStatus::NoMember;
    }
    if (result) *result = std::move(value);
    return CallStatus::Ok;
  }

 private:
  enum : MemberId { kNode = 1, kFrameBuffer };

  const ObjectRef node;
  const std::int32_t frameBuffer;
};

}  // namespace palvo::bench
