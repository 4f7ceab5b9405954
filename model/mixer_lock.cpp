#include "model/mixer_lock.h"

#include <chrono>

namespace palvo {

namespace {

// How long a thread waits awake for its turn before it sleeps: longer than
// the tree's usual holds (an edit, a frame step), far shorter than a frame.
constexpr std::chrono::microseconds kAwakeWait{50};

}  // namespace

void MixerLock::Acquire(std::unique_lock<std::mutex>& guard, int levels) {
  const std::uint64_t ticket = nextTicket++;
  auto turn = [&] { return depth == 0 && serving == ticket; };
  if (!turn()) {
    ++waiters;
    const auto awakeUntil = std::chrono::steady_clock::now() + kAwakeWait;
    while (!turn() && std::chrono::steady_clock::now() < awakeUntil) {
      guard.unlock();
      std::this_thread::yield();
      guard.lock();
    }
    released.wait(guard, turn);
    --waiters;
  }
  holder = std::this_thread::get_id();
  depth = levels;
}

void MixerLock::Release() {
  depth = 0;
  holder = std::thread::id();
  ++serving;
  // Every sleeper looks; only the one whose turn it is goes on.
  released.notify_all();
}

void MixerLock::lock() {
  std::unique_lock<std::mutex> guard(mutex);
  if (depth > 0 && holder == std::this_thread::get_id()) {
    ++depth;
    return;
  }
  Acquire(guard, 1);
}

void MixerLock::unlock() {
  std::lock_guard<std::mutex> guard(mutex);
  if (depth == 0 || holder != std::this_thread::get_id()) return;
  if (depth == 1) {
    Release();
  } else {
    --depth;
  }
}

std::size_t MixerLock::Waiters() const {
  std::lock_guard<std::mutex> guard(mutex);
  return waiters;
}

MixerLock::Suspend::Suspend(MixerLock& l) : lock(l) {
  std::lock_guard<std::mutex> guard(lock.mutex);
  if (lock.depth == 0 || lock.holder != std::this_thread::get_id()) return;
  depth = lock.depth;
  lock.Release();
}

MixerLock::Suspend::~Suspend() {
  if (depth == 0) return;
  std::unique_lock<std::mutex> guard(lock.mutex);
  lock.Acquire(guard, depth);
}

}  // namespace palvo
