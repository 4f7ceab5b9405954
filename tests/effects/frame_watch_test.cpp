// Frame-buffer watchers: which frames a watcher steps for the frames the host
// reports, how playout events start and stop it, the bounded cooperative stop
// (a thread abandoned in the host's wait touches nothing when it returns), and
// a watcher playing out while the host's thread previews and edits.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/primitive.h"
#include "model/host_events.h"
#include "panel/panel_commands.h"
#include "tests/effects/effects_fixture.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;

// An application object whose WaitForNextFrame calls block one by one until
// the test answers them, so that a test decides which thread gets what.
class GatedApplication : public LateBound {
 public:
  MemberId GetMemberId(std::string_view name) override {
    if (name == "ActiveFrameBuffer") return 1;
    if (name == "WaitForNextFrame") return 2;
    return kNoMember;
  }
  CallStatus Invoke(MemberId id, CallKind, std::span<const Variant>, Variant* result) override {
    if (id == 1) {
      if (result) *result = Variant(std::int32_t{0});
      return CallStatus::Ok;
    }
    std::unique_lock<std::mutex> guard(mutex);
    const std::size_t call = entered++;
    changed.notify_all();
    changed.wait(guard, [&] { return answers.count(call) != 0; });
    if (result) *result = Variant(answers[call]);
    ++returned;
    changed.notify_all();
    return CallStatus::Ok;
  }
  // Answers wait call `call` (0 = the first) with `frame`.
  void Answer(std::size_t call, std::int32_t frame) {
    std::lock_guard<std::mutex> guard(mutex);
    answers[call] = frame;
    changed.notify_all();
  }
  bool AwaitEntered(std::size_t count) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return entered >= count; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::size_t, std::int32_t> answers;
  std::size_t entered = 0;
  std::size_t returned = 0;
};

class FrameWatchTest : public EffectsTest {
 protected:
  // Effects on buffer `fb` at the given first frames, prepared and armed.
  std::vector<SceneEffect> ArmedEffects(const std::vector<std::int32_t>& inTimes,
                                        std::int32_t fb = 1) {
    std::vector<SceneEffect> effects;
    for (std::int32_t in : inTimes) {
      effects.push_back(AddEffect(in, fb));
      ArmForPlayout(effects.back());
    }
    return effects;
  }
  // The numbers of the effects whose runs reached the board, in order.
  std::vector<int> RunsSent() {
    std::vector<int> numbers;
    for (const std::string& text : Sent()) {
      // "\MX\P\1\<1 + 2n>\\" is output 1 of bank n running.
      if (text.rfind("\\MX\\P\\1\\", 0) != 0 || text.size() < 9) continue;
      const std::string rest = text.substr(8);
      const std::size_t end = rest.find('\\');
      if (end + 2 != rest.size()) continue;  // a frame field: a play, not a run
      numbers.push_back((std::stoi(rest.substr(0, end)) - 1) / 2);
    }
    return numbers;
  }
};

TEST_F(FrameWatchTest, StepsCatchUpSkippedFramesAndTakeBackwardFramesAlone) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> inTimes;  // effect n + 1 starts at inTimes[n]
    std::vector<std::int32_t> reported;
    std::vector<int> runs;  // effect numbers, in the order they ran
  } cases[] = {
      {"first frame 3", {0, 1, 2, 3, 4}, {3}, {1, 2, 3, 4}},
      {"10, 11, 14", {10, 11, 12, 13, 14, 15}, {10, 11, 14}, {1, 2, 3, 4, 5}},
      {"20 then 5", {2, 5, 12, 20}, {19, 20, 5}, {1, 2, 3, 4, 2}},
      {"ignored values", {0, 1, 2}, {-2, 0x10000000, 0x7FFFFFFF, 2}, {1, 2, 3}},
      {"same frame twice", {4}, {4, 4}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SceneEffect> effects = ArmedEffects(c.inTimes);
    app->SetActiveFrameBuffer(1);
    ASSERT_TRUE(mixer->StartFrameWatch(&appWrapper));
    for (std::int32_t n : c.reported) app->PushFrame(1, n);
    ASSERT_TRUE(app->AwaitWaitCalls(1, app->WaitCalls(1) + 0));
    ASSERT_TRUE(app->AwaitCaughtUp(1));
    EXPECT_EQ(RunsSent(), c.runs);
    // -1 ends the thread by itself; the stop then only collects it.
    app->EndFrames(1);
    CVelMixerFB* watcher = mixer->buffers.FindWatcher(1);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(Eventually([&] { return !watcher->IsRunning(); }));
    EXPECT_TRUE(watcher->HasThread());
    EXPECT_TRUE(mixer->StopFrameWatch(nullptr));
    EXPECT_FALSE(watcher->HasThread());
    app->StopPlayout(1);
    app->StartPlayout(1, false);
    board.ClearLog();
  }
}

TEST_F(FrameWatchTest, OnlyVisibleEffectsOfTheWatchedBufferAreStepped) {
  std::vector<SceneEffect> effects = ArmedEffects({2, 2, 2});
  effects[1].node->SetVisible(false);
  SceneEffect elsewhere = AddEffect(2, 3);
  ArmForPlayout(elsewhere);
  SceneEffect unprepared = AddEffect(2, 1);  // frame buffer -1: never stepped
  app->SetPlaying(1, true, false);
  board.ClearLog();

  app->SetActiveFrameBuffer(1);
  ASSERT_TRUE(mixer->StartFrameWatch(&appWrapper));
  app->PushFrame(1, 2);
  ASSERT_TRUE(app->AwaitCaughtUp(1));
  EXPECT_EQ(RunsSent(), (std::vector<int>{1, 3}));
  EXPECT_TRUE(box.Texts().empty()) << "an invisible node is skipped, not warned about";
  app->EndFrames(1);
}

TEST_F(FrameWatchTest, PlayoutEventsStartAndStopTheActiveBuffersWatcher) {
  SceneEffect e = AddEffect(0, 0);
  ArmForPlayout(e);
  ASSERT_TRUE(e.effect->TriggerAtFrame(0));  // the current effect
  board.ClearLog();

  // No watcher for the buffer yet: false, and the current effect is shown.
  EXPECT_FALSE(HandleHostEvent(*mixer, 9, &appWrapper));
  EXPECT_EQ(Sent(), (Texts{"\\MX\\P\\1\\3\\0\\\\", "\\MX\\P\\2\\4\\0\\\\"}));
  // A watcher that never ran a thread stops with true.
  ASSERT_TRUE(mixer->OnSceneRead(&appWrapper));
  EXPECT_TRUE(HandleHostEvent(*mixer, 13, nullptr));

  ASSERT_TRUE(HandleHostEvent(*mixer, 7, &appWrapper));
  CVelMixerFB* watcher = mixer->buffers.FindWatcher(0);
  ASSERT_TRUE(watcher && watcher->IsRunning());
  ASSERT_TRUE(app->AwaitWaitCalls(0, 1));
  // The host stops the buffer, then tells the plug-in.
  app->StopPlayout(0);
  EXPECT_TRUE(HandleHostEvent(*mixer, 24, nullptr));
  EXPECT_FALSE(watcher->HasThread());

  // Without any application object nothing starts.
  mixer.reset();
  MakeMixer();
  EXPECT_FALSE(HandleHostEvent(*mixer, 21, nullptr));
  EXPECT_FALSE(mixer->StopFrameWatch(nullptr));
  EXPECT_TRUE(mixer->buffers.empty());
}

TEST_F(FrameWatchTest, AHostWithoutAWorkingFrameWaitEndsTheThreadAtOnce) {
  std::vector<SceneEffect> effects = ArmedEffects({0}, 0);
  for (bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "WaitForNextFrame raises" : "no WaitForNextFrame");
    if (raise) {
      app->RestoreMember("WaitForNextFrame");
      app->RaiseError("WaitForNextFrame");
    } else {
      app->RemoveMember("WaitForNextFrame");
    }
    BravikApplication host;
    ASSERT_TRUE(host.Attach(app));
    ASSERT_TRUE(mixer->StartFrameWatch(&host));
    CVelMixerFB* watcher = mixer->buffers.FindWatcher(0);
    ASSERT_TRUE(Eventually([&] { return !watcher->IsRunning(); }));
    EXPECT_TRUE(mixer->StopFrameWatch(&host));
    EXPECT_TRUE(RunsSent().empty());
  }
}

TEST_F(FrameWatchTest, RestartAbandonsTheBlockedThreadWhichNeverStepsAgain) {
  std::vector<SceneEffect> effects = ArmedEffects({0}, 0);
  auto gated = std::make_shared<GatedApplication>();
  BravikApplication gatedApp;
  ASSERT_TRUE(gatedApp.Attach(gated));

  ASSERT_TRUE(mixer->StartFrameWatch(&gatedApp));
  ASSERT_TRUE(gated->AwaitEntered(1));  // thread A waits (call 0)
  const long withA = gated.use_count();
  ASSERT_TRUE(mixer->StartFrameWatch(nullptr));
  ASSERT_TRUE(gated->AwaitEntered(2));  // thread B waits (call 1)

  gated->Answer(0, 0);  // A's wait returns frame 0 after it was stopped
  ASSERT_TRUE(Eventually([&] { return gated.use_count() == withA; })) << "A ended";
  EXPECT_TRUE(RunsSent().empty()) << "the abandoned thread stepped";

  gated->Answer(1, 0);
  ASSERT_TRUE(gated->AwaitEntered(3));  // B handled frame 0 and waits again
  EXPECT_EQ(RunsSent(), (std::vector<int>{1}));

  // A bounded stop of a thread blocked in the host returns at once; the
  // thread is abandoned, outlives the root, and touches nothing when the
  // host finally answers.
  CVelMixerFB* watcher = mixer->buffers.FindWatcher(0);
  ASSERT_TRUE(watcher->Stop(0));
  EXPECT_FALSE(watcher->HasThread());
  const long abandoned = gated.use_count();
  mixer.reset();
  board.ClearLog();
  gated->Answer(2, 1);
  ASSERT_TRUE(Eventually([&] { return gated.use_count() < abandoned; }));
  EXPECT_TRUE(Sent().empty());
  gatedApp.Detach();
}

TEST_F(FrameWatchTest, NoRunAfterAStopThatCameWhileTheWarningWasUp) {
  std::vector<SceneEffect> effects = ArmedEffects({0});
  // Visible when the frame step asks, invisible when the run checks again.
  auto visibleCalls = std::make_shared<std::atomic<int>>(0);
  effects[0].node->SetMember("Visible", sim::SimObject::ReadOnly([visibleCalls](auto) {
                               return Variant(visibleCalls->fetch_add(1) % 2 == 0);
                             }));
  box.Hold();
  app->SetActiveFrameBuffer(1);
  const long before = app.use_count();  // the root keeps one more, the thread one
  ASSERT_TRUE(mixer->StartFrameWatch(&appWrapper));
  app->PushFrame(1, 0);
  ASSERT_TRUE(box.AwaitShown(1));
  // The tree is not locked while the operator has the warning in front of
  // them: the host's thread goes on, and stops the watcher.
  CVelMixerFB* watcher = mixer->buffers.FindWatcher(1);
  ASSERT_TRUE(watcher->Stop(0));
  box.Release();
  app->EndFrames(1);
  // The abandoned thread ends once the warning is dismissed; nothing runs.
  ASSERT_TRUE(Eventually([&] { return app.use_count() == before + 1; }));
  EXPECT_TRUE(RunsSent().empty());
}

TEST_F(FrameWatchTest, EffectReleasedByTheHostWhilePlayingNeverFiresAgain) {
  std::vector<SceneEffect> effects = ArmedEffects({5, 6});
  app->SetActiveFrameBuffer(1);
  ASSERT_TRUE(mixer->StartFrameWatch(&appWrapper));
  app->PushFrame(1, 2);
  ASSERT_TRUE(app->AwaitCaughtUp(1));
  effects[0].effect.reset();
  effects[0].node->SetInTime(5);
  app->PushFrame(1, 6);
  ASSERT_TRUE(app->AwaitCaughtUp(1));
  EXPECT_EQ(RunsSent(), (std::vector<int>{2}));
  app->EndFrames(1);
}

// The watcher plays a scene out while the host's thread previews it, edits
// the panel's transition and updates the timeline; under the thread
// sanitizer this must be free of data races, and every effect fires once.
TEST_F(FrameWatchTest, PlayoutWhileTheHostThreadPreviewsAndEdits) {
  scene->SetApplication(app);
  app->RegisterPrimitiveServer(kControlProgId, [this](ObjectRef a, ObjectRef access) {
    return ObjectRef(CreateScenePrimitive(mixer.get(), a, access));
  });
  PanelCommands panel(*mixer);
  ASSERT_TRUE(panel.ChooseEffect(kEffectFade));
  constexpr int kEffects = 6;
  for (int i = 0; i < kEffects; ++i) {
    scene->SetInsertFrame(10 + 20 * i);
    ASSERT_TRUE(mixer->TimelineAdd(&appWrapper));
  }
  app->StartPlayout(0, false);
  ASSERT_TRUE(scene->CallPrimitives("Enable", std::vector<Variant>{RenderStateVariant()}));
  board.ClearLog();
  ASSERT_TRUE(HandleHostEvent(*mixer, 7, &appWrapper));

  std::atomic<bool> playing{true};
  std::thread host([&] {
    int round = 0;
    while (playing.load()) {
      scene->Preview(3 + (round % 5));  // never a first frame
      panel.SetDuration(10 + round % 20);
      panel.SetLevel(1, 1, round % 100);
      scene->SetActiveObject(scene->FindNode("Palvo " + std::to_string(1 + round % kEffects)));
      mixer->TimelineUpdate(&appWrapper);
      ++round;
    }
  });
  for (int frame = 0; frame <= 10 + 20 * kEffects; ++frame) {
    app->ShowFrame(0, frame);
    ASSERT_TRUE(app->AwaitCaughtUp(0));
  }
  playing = false;
  host.join();
  app->StopPlayout(0);
  ASSERT_TRUE(HandleHostEvent(*mixer, 9, &appWrapper));

  std::map<int, int> fired;
  for (int n : RunsSent()) ++fired[n];
  for (int n = 1; n <= kEffects; ++n) EXPECT_EQ(fired[n], 1) << "effect " << n;
}

}  // namespace
}  // namespace palvo::test
