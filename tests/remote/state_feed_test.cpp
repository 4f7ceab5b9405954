// The state feed: one event for each change, whatever caused it and on
// whatever thread, none when nothing changed, numbered in order, and patches
// that take a client's copy of the state exactly to the mixer's.
#include "remote/state_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panel/panel_commands.h"
#include "statements/mixer_status.h"
#include "tests/remote/remote_fixture.h"

namespace palvo::test {
namespace {

using nlohmann::json;

class StateFeedTest : public ::testing::Test, public RemoteFixture {
 protected:
  // `document` after each event's patch, in order; the events must number on
  // from `seq`.
  static json Apply(json document, const std::vector<StateEvent>& events, std::uint64_t seq) {
    for (const StateEvent& event : events) {
      EXPECT_EQ(event.seq, ++seq);
      const json patch = json::parse(event.patch);
      EXPECT_TRUE(patch.is_array());
      EXPECT_FALSE(patch.empty());
      document = document.patch(patch);
    }
    return document;
  }

  // Runs `change` and returns its events, after checking that they take the
  // state before it exactly to the state after it.
  std::vector<StateEvent> Change(const std::function<void()>& change) {
    log.Take();
    const StateSnapshot before = feed->Snapshot();
    change();
    const std::vector<StateEvent> events = log.Take();
    const StateSnapshot after = feed->Snapshot();
    EXPECT_EQ(after.seq, before.seq + events.size());
    EXPECT_EQ(Apply(Parse(before.document), events, before.seq), Parse(after.document));
    // The snapshot is the status statement's own document.
    std::lock_guard<MixerLock> guard(mixer->GetLock());
    EXPECT_EQ(after.document, StatusJson(ReadMixerStatus(*mixer)));
    return events;
  }

  // The value `event` replaces at `path`, or null when it does not touch it.
  static json ValueAt(const StateEvent& event, const std::string& path) {
    for (const json& op : json::parse(event.patch))
      if (op.at("path") == path) return op.value("value", json());
    return json();
  }

  PanelCommands Panel() { return PanelCommands(*mixer); }
};

// Each change, from each of the mixer's sources, is one event carrying what
// changed.
TEST_F(StateFeedTest, EachChangeIsOneEventWhateverMadeIt) {
  const std::filesystem::path settings = registry.Directory() / "start.set";
  ASSERT_TRUE(mixer->SaveSettings(settings.string()));
  struct Case {
    const char* source;
    std::function<void()> change;
    const char* path;
    json value;
  };
  const Case cases[] = {
      {"a remote statement", [&] { remote->Run("level 1 2 50"); }, "/outputs/0/layers/1/level",
       50},
      {"a remote setup statement", [&] { remote->Run("genlock analog"); }, "/sync/genlock",
       "analog"},
      {"a remote label", [&] { remote->Run("label 2 Cam two"); }, "/inputs/1/label", "Cam two"},
      {"a remote output label", [&] { remote->Run("output-label 1 Wall"); }, "/outputs/0/label",
       "Wall"},
      {"the panel's enable", [&] { Panel().SetOutputEnabled(2, false); }, "/outputs/1/enabled",
       false},
      {"the panel's effect", [&] { Panel().ChooseEffect(kEffectFade); }, "/transition/effect",
       "fade"},
      {"the panel's frame", [&] { Panel().SetFrame(10); }, "/transition/frame", 10},
      {"the panel's flag", [&] { Panel().SetOutputMixOnRead(false); }, "/transition/mixOnRead",
       false},
      {"the panel's play", [&] { Panel().Play(); }, "/transition/frame", 30},
      {"the panel's swap", [&] { Panel().Swap(); }, "/transition/frame", 0},
      {"a settings file loaded",
       [&] {
         std::lock_guard<MixerLock> guard(mixer->GetLock());
         ASSERT_TRUE(mixer->LoadSettings(settings.string()));
       },
       "/transition/effect", "cut"},
  };
  std::uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::vector<StateEvent> events = Change(c.change);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].seq, ++seq);
    EXPECT_EQ(ValueAt(events[0], c.path), c.value) << events[0].patch;
  }
  // The labels follow into the layers that carry the input.
  EXPECT_EQ(Document()["outputs"][1]["layers"][1]["label"], "Cam two");
}

TEST_F(StateFeedTest, NothingChangedIsNoEvent) {
  ASSERT_EQ(remote->Run("level 1 2 50").code, ReplyCode::Ok);
  log.Take();
  const std::function<void()> changes[] = {
      [&] { remote->Run("status"); },
      [&] { remote->Run("ping"); },
      [&] { remote->Run("level 1 2 50"); },
      [&] { remote->Run("help"); },
      [&] { remote->Run("regs read"); },
      [&] { remote->Run("lvl 1"); },
      [&] { remote->Run("frame 3"); },  // refused: Cut has no frames
      [&] { remote->Run("label 1 CH1"); },
      [&] { Panel().SetOutputEnabled(1, true); },
      [&] {
        std::lock_guard<MixerLock> guard(mixer->GetLock());
        mixer->RefreshPanel(false);
      },
  };
  for (const auto& change : changes) EXPECT_TRUE(Change(change).empty());
}

// The board going away is seen at the next write: the link closes with a
// communications error; the next write that finds it again reconnects.
TEST_F(StateFeedTest, TheBoardGoingAwayAndComingBackAreEvents) {
  EXPECT_EQ(Document()["link"], json::parse(R"({"open":true,"device":0,"state":"connected"})"));
  board.InjectFault({.kind = SimFault::Kind::Fail, .target = SimFault::Target::Write});
  std::vector<StateEvent> events = Change([&] {
    EXPECT_EQ(remote->Run("ping").code, ReplyCode::Refused);
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(ValueAt(events[0], "/link/state"), "communications error");
  EXPECT_EQ(Document()["link"],
            json::parse(R"({"open":false,"device":null,"state":"communications error"})"));

  // Unplugged: writes find no board, and the state stays what it was.
  board.SetPresentDevices({});
  EXPECT_TRUE(Change([&] { remote->Run("ping"); }).empty());

  board.SetPresentDevices({0});
  events = Change([&] { EXPECT_EQ(remote->Run("ping").code, ReplyCode::Ok); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(ValueAt(events[0], "/link/state"), "connected");
  EXPECT_EQ(Document()["link"], json::parse(R"({"open":true,"device":0,"state":"connected"})"));

  // Closed on purpose, it is not an error.
  events = Change([&] {
    std::lock_guard<MixerLock> guard(mixer->GetLock());
    mixer->link.CloseLink();
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(ValueAt(events[0], "/link/state"), "not connected");
}

// A scene effect fires on the watcher thread, which tells the root's
// observers there; when the board goes away under the firing, that thread's
// event says so.
TEST_F(StateFeedTest, AnEffectFiringDuringAPlayIsSeenOnTheWatcherThread) {
  struct Threads : MixerObserver {
    void MixerChanged() override { ids.push_back(std::this_thread::get_id()); }
    std::vector<std::thread::id> ids;  // written under the mixer lock
  } observer;
  ASSERT_EQ(remote->Run("effect fade").code, ReplyCode::Ok);
  std::string name;
  ASSERT_TRUE(scene->Add(5, &name));
  ASSERT_TRUE(scene->Read());
  mixer->AddObserver(&observer);
  const std::thread::id self = std::this_thread::get_id();

  board.ClearLog();
  std::vector<StateEvent> events = Change([&] { ASSERT_TRUE(scene->Play(0, 10, std::nullopt)); });
  {
    std::lock_guard<MixerLock> guard(mixer->GetLock());
    EXPECT_NE(std::find_if(observer.ids.begin(), observer.ids.end(),
                           [self](std::thread::id id) { return id != self; }),
              observer.ids.end());
  }
  // The effect (number 1, slots 3 and 4) ran on the board: its plays without a frame.
  const std::vector<std::string> sent = board.CommandTexts();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "\\MX\\P\\1\\3\\\\"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "\\MX\\P\\2\\4\\\\"), sent.end());

  // The board goes away just before the effect's frame.
  const auto lost = [&](std::int32_t frame) {
    if (frame == 4) board.InjectFault({.kind = SimFault::Kind::Fail, .target = SimFault::Target::Write});
  };
  log.Take();
  events = Change([&] { ASSERT_TRUE(scene->Play(0, 10, std::nullopt, lost)); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(ValueAt(events[0], "/link/state"), "communications error");
  const std::vector<std::thread::id> threads = log.Threads();
  EXPECT_NE(threads[threads.size() - events.size()], self);
  mixer->RemoveObserver(&observer);
}

// Changes from several threads at once: numbered without gaps in the order
// the sink receives them, and together they take the first state to the last.
TEST_F(StateFeedTest, ChangesFromSeveralThreadsArriveInOrder) {
  const StateSnapshot first = feed->Snapshot();
  ASSERT_EQ(remote->Run("effect dissolve").code, ReplyCode::Ok);
  constexpr int kRounds = 200;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) remote->Run("level 1 1 " + std::to_string(i % 101));
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) PanelCommands(*mixer).SetLevel(2, 3, i % 101);
  });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      std::lock_guard<MixerLock> guard(mixer->GetLock());
      mixer->GetInput(4)->SetLabel("Cam " + std::to_string(i));
    }
  });
  go = true;
  for (std::thread& t : threads) t.join();
  const std::vector<StateEvent> events = log.Events();
  ASSERT_GE(events.size(), static_cast<std::size_t>(kRounds));
  const StateSnapshot last = feed->Snapshot();
  EXPECT_EQ(last.seq, events.size());
  EXPECT_EQ(Apply(Parse(first.document), events, first.seq), Parse(last.document));
  EXPECT_EQ(Document()["inputs"][3]["label"], "Cam " + std::to_string(kRounds - 1));
}

// A feed that goes stops watching: the mixer's changes reach nobody.
TEST_F(StateFeedTest, AFeedThatIsGoneHearsNothing) {
  int calls = 0;
  {
    StateFeed second(*mixer, [&calls](const StateEvent&) { ++calls; });
    remote->Run("level 1 3 20");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(second.Snapshot().seq, 1u);
  }
  remote->Run("level 1 3 30");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(feed->Snapshot().seq, 2u);
}

}  // namespace
}  // namespace palvo::test
