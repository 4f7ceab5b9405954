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
// - Roots keep it in a shared_ptr so that a watcher thread abandoned by a
//   bounded stop can still take it after the root has gone, see that it was
//   stopped, and end without touching anything else.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace palvo {

class MixerLock {
 public:
  MixerLock() = default;
  MixerLock(const MixerLock&) = delete;
  MixerLock& operator=(const MixerLock&) = delete;

  void lock();
  void unlock();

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
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id holder;
  int depth = 0;
};

}  // namespace palvo
