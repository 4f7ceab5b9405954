// Host objects in the host's apartment. The test's main thread plays the
// host's user-interface thread: a single-threaded apartment whose objects
// refuse every call that arrives on another thread (RPC_E_WRONG_THREAD) and
// count every entry there, AddRef and Release included. Through the real
// model (a root on the simulated board, scene effects made by the Windows
// factory, playout events starting a watcher) the other threads must reach
// those objects through proxies only, the host's thread must keep serving
// them while it waits for the tree, and the objects' last releases must run
// at home.
#include <gtest/gtest.h>
#include <oaidl.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/win32/primitive_dispatch.h"
#include "host/bravik.h"
#include "model/fb_watcher.h"
#include "model/mixer_lock.h"
#include "platform/thread_apartment.h"
#include "platform/warning_box.h"
#include "platform/win32/dispatch_adapter.h"
#include "tests/link/mixer_rig.h"
#include "tests/platform/win32/dispatch/hand_dispatch.h"

namespace palvo::test {
namespace {

using namespace std::chrono_literals;
using win32::ComPtr;
using Names = HandDispatch::Names;
using Texts = std::vector<std::string>;

constexpr LONG kBuffer = 2;
constexpr LONG kInTime = 4;
// What the host's WaitForNextFrame answers while it has no frame to hand
// out: a number the watcher ignores before it asks again.
constexpr LONG kNoFrameYet = 0x10000000;
constexpr DISPID kEnable = 2;

Texts RunOf(int bank) {
  return {"\\MX\\P\\1\\" + std::to_string(1 + 2 * bank) + "\\\\",
          "\\MX\\P\\2\\" + std::to_string(2 + 2 * bank) + "\\\\"};
}

// Ends the process with a message when a test makes no progress within its
// bound, so that a deadlock fails the suite instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds bound)
      : thread([this, bound] {
          std::unique_lock<std::mutex> guard(mutex);
          if (changed.wait_for(guard, bound, [this] { return done; })) return;
          std::fprintf(stderr, "%s: still blocked after %lld s (deadlock)\n",
                       testing::UnitTest::GetInstance()->current_test_info()->name(),
                       static_cast<long long>(bound.count()));
          std::fflush(stderr);
          TerminateProcess(GetCurrentProcess(), 3);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      done = true;
    }
    changed.notify_all();
    thread.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread thread;
};

// A gate one thread waits at until another opens it; waits are bounded.
class Gate {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> guard(mutex);
    arrived = true;
    changed.notify_all();
    changed.wait_for(guard, 30s, [this] { return open; });
  }
  bool Arrived() {
    std::lock_guard<std::mutex> guard(mutex);
    return arrived;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(mutex);
    open = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool open = false;
};

// The host's message loop: dispatches every message of this thread until
// `done` holds; false after the bound.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  return true;
}

// Runs `body` on a new thread in the given apartment (or none) while this
// thread pumps, and waits for it.
void OnThread(const std::function<void()>& body,
              const ThreadApartment::Kind* kind = nullptr) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    if (kind) {
      ThreadApartment apartment(*kind);
      EXPECT_TRUE(apartment.Joined());
      body();
    } else {
      body();
    }
    finished = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
}

const ThreadApartment::Kind kShared = ThreadApartment::Kind::Shared;

class SilentWarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string&) override { ++shown; }
  std::atomic<int> shown{0};
};

class ApartmentTest : public testing::Test {
 protected:
  ApartmentTest() {
    previousBox = InstallWarningBox(&box);
    for (HandDispatch* object : {node.Get(), access.Get(), app.Get()})
      object->KeepToThisThread(log);
    AddSceneNodeMembers(node.Get(), kInTime);
    AddPrimAccessMembers(access.Get(), node.Get(), kBuffer);
    app->Add(L"FrameBufferPlaying", Returns([](VARIANT* v) {
               V_VT(v) = VT_BOOL;
               V_BOOL(v) = VARIANT_TRUE;
             }));
    app->Add(L"FrameBufferPlayingHw", Returns([](VARIANT* v) {
               V_VT(v) = VT_BOOL;
               V_BOOL(v) = VARIANT_FALSE;
             }));
    app->Add(L"ActiveFrameBuffer", ReturnsI4(kBuffer));
    app->Add(L"ActiveCanvas", Returns([](VARIANT*) {}));
    // The host hands out the frames the test queued, one per call, and says
    // "not yet" after a short pause while it has none.
    app->Add(L"WaitForNextFrame", [this](const DISPPARAMS&, VARIANT* result, EXCEPINFO*) {
      ++waitCalls;
      V_VT(result) = VT_I4;
      if (frames.empty()) {
        Sleep(1);
        V_I4(result) = kNoFrameYet;
      } else {
        V_I4(result) = frames.front();
        frames.pop_front();
      }
      return S_OK;
    });
    rig.board.onCommand = [this](const SimCommand&) {
      if (gateNextRun.exchange(false)) runGate.Arrive();
    };
  }

  ~ApartmentTest() override {
    application.Detach();
    rig.DestroyMixer();
    // Every binding has gone: the revokes queued for this thread run, and
    // the window that received them goes with the last.
    EXPECT_TRUE(PumpUntil([] { return win32::ApartmentBinding::HomeWindows() == 0; }, 5s));
    InstallWarningBox(previousBox);
  }

  // A scene effect made as the main control makes one, prepared from the
  // host's node and armed because the host plays its buffer.
  ComPtr<IDispatch> PreparedEffect() {
    ComPtr<IDispatch> effect = ComPtr<IDispatch>::Adopt(
        win32::CreateScenePrimitiveForHost(&rig.Mixer(), app.Get(), access.Get()));
    EXPECT_TRUE(effect);
    if (!effect) return effect;
    {
      std::lock_guard<MixerLock> guard(rig.Mixer().GetLock());
      EXPECT_TRUE(rig.Mixer().primitives.PrepareAll(kBuffer));
    }
    EXPECT_EQ(CallEnable(effect.Get(), true), S_OK);
    return effect;
  }

  // The effect's Enable with a render state (25 values) or with a long,
  // which it ignores after taking the tree's lock.
  static HRESULT CallEnable(IDispatch* effect, bool renderState) {
    win32::UniqueVariant arg;
    if (renderState) {
      V_VT(arg.Get()) = VT_ARRAY | VT_R8;
      V_ARRAY(arg.Get()) = SafeArrayCreateVector(VT_R8, 0, 25);
    } else {
      V_VT(arg.Get()) = VT_I4;
      V_I4(arg.Get()) = 0;
    }
    DISPPARAMS params{arg.Get(), nullptr, 1, 0};
    return effect->Invoke(kEnable, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          nullptr, nullptr, nullptr);
  }

  bool StartWatch() {
    if (!application.Attach(win32::WrapDispatch(app.Get()))) return false;
    return rig.Mixer().StartFrameWatch(&application);
  }

  CVelMixerFB* Watcher() { return rig.Mixer().buffers.FindWatcher(kBuffer); }

  // The host's thread for the whole test (declared first: it goes last).
  ThreadApartment apartment{ThreadApartment::Kind::OwnThread};
  std::shared_ptr<HandDispatch::ThreadLog> log = std::make_shared<HandDispatch::ThreadLog>();
  MixerRig rig;
  SilentWarningBox box;
  WarningBox* previousBox = nullptr;
  ComPtr<HandDispatch> node = HandDispatch::Create(Names::GetIDsOfNames);
  ComPtr<HandDispatch> access = HandDispatch::Create(Names::GetIDsOfNames);
  ComPtr<HandDispatch> app = HandDispatch::Create(Names::GetIDsOfNames);
  BravikApplication application;
  std::deque<LONG> frames;
  int waitCalls = 0;
  std::atomic<bool> gateNextRun{false};
  Gate runGate;
};

TEST_F(ApartmentTest, TheHostThreadIsASingleThreadedApartment) {
  ASSERT_TRUE(apartment.Joined());
  EXPECT_TRUE(CurrentThreadServesCalls());
  bool watcherServes = true;
  OnThread([&] { watcherServes = CurrentThreadServesCalls(); }, &kShared);
  EXPECT_FALSE(watcherServes);
}

// A watcher started by playout waits for frames and asks the effect's node
// through proxies while the host's thread runs its message loop; the
// transition fires at the node's first frame, and a stop ends the thread
// within the bound although it was blocked in a call to the host.
TEST_F(ApartmentTest, AWatcherReachesTheHostOnlyThroughProxies) {
  Watchdog watchdog(60s);
  ComPtr<IDispatch> effect = PreparedEffect();
  rig.board.ClearLog();
  const std::size_t nodeCalls = node->Calls().size();
  ASSERT_TRUE(StartWatch());
  frames = {kInTime};
  ASSERT_TRUE(PumpUntil([&] { return rig.Accepted().size() >= 2; }));
  EXPECT_EQ(rig.Accepted(), RunOf(1));
  // Every frame from 0 asked the node whether it is visible (on its thread:
  // it refuses any other), and the run asked once more.
  EXPECT_GE(node->Calls().size() - nodeCalls, std::size_t(kInTime + 2));
  ASSERT_TRUE(PumpUntil([&] { return waitCalls > 2; }));

  // The stop waits while the watcher is inside WaitForNextFrame on this
  // thread: the wait serves that call, and the thread ends in time.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rig.Mixer().StopFrameWatch(&application));
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(spent, std::chrono::milliseconds(CVelMixerFB::kStopTimeoutMs / 2));
  EXPECT_FALSE(Watcher()->HasThread());
  EXPECT_EQ(log->wrongThread.load(), 0);
  EXPECT_EQ(box.shown.load(), 0);
}

// The host's thread enters the tree (a scene effect's member takes the
// mixer lock) while the watcher holds the lock in a frame step and calls the
// host: the lock wait serves those calls, so both finish, in lock order.
TEST_F(ApartmentTest, TheHostEntersTheTreeWhileTheWatcherHoldsItAndCallsTheHost) {
  Watchdog watchdog(60s);
  ComPtr<IDispatch> first = PreparedEffect();
  ComPtr<IDispatch> second = PreparedEffect();
  rig.board.ClearLog();
  ASSERT_TRUE(StartWatch());
  // The first effect's run stops the watcher, lock held, until the host's
  // thread waits for the lock; after the run the watcher asks the host about
  // the second effect's node.
  gateNextRun = true;
  frames = {kInTime};
  ASSERT_TRUE(PumpUntil([&] { return runGate.Arrived(); }));
  std::thread opener([&] {
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (rig.Mixer().GetLock().Waiters() == 0 && std::chrono::steady_clock::now() < bound)
      std::this_thread::yield();
    runGate.Open();
  });
  const std::size_t nodeCalls = node->Calls().size();
  EXPECT_EQ(CallEnable(second.Get(), false), S_OK);
  opener.join();
  // The call got the lock after the watcher's whole frame step.
  Texts runs = RunOf(1);
  for (const std::string& text : RunOf(2)) runs.push_back(text);
  EXPECT_EQ(rig.Accepted(), runs);
  EXPECT_GT(node->Calls().size(), nodeCalls) << "the watcher asked the host meanwhile";
  EXPECT_TRUE(rig.Mixer().StopFrameWatch(&application));
  EXPECT_EQ(log->wrongThread.load(), 0);
}

// The host releases a scene effect while the watcher still holds it for a
// frame step: the effect goes on the watcher's thread, and its host objects'
// last releases still run at home, once the host's loop runs again.
TEST_F(ApartmentTest, AnEffectDestroyedOnTheWatcherReleasesTheHostAtHome) {
  Watchdog watchdog(60s);
  ComPtr<IDispatch> effect = PreparedEffect();
  ASSERT_TRUE(StartWatch());
  gateNextRun = true;
  frames = {kInTime};
  ASSERT_TRUE(PumpUntil([&] { return runGate.Arrived(); }));
  // Only the effect holds the access object now; the host lets go of it.
  access.Reset();
  effect.Reset();
  EXPECT_EQ(log->destroyedAtHome.load(), 0) << "the watcher still holds the effect";
  runGate.Open();
  // The effect leaves the map on the watcher's thread, after it let go of
  // the host's objects.
  auto effectGone = [&] {
    std::lock_guard<MixerLock> guard(rig.Mixer().GetLock());
    return rig.Mixer().primitives.empty();
  };
  ASSERT_TRUE(PumpUntil([&] { return log->destroyedAtHome.load() == 1 && effectGone(); }));
  EXPECT_TRUE(rig.Mixer().StopFrameWatch(&application));
  EXPECT_EQ(log->destroyedElsewhere.load(), 0);
  EXPECT_EQ(log->wrongThread.load(), 0);
}

// A wrapper of a host object used on other threads: with COM a proxy (never
// the host's own pointer) that works; without COM nothing, and the calls
// fail as automation errors. A wrapper made on a thread without COM serves
// that thread only.
TEST_F(ApartmentTest, NoThreadEverGetsAnotherApartmentsPointer) {
  ObjectRef object = win32::WrapDispatch(app.Get());
  auto* wrapped = dynamic_cast<win32::DispatchObject*>(object.get());
  ASSERT_NE(wrapped, nullptr);
  EXPECT_TRUE(wrapped->Binding().IsGlobal());
  EXPECT_EQ(wrapped->DispatchForCurrentThread().Get(), static_cast<IDispatch*>(app.Get()));
  const MemberId id = object->GetMemberId("ActiveFrameBuffer");
  ASSERT_NE(id, kNoMember);

  struct Seen {
    bool reached = false;
    bool samePointer = true;
    MemberId id = kNoMember;
    CallStatus status = CallStatus::NoMember;
    Variant result;
    HRESULT asArgument = S_OK;
  };
  auto look = [&](Seen* seen) {
    ComPtr<IDispatch> here = wrapped->DispatchForCurrentThread();
    seen->reached = static_cast<bool>(here);
    seen->samePointer = here.Get() == static_cast<IDispatch*>(app.Get());
    here.Reset();
    seen->id = object->GetMemberId("ActiveFrameBuffer");
    seen->status = object->Invoke(id, CallKind::PropertyGet, {}, &seen->result);
    win32::UniqueVariant argument;
    seen->asArgument = win32::ToVariant(Variant(object), argument.Get());
  };
  Seen shared, none;
  OnThread([&] { look(&shared); }, &kShared);
  OnThread([&] { look(&none); });

  EXPECT_TRUE(shared.reached);
  EXPECT_FALSE(shared.samePointer);
  EXPECT_EQ(shared.id, id);
  EXPECT_EQ(shared.status, CallStatus::Ok);
  EXPECT_EQ(shared.result, Variant(std::int32_t{kBuffer}));
  EXPECT_EQ(shared.asArgument, S_OK);

  EXPECT_FALSE(none.reached);
  EXPECT_EQ(none.id, kNoMember);
  EXPECT_EQ(none.status, CallStatus::AutomationError);
  EXPECT_EQ(none.asArgument, RPC_E_WRONG_THREAD);

  // Made on a thread without COM: only that thread reaches it.
  ComPtr<HandDispatch> loose = HandDispatch::Create(Names::GetIDsOfNames);
  loose->Add(L"Value", ReturnsI4(7));
  ObjectRef direct;
  CallStatus onCreator = CallStatus::NoMember;
  MemberId looseId = kNoMember;
  OnThread([&] {
    direct = win32::WrapDispatch(loose.Get());
    looseId = direct->GetMemberId("Value");
    onCreator = direct->Invoke(looseId, CallKind::PropertyGet, {}, nullptr);
  });
  EXPECT_FALSE(dynamic_cast<win32::DispatchObject*>(direct.get())->Binding().IsGlobal());
  EXPECT_EQ(onCreator, CallStatus::Ok);
  EXPECT_EQ(direct->Invoke(looseId, CallKind::PropertyGet, {}, nullptr),
            CallStatus::AutomationError);
  EXPECT_EQ(loose->Calls().size(), 1u);

  // Made in the shared apartment (where a watcher receives host objects):
  // every thread of it reaches it, the host's thread does not.
  ObjectRef shared2;
  CallStatus onOtherSharedThread = CallStatus::NoMember;
  OnThread([&] { shared2 = win32::WrapDispatch(loose.Get()); }, &kShared);
  OnThread([&] { onOtherSharedThread = shared2->Invoke(looseId, CallKind::PropertyGet, {}, nullptr); },
           &kShared);
  EXPECT_EQ(onOtherSharedThread, CallStatus::Ok);
  EXPECT_EQ(shared2->Invoke(looseId, CallKind::PropertyGet, {}, nullptr),
            CallStatus::AutomationError);
  EXPECT_EQ(loose->Calls().size(), 2u);
  OnThread([&] { shared2.reset(); }, &kShared);
  EXPECT_EQ(log->wrongThread.load(), 0);
}

// The last reference to a wrapper dropped on another thread: the host
// object's last release waits for the host's loop and runs there.
TEST_F(ApartmentTest, TheLastReleaseOnAnotherThreadRunsAtHome) {
  ComPtr<HandDispatch> object = HandDispatch::Create(Names::GetIDsOfNames);
  object->KeepToThisThread(log);
  ObjectRef wrapper = win32::WrapDispatch(object.Get());
  object.Reset();
  for (const ThreadApartment::Kind* kind : {&kShared, static_cast<const ThreadApartment::Kind*>(nullptr)}) {
    SCOPED_TRACE(kind ? "a thread in the shared apartment" : "a thread without COM");
    ComPtr<HandDispatch> held = HandDispatch::Create(Names::GetIDsOfNames);
    held->KeepToThisThread(log);
    ObjectRef dropped = win32::WrapDispatch(held.Get());
    held.Reset();
    const int before = log->destroyedAtHome.load();
    std::thread([&] {
      std::unique_ptr<ThreadApartment> joined;
      if (kind) joined = std::make_unique<ThreadApartment>(*kind);
      dropped.reset();
    }).join();
    EXPECT_EQ(log->destroyedAtHome.load(), before) << "released before the host's loop ran";
    EXPECT_TRUE(PumpUntil([&] { return log->destroyedAtHome.load() == before + 1; }));
  }
  // Dropped at home: released at once, and the last binding of this thread
  // takes the window that received the revokes with it.
  EXPECT_EQ(win32::ApartmentBinding::HomeWindows(), 1);
  wrapper.reset();
  EXPECT_EQ(log->destroyedAtHome.load(), 3);
  EXPECT_EQ(win32::ApartmentBinding::HomeWindows(), 0);
  EXPECT_EQ(log->destroyedElsewhere.load(), 0);
  EXPECT_EQ(log->wrongThread.load(), 0);
}

// A call that reaches the host's thread while it waits for the mixer lock,
// and that itself enters the tree, takes the lock in the waiting thread's
// turn instead of queueing behind it, then hands the turn back.
TEST_F(ApartmentTest, ACallServedInALockWaitThatEntersTheTreeUsesTheWaitingTurn) {
  Watchdog watchdog(60s);
  MixerLock& lock = rig.Mixer().GetLock();
  std::vector<std::string> order;  // written with the lock held
  ComPtr<HandDispatch> entry = HandDispatch::Create(Names::GetIDsOfNames);
  entry->KeepToThisThread(log);
  entry->Add(L"Enter", [&](const DISPPARAMS&, VARIANT*, EXCEPINFO*) {
    std::lock_guard<MixerLock> guard(lock);
    order.push_back("served call");
    return S_OK;
  });
  ObjectRef wrapper = win32::WrapDispatch(entry.Get());
  const MemberId enter = wrapper->GetMemberId("Enter");

  Gate holderGate;
  std::thread holder([&] {
    std::lock_guard<MixerLock> guard(lock);
    order.push_back("holder");
    holderGate.Arrive();
  });
  ASSERT_TRUE(PumpUntil([&] { return holderGate.Arrived(); }));
  CallStatus served = CallStatus::NoMember;
  std::atomic<bool> callerDone{false};
  std::thread caller([&] {
    ThreadApartment joined(ThreadApartment::Kind::Shared);
    const auto bound = std::chrono::steady_clock::now() + 30s;
    while (lock.Waiters() < 1 && std::chrono::steady_clock::now() < bound)
      std::this_thread::yield();
    // Queued for the host's thread while it waits; once it waits inside that
    // call too, the holder lets go.
    std::thread release([&] {
      while (lock.Waiters() < 2 && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
      holderGate.Open();
    });
    served = wrapper->Invoke(enter, CallKind::Method, {}, nullptr);
    release.join();
    callerDone = true;
  });
  {
    std::lock_guard<MixerLock> guard(lock);
    order.push_back("host");
  }
  // The caller's proxy goes with a call to this thread as well.
  EXPECT_TRUE(PumpUntil([&] { return callerDone.load(); }));
  holder.join();
  caller.join();
  EXPECT_EQ(served, CallStatus::Ok);
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "served call", "host"}));
  EXPECT_EQ(lock.Waiters(), 0u);
  EXPECT_EQ(log->wrongThread.load(), 0);
}

}  // namespace
}  // namespace palvo::test
