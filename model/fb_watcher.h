// Frame-buffer watchers: one per host frame buffer, each following its buffer
// while it plays. The watcher's thread waits in the host's WaitForNextFrame
// and hands every frame number to the scene effects of that buffer.
//
// Stopping is cooperative. Stop marks the running thread stopped (with the
// mixer lock held, so no frame step is half-way when it returns), then waits
// up to its bound for the thread to end, with the mixer lock let go. A thread
// still blocked in the host's wait when the bound passes is abandoned: it
// keeps only shared state (its stop mark, the mixer lock and its copy of the
// application object), and when the wait finally returns it sees the mark and
// ends without touching the tree. Frame steps take the mixer lock and check
// the mark first, so a restart never has two threads stepping one buffer.
//
// Apartments (platform/thread_apartment.h): a watcher thread joins the shared
// apartment for its run and reaches the host's objects through it; it
// releases them before it reports its end. Stop's wait serves the calls the
// thread makes on the waiting thread's objects when that thread is an
// apartment of its own (the host's), so a watcher blocked in a call to the
// host can still finish it and end within the bound.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "object/mixer_base.h"

namespace palvo {
class BravikApplication;
class MixerLock;
// True when the frame step running on the calling thread belongs to a watcher
// that has been stopped meanwhile (checked after anything that let go of the
// mixer lock inside a step). False outside frame steps.
bool FrameStepStopped();
}  // namespace palvo

class CVelMixerFB : public CVelMixerBase {
 public:
  static constexpr std::int32_t kStopTimeoutMs = 5000;
  // Frame numbers at or above this are ignored (as are negatives other than -1).
  static constexpr std::int32_t kFrameLimit = 0x10000000;

  explicit CVelMixerFB(std::int32_t frameBuffer);
  ~CVelMixerFB() override;

  // Readies the effects of this buffer (and of none) through the root's
  // effect map; false without a root mixer.
  bool Prepare() override;

  // Ends the previous thread at once (Stop(0)) and starts a new one that
  // uses `app` for its whole run. False without a root mixer, without an
  // attached application object, or when no thread could be created.
  bool Start(const palvo::BravikApplication& app);
  // Ends the thread as described above; true.
  bool Stop(std::int32_t timeoutMs);

  std::int32_t GetFrameBuffer() const { return frameBuffer; }
  // Whether a thread was started and has not been collected by Stop.
  bool HasThread();
  // Whether that thread is still running (not yet ended by itself).
  bool IsRunning();

  struct Run;
  struct WatcherThread;

 private:
  bool StopLocked(std::int32_t timeoutMs);

  std::int32_t frameBuffer;
  std::unique_ptr<WatcherThread> thread;
  std::mutex lock;
};

class CVelMixerFBMap : public std::map<std::int32_t, std::unique_ptr<CVelMixerFB>>,
                       public CVelMixerBase {
 public:
  CVelMixerFBMap() { name = "Buffers"; }
  ~CVelMixerFBMap() override;

  // The watcher of `fb`, created (no thread, parent the map) when missing.
  CVelMixerFB* GetWatcher(std::int32_t fb);
  // The watcher of `fb`, or null.
  CVelMixerFB* FindWatcher(std::int32_t fb);
  // Deletes every watcher (each stops its thread as its destructor does).
  virtual void DeleteAllWatchers();
};
