/*
 * Runs one thread that waits to be resumed, calls a start function and then idles until told to
 * quit. One mutex guards the flags and the thread id, and one condition variable serves both the
 * worker and the callers waiting in Quit, so each waiter tests its own flag. Start succeeds once
 * per object, and the destructor quits without a time limit before it joins.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/message_thread.h"

namespace palvo {

struct MessageThread::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  std::thread::id id;
  bool started = false;
  bool resumed = false;
  bool quit = false;
  bool finished = false;

  void Run(std::function<void()> onStart) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return resumed; });
    }
    // Called without the mutex, so that the start function can use the methods that lock it.
    if (onStart) onStart();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return quit; });
    finished = true;
    changed.notify_all();
  }
};

MessageThread::MessageThread() : impl(std::make_unique<Impl>()) {}

MessageThread::~MessageThread() {
  Quit(kNoTimeLimit);
  if (impl->thread.joinable()) impl->thread.join();
}

bool MessageThread::Start(bool suspended, std::function<void()> onStart) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->started) return false;
  impl->started = true;
  impl->resumed = !suspended;
  impl->thread = std::thread([this, onStart = std::move(onStart)]() mutable {
    impl->Run(std::move(onStart));
  });
  // Still under the lock that Run takes first, so the id is set before the start function can ask
  // IsCurrentThread.
  impl->id = impl->thread.get_id();
  return true;
}

bool MessageThread::Resume() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (!impl->started || impl->finished) return false;
  impl->resumed = true;
  impl->changed.notify_all();
  return true;
}

bool MessageThread::Quit(std::int32_t timeoutMs) {
  // The thread would wait forever for its own end. The check locks the mutex itself, so it has to
  // come before the lock below.
  if (IsCurrentThread()) return false;
  std::unique_lock<std::mutex> lock(impl->mutex);
  if (!impl->started) return true;
  impl->quit = true;
  // Lets a thread that is still suspended past its first wait; its start function then runs even
  // though quit is already set.
  impl->resumed = true;
  impl->changed.notify_all();
  auto done = [this] { return impl->finished; };
  if (timeoutMs < 0)
    impl->changed.wait(lock, done);
  else if (!impl->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
    return false;
  // The thread object is joined by the destructor only, so that quits from
  // several threads never join it twice.
  return true;
}

bool MessageThread::IsRunning() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->started && !impl->finished;
}

bool MessageThread::IsCurrentThread() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->started && std::this_thread::get_id() == impl->id;
}

}  // namespace palvo
