#include "model/fb_watcher.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "host/bravik.h"
#include "model/mixer.h"
#include "model/mixer_lock.h"
#include "platform/thread_apartment.h"
#include "platform/thread_priority.h"

namespace {

thread_local const std::atomic<bool>* currentStepStop = nullptr;

}  // namespace

bool palvo::FrameStepStopped() { return currentStepStop && currentStepStop->load(); }

// What a watcher thread shares with its watcher and keeps after being
// abandoned.
struct CVelMixerFB::Run {
  std::atomic<bool> stopped{false};
  std::shared_ptr<palvo::MixerLock> mixerLock;
  std::mutex mutex;
  // Waited on by Stop; a host thread waiting there keeps serving the calls
  // this thread makes on its objects, so that the thread can end.
  palvo::CallServingCondition endedChanged;
  bool ended = false;
};

struct CVelMixerFB::WatcherThread {
  std::shared_ptr<Run> run;
  std::thread thread;
};

namespace {

// The frame loop of a watcher thread. `root` is touched only with the mixer
// lock held and the run not stopped; the root stops every watcher under that
// lock before it goes. Returns with the application object released.
void StepFrames(CVelMixerFB::Run* run, CVelMixer* root, palvo::BravikApplication& app,
                std::int32_t fb) {
  currentStepStop = &run->stopped;
  std::vector<std::shared_ptr<palvo::SceneEffect>> called;
  std::int32_t last = -1;
  for (;;) {
    std::int32_t n = -1;
    if (!app.WaitForNextFrame(fb, &n)) n = -1;
    if (n == -1 || run->stopped.load()) break;
    if (n < 0 || n >= CVelMixerFB::kFrameLimit) continue;
    // Frames the host skipped are stepped in order before n; a frame number
    // that went back is stepped by itself.
    std::int32_t k = n > last ? last + 1 : n;
    for (; k <= n; ++k) {
      {
        std::lock_guard<palvo::MixerLock> guard(*run->mixerLock);
        if (run->stopped.load()) break;
        root->primitives.StepFrame(fb, k, run->stopped, &called);
      }
      // Effects the host released meanwhile go here, without the lock held.
      called.clear();
    }
    if (run->stopped.load()) break;
    last = n;
  }
  currentStepStop = nullptr;
  called.clear();
  app.Detach();
}

// The watcher thread. It joins the multithreaded apartment for its run, so
// that it reaches the host's objects through proxies, and leaves it (with
// everything it obtained released) before it reports its end: a Stop waiting
// for that report may be the host's thread, which serves those releases.
void WatchFrames(std::shared_ptr<CVelMixerFB::Run> run, CVelMixer* root,
                 palvo::BravikApplication app, std::int32_t fb) {
  palvo::RaiseCurrentThreadPriority();
  {
    palvo::ThreadApartment apartment(palvo::ThreadApartment::Kind::Shared);
    StepFrames(run.get(), root, app, fb);
  }
  std::lock_guard<std::mutex> guard(run->mutex);
  run->ended = true;
  run->endedChanged.notify_all();
}

}  // namespace

CVelMixerFB::CVelMixerFB(std::int32_t fb) : frameBuffer(fb) {}

CVelMixerFB::~CVelMixerFB() { Stop(kStopTimeoutMs); }

bool CVelMixerFB::Prepare() {
  CVelMixer* mixer = GetMixer();
  if (!mixer) return false;
  return mixer->primitives.PrepareAll(frameBuffer);
}

bool CVelMixerFB::Start(const palvo::BravikApplication& app) {
  CVelMixer* mixer = GetMixer();
  if (!mixer || !app.IsAttached()) return false;
  std::shared_ptr<palvo::MixerLock> mixerLock = mixer->GetSharedLock();
  // The stop lock is always taken before the mixer lock.
  palvo::MixerLock::Suspend unlocked(*mixerLock);
  std::lock_guard<std::mutex> guard(lock);
  StopLocked(0);
  auto created = std::make_unique<WatcherThread>();
  created->run = std::make_shared<Run>();
  created->run->mixerLock = mixerLock;
  try {
    created->thread = std::thread(WatchFrames, created->run, mixer, app, frameBuffer);
  } catch (const std::system_error&) {
    return false;
  }
  thread = std::move(created);
  return true;
}

bool CVelMixerFB::Stop(std::int32_t timeoutMs) {
  std::shared_ptr<palvo::MixerLock> mixerLock;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (thread) mixerLock = thread->run->mixerLock;
  }
  if (!mixerLock) return true;
  palvo::MixerLock::Suspend unlocked(*mixerLock);
  std::lock_guard<std::mutex> guard(lock);
  return StopLocked(timeoutMs);
}

bool CVelMixerFB::StopLocked(std::int32_t timeoutMs) {
  if (!thread) return true;
  Run& run = *thread->run;
  {
    // Marked with the mixer lock held: a frame step in progress finishes
    // before the mark is set, and none starts after it.
    std::lock_guard<palvo::MixerLock> guard(*run.mixerLock);
    run.stopped = true;
  }
  bool ended = false;
  if (thread->thread.get_id() != std::this_thread::get_id()) {
    std::unique_lock<std::mutex> guard(run.mutex);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    ended = run.endedChanged.wait_until(guard, deadline, [&run] { return run.ended; });
  }
  if (ended)
    thread->thread.join();
  else
    thread->thread.detach();
  thread.reset();
  return true;
}

bool CVelMixerFB::HasThread() {
  std::lock_guard<std::mutex> guard(lock);
  return thread != nullptr;
}

bool CVelMixerFB::IsRunning() {
  std::lock_guard<std::mutex> guard(lock);
  if (!thread) return false;
  std::lock_guard<std::mutex> runGuard(thread->run->mutex);
  return !thread->run->ended;
}

CVelMixerFBMap::~CVelMixerFBMap() { DeleteAllWatchers(); }

CVelMixerFB* CVelMixerFBMap::GetWatcher(std::int32_t fb) {
  std::unique_ptr<CVelMixerFB>& entry = (*this)[fb];
  if (!entry) {
    entry = std::make_unique<CVelMixerFB>(fb);
    entry->SetParent(this);
  }
  return entry.get();
}

CVelMixerFB* CVelMixerFBMap::FindWatcher(std::int32_t fb) {
  auto it = find(fb);
  return it == end() ? nullptr : it->second.get();
}

void CVelMixerFBMap::DeleteAllWatchers() { clear(); }
