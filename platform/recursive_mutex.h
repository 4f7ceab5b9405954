// A mutex the thread that holds it may lock again, built on std::mutex.
//
// libstdc++'s std::recursive_mutex never destroys its native mutex: it is
// set up by a static initializer and left to the thread library. MinGW-w64's
// thread library makes a recursive mutex's state on the heap at its first
// lock, so every std::recursive_mutex that was ever locked leaves 24 bytes
// behind when it goes (one per mixer root's link, one per destroy and create
// of the main control). std::mutex keeps no such state, and the owner and
// depth kept here are all the recursion needs.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace palvo {

class RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() {
    if (HeldHere()) {
      ++depth;
      return;
    }
    mutex.lock();
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth = 1;
  }

  bool try_lock() {
    if (HeldHere()) {
      ++depth;
      return true;
    }
    if (!mutex.try_lock()) return false;
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth = 1;
    return true;
  }

  // Only by the thread that holds it, once for each lock.
  void unlock() {
    if (--depth != 0) return;
    owner.store(std::thread::id(), std::memory_order_relaxed);
    mutex.unlock();
  }

  // Whether the calling thread holds it (at any depth). Only this thread
  // stores its own id, so seeing it means holding the lock; any other value
  // (another thread's, or none) means not holding it.
  bool HeldHere() const {
    return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};
  unsigned depth = 0;  // changed only by the holder
};

}  // namespace palvo
