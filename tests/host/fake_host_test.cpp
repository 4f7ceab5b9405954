/*
 * Drives the fake host objects through the wrappers and through raw Invoke calls, and checks both
 * the answers and what the fakes record about the calls. A fake is created with make_shared and
 * attached to a wrapper before the wrapper is used. The frame tests run a watcher thread that
 * blocks in WaitForNextFrame while the test thread pushes frames, using AwaitWaitCalls to learn
 * when the watcher has really started waiting. The last test covers the temporary directory
 * helper.
 */
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "host/bravik.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {
namespace {

// Collects the frames WaitForNextFrame hands out until it returns -1.
std::vector<std::int32_t> CollectFrames(BravikApplication app, std::int32_t buffer) {
  // A failed call ends the loop just as -1 does, so a watcher thread cannot spin on an error and
  // the later join returns.
  std::vector<std::int32_t> frames;
  for (;;) {
    std::int32_t frame = -1;
    if (!app.WaitForNextFrame(buffer, &frame) || frame == -1) return frames;
    frames.push_back(frame);
  }
}

TEST(FakeApplicationTest, WaitForNextFrameHandsOutPushedFramesInOrder) {
  auto app = std::make_shared<FakeApplication>();
  BravikApplication wrapper;
  wrapper.Attach(app);

  std::vector<std::int32_t> frames;
  // The thread writes frames by reference, so the test may read it only after join.
  std::thread watcher([&] { frames = CollectFrames(wrapper, 2); });

  ASSERT_TRUE(app->AwaitWaitCalls(2, 1));  // blocked with nothing queued
  app->PushFrame(2, 3);
  ASSERT_TRUE(app->AwaitWaitCalls(2, 2));  // frame 3 handled, waiting again
  app->PushFrame(1, 99);                   // another buffer's frame wakes no one here
  app->PushFrame(2, 4);
  app->PushFrame(2, 5);
  // The end is queued behind 4 and 5, so the watcher still receives both before its -1.
  app->EndFrames(2);
  watcher.join();

  EXPECT_EQ(frames, (std::vector<std::int32_t>{3, 4, 5}));
  // Three calls returned 3, 4 and 5, and a fourth returned the -1 that ended the loop.
  EXPECT_EQ(app->WaitCalls(2), 4u);
  EXPECT_EQ(app->WaitCalls(1), 0u);
  // Buffer 1 still holds its frame.
  std::int32_t frame = 0;
  EXPECT_TRUE(wrapper.WaitForNextFrame(1, &frame));
  EXPECT_EQ(frame, 99);
}

TEST(FakeApplicationTest, ReleaseWaitersEndsBlockedAndLaterWaits) {
  auto app = std::make_shared<FakeApplication>();
  BravikApplication wrapper;
  wrapper.Attach(app);
  // The 42 is there to be overwritten: an empty vector afterwards proves that the watcher finished
  // and stored its own result.
  std::vector<std::int32_t> frames{42};
  std::thread watcher([&] { frames = CollectFrames(wrapper, 0); });
  ASSERT_TRUE(app->AwaitWaitCalls(0, 1));
  app->ReleaseWaiters();
  watcher.join();
  EXPECT_TRUE(frames.empty());

  // Release is lasting. The queued 7 is not handed out, and the call succeeds with -1 instead of
  // blocking.
  app->PushFrame(0, 7);
  std::int32_t frame = 0;
  EXPECT_TRUE(wrapper.WaitForNextFrame(0, &frame));
  EXPECT_EQ(frame, -1);
}

TEST(FakeObjectTest, ChecksCallKindArgumentCountAndTypes) {
  auto node = std::make_shared<FakeSceneNode>();
  auto app = std::make_shared<FakeApplication>();
  // This is one argument holding an empty Variant, not an empty list, so the RegisterObject row
  // that uses it fails on type and not on count.
  const Variant none[] = {Variant()};
  const Variant number[] = {Variant(std::int32_t{1})};
  const Variant text[] = {Variant("x")};
  struct Case {
    std::shared_ptr<FakeObject> object;
    const char* member;
    CallKind kind;
    std::span<const Variant> args;
    CallStatus status;
  } cases[] = {
      {node, "Visible", CallKind::PropertyGet, {}, CallStatus::Ok},
      {node, "Visible", CallKind::PropertyPut, number, CallStatus::AutomationError},
      {node, "Visible", CallKind::Method, {}, CallStatus::AutomationError},
      {node, "Name", CallKind::PropertyPut, text, CallStatus::Ok},
      {node, "Name", CallKind::PropertyPut, number, CallStatus::AutomationError},
      {node, "OutTime", CallKind::PropertyPut, text, CallStatus::AutomationError},
      {node, "Properties", CallKind::Method, {}, CallStatus::AutomationError},
      {app, "RegisterObject", CallKind::Method, text, CallStatus::Ok},
      {app, "RegisterObject", CallKind::Method, none, CallStatus::AutomationError},
      {app, "WaitForNextFrame", CallKind::PropertyGet, number, CallStatus::AutomationError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    MemberId id = c.object->GetMemberId(c.member);
    ASSERT_NE(id, kNoMember);
    Variant result;
    EXPECT_EQ(c.object->Invoke(id, c.kind, c.args, &result), c.status);
    // A refused call is logged too, with the same status the caller received.
    EXPECT_EQ(c.object->Calls().back().status, c.status);
  }
}

TEST(FakeObjectTest, NamesIgnoreCaseAndRemovedMembersStopAnswering) {
  auto scene = std::make_shared<FakeScene>();
  scene->SetCurrentFrame(12);
  MemberId id = scene->GetMemberId("currentframe");
  ASSERT_NE(id, kNoMember);
  EXPECT_EQ(scene->GetMemberId("NoSuchMember"), kNoMember);

  Variant result;
  ASSERT_EQ(scene->Invoke(id, CallKind::PropertyGet, {}, &result), CallStatus::Ok);
  EXPECT_EQ(result, Variant(std::int32_t{12}));

  scene->RemoveMember("CurrentFrame");
  EXPECT_EQ(scene->GetMemberId("CurrentFrame"), kNoMember);
  // The id resolved earlier stays usable as a number, but a removed member answers NoMember, which
  // is distinct from the AutomationError of a member that raises.
  EXPECT_EQ(scene->Invoke(id, CallKind::PropertyGet, {}, &result), CallStatus::NoMember);
  scene->RestoreMember("CurrentFrame");
  // Restoring brings back the same id, so a caller that cached it needs no new lookup.
  EXPECT_EQ(scene->GetMemberId("CurrentFrame"), id);
  scene->RaiseError("CurrentFrame");
  EXPECT_EQ(scene->Invoke(id, CallKind::PropertyGet, {}, &result), CallStatus::AutomationError);
  // Counted are the lookup before removal, the failed one after it and the one after restoring.
  // Invoke adds nothing, and the name may be in any case.
  EXPECT_EQ(scene->LookupCount("CURRENTFRAME"), 3u);
}

TEST(FakeSceneNodeTest, PropertyObjectsRoundTripThroughTheWrappers) {
  auto node = std::make_shared<FakeSceneNode>();
  HostSceneNode nodeW;
  nodeW.Attach(node);

  HostPropertyObject props;
  EXPECT_TRUE(nodeW.Properties("Palvo Properties", &props));
  // Absence is not an error here: the call succeeds and leaves the wrapper unattached, so callers
  // must test both.
  EXPECT_FALSE(props.IsAttached()) << "no property object until one exists";

  node->SetCreatePropertiesOnDemand(true);
  ASSERT_TRUE(nodeW.Properties("Palvo Properties", &props));
  ASSERT_TRUE(props.IsAttached());
  EXPECT_TRUE(props.PutValue("Mix.Version", Variant(std::int32_t{2})));

  HostPropertyObject again;
  ASSERT_TRUE(nodeW.Properties("Palvo Properties", &again));
  Variant value;
  EXPECT_TRUE(again.GetValue("Mix.Version", &value));
  EXPECT_EQ(value, Variant(std::int32_t{2}));
  // A key that was never put also reads successfully, as an empty Variant.
  EXPECT_TRUE(again.GetValue("Mix.Effect", &value));
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(node->FindProperties("Palvo Properties")->Get("Mix.Version"),
            Variant(std::int32_t{2}));
  EXPECT_EQ(node->FindProperties("Other"), nullptr);
}

TEST(FakeHostTest, HooksRunInsideTheHostCall) {
  auto app = std::make_shared<FakeApplication>();
  auto scene = std::make_shared<FakeScene>();
  std::vector<std::string> seen;
  // Index 9 is the last of ten arguments: the title, eight numbers, then "MDI.1".
  app->SetOnMDIFrame([&](std::span<const Variant> args) { seen.push_back(*args[9].AsText()); });
  scene->SetOnProxyBasedPrimitive(
      [&](const std::string& name, const std::string& progId, const std::string& mixer) {
        seen.push_back(name + "|" + progId + "|" + mixer);
      });
  BravikApplication appW;
  HostScene sceneW;
  appW.Attach(app);
  sceneW.Attach(scene);
  EXPECT_TRUE(appW.MDIFrame("Palvo Control", 1, 2, 3, 4, 5, 6, 7, 8, "MDI.1"));
  EXPECT_TRUE(sceneW.ProxyBasedPrimitive("Palvo 1", "Ctl.1", "Palvo"));
  EXPECT_EQ(seen, (std::vector<std::string>{"MDI.1", "Palvo 1|Ctl.1|Palvo"}));
  // The sequence numbers are comparable between objects, which lets a test order calls made to
  // different fakes.
  EXPECT_LT(app->Calls().back().sequence, scene->Calls().back().sequence);
}

TEST(TempDirTest, CreatesDistinctDirectoriesAndRemovesThem) {
  // Declared outside the block so the path can be checked after both TempDir destructors have run.
  std::filesystem::path first;
  {
    TempDir a;
    TempDir b;
    first = a.Path();
    EXPECT_TRUE(std::filesystem::is_directory(a.Path()));
    EXPECT_NE(a.Path(), b.Path());
    if (const char* base = std::getenv("PALVO_TEST_TMP"); base != nullptr && *base != '\0') {
      EXPECT_EQ(a.Path().parent_path(), std::filesystem::path(base));
    }
    // A nested file makes the directory non-empty, so its removal has to be recursive.
    std::filesystem::create_directories(a / "sub");
    std::ofstream(a / "sub" / "file.txt") << "data";
    EXPECT_TRUE(std::filesystem::exists(a / "sub" / "file.txt"));
  }
  EXPECT_FALSE(std::filesystem::exists(first));
}

}  // namespace
}  // namespace palvo::test
