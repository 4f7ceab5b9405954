// The one lock of the mixer tree. The host's thread, the frame-buffer watcher
// threads, the scene effects' automation members and the command-line front
// end all reach the same tree, link and root; each takes this lock around its
// entry into the tree.
//
// - It is recursive: an entry may call other entries on the same thread (the
//   host creating a scene effect from inside a Timeline Add, for example).
// - It is never held while blocking: code that waits for the operator (the
//   warning box), for another thread to end, or in the host's frame wait
//   lets go of every level it holds through Suspend and takes them back when
//   the Suspend goes.
// - It is handed over in the order threads asked for it: a thread that lets
//   go and asks again at once queues behind those already waiting, so that
//   the host's thread, busy with edit after edit, cannot keep a watcher
//   thread from its frame. A thread whose turn is near waits awake for a
//   moment before it sleeps, so that a hand-over after a short hold does not
//   cost a wake-up.
// - Roots keep it in a shared_ptr so that a watcher thread abandoned by a
//   bounded stop can still take it after the root has gone, see that it was
//   stopped, and end without touching anything else.
// - A thread that is an apartment of its own (the host's thread on Windows)
//   serves the calls other apartments make on its objects while it waits for
//   the lock (platform/thread_apartment.h): the watcher holding the lock may
//   be calling one of them. A call served there that enters the tree on the
//   same thread takes the lock in the waiting thread's turn and hands that
//   turn back when it lets go, instead of queueing behind its own thread.
//   Elsewhere the wait is a plain condition wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/thread_apartment.h"

namespace palvo {

class MixerLock {
 public:
  MixerLock() = default;
  MixerLock(const MixerLock&) = delete;
  MixerLock& operator=(const MixerLock&) = delete;

  void lock();
  void unlock();

  // Threads waiting for the lock now.
  std::size_t Waiters() const;

  // Releases every level the calling thread holds (none if it holds none)
  // and takes them all back when destroyed.
  class Suspend {
   public:
    explicit Suspend(MixerLock& lock);
    ~Suspend();
    Suspend(const Suspend&) = delete;
    Suspend& operator=(const Suspend&) = delete;

   private:
    MixerLock& lock;
    int depth = 0;
  };

 private:
  // Waits, with `guard` on `mutex`, for the calling thread's turn, then
  // takes the lock with `levels` levels.
  void Acquire(std::unique_lock<std::mutex>& guard, int levels);
  // Lets go of every level and hands the lock to the next in line.
  void Release();

  mutable std::mutex mutex;
  CallServingCondition released;
  std::thread::id holder;
  int depth = 0;
  // The holder took the lock in the turn of a wait of its own that is still
  // pending further up its stack; letting go gives that turn back.
  bool turnBorrowed = false;
  // Every acquisition (not a recursive one) draws the next ticket; the lock
  // belongs to the ticket `serving` once it is free.
  std::uint64_t nextTicket = 0;
  std::uint64_t serving = 0;
  std::size_t waiters = 0;
};

}  // namespace palvo
