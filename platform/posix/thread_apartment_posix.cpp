// POSIX has no apartments: threads join nothing and no wait serves calls.
// The wake-up is still a working one (a flag under a condition variable) so
// that the interface behaves as documented wherever it is used.
#include <condition_variable>
#include <mutex>

#include "platform/thread_apartment.h"

namespace palvo {

ThreadApartment::ThreadApartment(Kind) {}

ThreadApartment::~ThreadApartment() = default;

bool CurrentThreadServesCalls() { return false; }

struct CallServingWake::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};

CallServingWake& CallServingWake::ForCurrentThread() {
  thread_local Impl impl;
  thread_local CallServingWake wake(&impl);
  return wake;
}

void CallServingWake::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(impl->mutex);
  auto signalled = [this] { return impl->signalled; };
  if (timeout.count() < 0)
    impl->changed.wait(guard, signalled);
  else
    impl->changed.wait_for(guard, timeout, signalled);
  impl->signalled = false;
}

void CallServingWake::Signal() {
  std::lock_guard<std::mutex> guard(impl->mutex);
  impl->signalled = true;
  impl->changed.notify_all();
}

}  // namespace palvo
