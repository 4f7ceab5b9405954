// The two ends of one trigger: the moment the host's frame wait handed a frame
// to the watcher thread, and the moment the first write after it from that
// thread reached the device port (writes of other threads, such as the
// host's own edits, are not the trigger's). Both are taken on the watcher
// thread; the thread that reads them must have synchronised with the watcher
// first (the benchmark host's frame gate does that: the watcher is back in its
// wait when a reading thread looks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace palvo::bench {

class TriggerClock {
 public:
  using Clock = std::chrono::steady_clock;

  TriggerClock() { text.reserve(kTextLimit); }

  // Forgets the last trigger.
  void Reset() {
    awaitingWrite.store(false);
    written.store(false);
  }

  // Called just before the frame wait returns.
  void FrameHanded() {
    frameNs.store(NowNs(), std::memory_order_relaxed);
    watcher.store(std::this_thread::get_id(), std::memory_order_relaxed);
    written.store(false, std::memory_order_relaxed);
    awaitingWrite.store(true, std::memory_order_release);
  }

  // Called by the port for every write; only the first after FrameHanded
  // on the thread that took the frame counts. Its text is kept (up to kTextLimit bytes) after the timestamp is
  // taken, so that the copy is not part of the measured time.
  void WriteArrived(const std::uint8_t* data, std::uint32_t length) {
    if (!awaitingWrite.load(std::memory_order_acquire)) return;
    if (std::this_thread::get_id() != watcher.load(std::memory_order_relaxed)) return;
    if (!awaitingWrite.exchange(false)) return;
    writeNs.store(NowNs(), std::memory_order_relaxed);
    text.assign(reinterpret_cast<const char*>(data), length < kTextLimit ? length : kTextLimit);
    written.store(true, std::memory_order_release);
  }

  // Whether a write followed the last handed frame.
  bool HasWrite() const { return written.load(std::memory_order_acquire); }
  // From the frame being handed to the first write, in nanoseconds.
  std::int64_t LatencyNs() const { return writeNs.load() - frameNs.load(); }
  const std::string& FirstWriteText() const { return text; }

 private:
  static constexpr std::uint32_t kTextLimit = 64;

  static std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
  }

  std::atomic<bool> awaitingWrite{false};
  std::atomic<bool> written{false};
  std::atomic<std::int64_t> frameNs{0};
  std::atomic<std::int64_t> writeNs{0};
  // The thread that took the last frame.
  std::atomic<std::thread::id> watcher{};
  std::string text;
};

}  // namespace palvo::bench
