#include "model/mixer_lock.h"

namespace palvo {

void MixerLock::lock() {
  std::unique_lock<std::mutex> guard(mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (depth > 0 && holder == self) {
    ++depth;
    return;
  }
  released.wait(guard, [this] { return depth == 0; });
  holder = self;
  depth = 1;
}

void MixerLock::unlock() {
  std::lock_guard<std::mutex> guard(mutex);
  if (depth == 0 || holder != std::this_thread::get_id()) return;
  if (--depth == 0) {
    holder = std::thread::id();
    released.notify_one();
  }
}

MixerLock::Suspend::Suspend(MixerLock& l) : lock(l) {
  std::lock_guard<std::mutex> guard(lock.mutex);
  if (lock.depth == 0 || lock.holder != std::this_thread::get_id()) return;
  depth = lock.depth;
  lock.depth = 0;
  lock.holder = std::thread::id();
  lock.released.notify_one();
}

MixerLock::Suspend::~Suspend() {
  if (depth == 0) return;
  std::unique_lock<std::mutex> guard(lock.mutex);
  lock.released.wait(guard, [this] { return lock.depth == 0; });
  lock.holder = std::this_thread::get_id();
  lock.depth = depth;
}

}  // namespace palvo
