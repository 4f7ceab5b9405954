// Threads and the platform's object model. On Windows the host's automation
// objects live in apartments: the host's own objects in its user-interface
// thread (a single-threaded apartment, which runs only calls dispatched to
// it), and the threads the core starts must join an apartment before they may
// hold or call such objects through proxies. On POSIX there is no such model:
// everything here does nothing, and waits are plain condition waits.
//
// - ThreadApartment: the calling thread joins the object model for the life
//   of the object (Windows: CoInitializeEx, undone by CoUninitialize when it
//   goes). Shared joins the process-wide multithreaded apartment (the
//   frame-buffer watchers); OwnThread makes the thread an apartment of its own,
//   which must run a message loop (the scene effects' threads). A thread that
//   already belongs to another kind of apartment stays where it is (Joined()
//   is then false and nothing is undone). Create and destroy it on the same
//   thread; everything the thread obtained from the object model must be
//   released before it goes.
//
// - A thread that is an apartment of its own must keep serving the calls
//   other apartments make on its objects while it waits: a watcher that holds
//   the mixer lock and calls a host object needs the host's thread to run
//   that call, even while the host's thread is itself waiting for the lock.
//   CallServingCondition is a condition variable whose waits do that on such
//   threads (Windows: they run only the calls queued for the thread's COM
//   apartment, no other window message, so that nothing but an incoming call
//   re-enters the waiting code). Every other thread waits on a plain
//   std::condition_variable, with no polling.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace palvo {

class ThreadApartment {
 public:
  enum class Kind { Shared, OwnThread };

  explicit ThreadApartment(Kind kind);
  ~ThreadApartment();
  ThreadApartment(const ThreadApartment&) = delete;
  ThreadApartment& operator=(const ThreadApartment&) = delete;

  // Whether this object made the thread join (and will undo it).
  bool Joined() const { return joined; }

 private:
  bool joined = false;
};

// Whether waits on the calling thread must serve incoming calls (Windows: the
// thread is a single-threaded apartment). Always false on POSIX.
bool CurrentThreadServesCalls();

// The calling thread's wake-up for waits that serve calls. Used by
// CallServingCondition; one per thread, created on first use.
class CallServingWake {
 public:
  static CallServingWake& ForCurrentThread();

  // Runs the calls queued for this thread's apartment, and those that arrive,
  // until Signal or the end of `timeout` (negative: no limit); callers then
  // check their condition again. May return early.
  void Wait(std::chrono::milliseconds timeout);
  // Wakes the thread's Wait (or its next one). Any thread may call it.
  void Signal();

  struct Impl;
  explicit CallServingWake(Impl* impl) : impl(impl) {}

 private:
  Impl* impl;
};

// A condition variable for a mutex, like std::condition_variable, whose waits
// serve incoming calls on the threads that must (CurrentThreadServesCalls).
// notify_all must be called with the mutex held, so that the list of
// call-serving waiters is read under it. The predicate is checked with the
// mutex held, as with std::condition_variable; calls served while waiting run
// with the mutex let go.
class CallServingCondition {
 public:
  void notify_all() {
    plain.notify_all();
    for (CallServingWake* w : serving) w->Signal();
  }

  template <typename Predicate>
  void wait(std::unique_lock<std::mutex>& guard, Predicate ready) {
    if (!CurrentThreadServesCalls()) {
      plain.wait(guard, ready);
      return;
    }
    Serve(guard, ready, nullptr);
  }

  // False when the predicate still does not hold at `deadline`.
  template <typename Predicate>
  bool wait_until(std::unique_lock<std::mutex>& guard,
                  std::chrono::steady_clock::time_point deadline, Predicate ready) {
    if (!CurrentThreadServesCalls()) return plain.wait_until(guard, deadline, ready);
    return Serve(guard, ready, &deadline);
  }

 private:
  template <typename Predicate>
  bool Serve(std::unique_lock<std::mutex>& guard, Predicate& ready,
             const std::chrono::steady_clock::time_point* deadline) {
    CallServingWake& wake = CallServingWake::ForCurrentThread();
    serving.push_back(&wake);
    bool result = true;
    while (!ready()) {
      std::chrono::milliseconds left(-1);
      if (deadline) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) {
          result = false;
          break;
        }
        left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
      }
      guard.unlock();
      wake.Wait(left);
      guard.lock();
    }
    // A call served above may have waited on this condition too (on the same
    // thread): only one entry goes.
    serving.erase(std::find(serving.begin(), serving.end(), &wake));
    return result;
  }

  std::condition_variable plain;
  std::vector<CallServingWake*> serving;
};

}  // namespace palvo
