// A thread of its own that runs an empty message loop until it is told to
// quit: the thread each scene effect owns. On Windows it is a real thread with
// a message queue, ended by WM_QUIT; elsewhere a standard thread waiting for
// the quit request.
//
// - Start creates the thread; with `suspended` the loop does not run until
//   Resume. `onStart`, when given, runs first on the new thread (after its
//   queue exists).
// - Quit asks the loop to end and waits up to `timeoutMs` milliseconds
//   (kNoTimeLimit: without limit) for the thread to end; true when it ended.
//   Called on the thread itself it returns false at once and asks nothing.
//   A suspended thread is resumed so that it can end.
// - The destructor quits without limit. Start, Resume and Quit may be called
//   from any thread, but not concurrently with the destructor.
// - On Windows the thread is an apartment of its own (ThreadApartment
//   OwnThread, platform/thread_apartment.h) from its start to its end, and
//   Quit's waits serve the calls made on the waiting thread's apartment when
//   that thread is one of its own, as lock waits do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace palvo {

class MessageThread {
 public:
  static constexpr std::int32_t kNoTimeLimit = -1;

  MessageThread();
  ~MessageThread();
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  bool Start(bool suspended, std::function<void()> onStart = {});
  bool Resume();
  bool Quit(std::int32_t timeoutMs);
  bool IsRunning() const;
  bool IsCurrentThread() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

}  // namespace palvo
