/*
 * Drives the simulated Bravik host both directly and through the host wrappers the plug-in's code
 * calls, and checks that the two views agree. The application tests queue frames that a watcher
 * thread collects by blocking calls; the scene tests insert primitives through a server registered
 * with the application and follow the ownership among scene, node, access object and primitive.
 * Simulator objects log their calls, and that log is what many expectations read. Threaded tests
 * first await a known number of wait calls, then push or release, and join the watcher before
 * reading what it collected.
 */
#include "sim/sim_host.h"
#include "tests/support/host_print.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "host/bravik.h"
#include "tests/support/temp_dir.h"

namespace palvo::sim {
namespace {

using test::TempDir;

// Collects the frames WaitForNextFrame hands out until it returns -1.
std::vector<std::int32_t> CollectFrames(BravikApplication app, std::int32_t buffer) {
  // The wrapper comes in by value, so a watcher thread works on a copy of its own. A failed call
  // ends the loop just as -1 does, which means a caller can't tell the two apart from the returned
  // list.
  std::vector<std::int32_t> frames;
  for (;;) {
    // Reset on each pass: a call that succeeds without writing a frame then reads as the end
    // instead of repeating the previous frame.
    std::int32_t frame = -1;
    if (!app.WaitForNextFrame(buffer, &frame) || frame == -1) return frames;
    frames.push_back(frame);
  }
}

// The AwaitWaitCalls steps fix the interleaving of the two threads: the first push meets a watcher
// that is already waiting, and the next pushes come once frame 3 has been taken.
TEST(SimApplicationTest, WaitForNextFrameHandsOutPushedFramesInOrder) {
  auto app = std::make_shared<SimApplication>();
  BravikApplication wrapper;
  wrapper.Attach(app);

  // Written by the watcher alone and read after join(), so it needs no lock.
  std::vector<std::int32_t> frames;
  std::thread watcher([&] { frames = CollectFrames(wrapper, 2); });

  ASSERT_TRUE(app->AwaitWaitCalls(2, 1));  // blocked with nothing queued
  app->PushFrame(2, 3);
  ASSERT_TRUE(app->AwaitWaitCalls(2, 2));  // frame 3 handled, waiting again
  app->PushFrame(1, 99);                   // another buffer's frame wakes no one here
  app->PushFrame(2, 4);
  app->PushFrame(2, 5);
  // Frames 4 and 5 may still be queued here. The end mark comes behind them, so the watcher gets
  // both before its -1.
  app->EndFrames(2);
  watcher.join();

  EXPECT_EQ(frames, (std::vector<std::int32_t>{3, 4, 5}));
  // Three calls return frames 3, 4 and 5 and the fourth returns the end mark. Pushing to buffer 1
  // is not a wait, so its count stays at zero until the call below.
  EXPECT_EQ(app->WaitCalls(2), 4u);
  EXPECT_EQ(app->WaitCalls(1), 0u);
  // Buffer 1 still holds its frame.
  std::int32_t frame = 0;
  EXPECT_TRUE(wrapper.WaitForNextFrame(1, &frame));
  EXPECT_EQ(frame, 99);
}

// A release is lasting: it wakes the watcher that is blocked now, and a later wait returns -1 at
// once even with a frame pushed in between.
TEST(SimApplicationTest, ReleaseWaitersEndsBlockedAndLaterWaits) {
  auto app = std::make_shared<SimApplication>();
  BravikApplication wrapper;
  wrapper.Attach(app);
  // Filled beforehand so that an empty list at the end proves the watcher assigned its result,
  // rather than never having run.
  std::vector<std::int32_t> frames{42};
  std::thread watcher([&] { frames = CollectFrames(wrapper, 0); });
  ASSERT_TRUE(app->AwaitWaitCalls(0, 1));
  app->ReleaseWaiters();
  watcher.join();
  EXPECT_TRUE(frames.empty());

  app->PushFrame(0, 7);
  // Starts at 0, so the -1 expected below must have been written by the call.
  std::int32_t frame = 0;
  EXPECT_TRUE(wrapper.WaitForNextFrame(0, &frame));
  EXPECT_EQ(frame, -1);
}

// A wrong call kind, argument count or argument type must each come back as an automation error,
// while the matching call on the same member succeeds.
TEST(SimObjectTest, ChecksCallKindArgumentCountAndTypes) {
  auto node = std::make_shared<SimSceneNode>();
  auto app = std::make_shared<SimApplication>();
  // One argument holding an empty Variant, unlike the {} used in the table, which passes no
  // arguments. RegisterObject thus gets the right count and fails on the type.
  const Variant none[] = {Variant()};
  const Variant number[] = {Variant(std::int32_t{1})};
  const Variant text[] = {Variant("x")};
  struct Case {
    std::shared_ptr<SimObject> object;
    const char* member;
    CallKind kind;
    // A view, not a copy: the arrays above must outlive the table.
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
    // Refused calls are logged too, with the status they were answered with.
    EXPECT_EQ(c.object->Calls().back().status, c.status);
  }
}

// A member's id is tied to the name whatever its case, and it stays the same through removal and
// restoring, so a caller may hold on to an id. The held id stops working while the member is gone.
TEST(SimObjectTest, NamesIgnoreCaseAndRemovedMembersStopAnswering) {
  auto scene = std::make_shared<SimScene>();
  scene->SetCurrentFrame(12);
  MemberId id = scene->GetMemberId("currentframe");
  ASSERT_NE(id, kNoMember);
  EXPECT_EQ(scene->GetMemberId("NoSuchMember"), kNoMember);

  Variant result;
  ASSERT_EQ(scene->Invoke(id, CallKind::PropertyGet, {}, &result), CallStatus::Ok);
  EXPECT_EQ(result, Variant(std::int32_t{12}));

  scene->RemoveMember("CurrentFrame");
  EXPECT_EQ(scene->GetMemberId("CurrentFrame"), kNoMember);
  // Uses the id found before the removal: availability is checked at the call, not just at the
  // lookup.
  EXPECT_EQ(scene->Invoke(id, CallKind::PropertyGet, {}, &result), CallStatus::NoMember);
  scene->RestoreMember("CurrentFrame");
  EXPECT_EQ(scene->GetMemberId("CurrentFrame"), id);
  scene->RaiseError("CurrentFrame");
  EXPECT_EQ(scene->Invoke(id, CallKind::PropertyGet, {}, &result), CallStatus::AutomationError);
  // Lookups are counted per name without regard to case, and failed ones count: \"currentframe\"
  // at the start, \"CurrentFrame\" while removed and again once restored make 3. Invoke by id adds
  // none.
  EXPECT_EQ(scene->LookupCount("CURRENTFRAME"), 3u);
}

// The history of calls is bounded, but the per-member counts are kept apart from it and go on
// rising after entries have been dropped.
TEST(SimObjectTest, CallsKeepABoundedHistoryAndCountEveryCall) {
  // Runs past the default limit by 100, so the Select made before the run is pushed out unless the
  // whole log is kept.
  constexpr std::size_t kRun = kDefaultCallHistory + 100;
  struct Case {
    const char* name;
    std::size_t limit;  // set before the calls; none: the default
    // Entries expected at the end. The whole log holds the kRun property reads plus the one
    // Select, hence kRun + 1.
    std::size_t kept;
  } cases[] = {
      {"default", kDefaultCallHistory, kDefaultCallHistory},
      {"whole log", kWholeCallLog, kRun + 1},
      {"none", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = std::make_shared<SimScene>();
    // The default case sets nothing, so it tests the limit a new object starts with and not one
    // passed in.
    if (c.limit != kDefaultCallHistory) scene->SetCallHistoryLimit(c.limit);
    const Variant select[] = {Variant("nobody"), Variant(std::int32_t{0})};
    ASSERT_EQ(scene->Invoke(scene->GetMemberId("Select"), CallKind::Method, select, nullptr),
              CallStatus::Ok);
    const MemberId frame = scene->GetMemberId("CurrentFrame");
    Variant result;
    for (std::size_t i = 0; i < kRun; ++i)
      ASSERT_EQ(scene->Invoke(frame, CallKind::PropertyGet, {}, &result), CallStatus::Ok);

    EXPECT_EQ(scene->CallCount("Select"), 1u);
    EXPECT_EQ(scene->CallCount("currentframe"), kRun);
    const std::vector<SimCall> calls = scene->Calls();
    ASSERT_EQ(calls.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(calls.back().member, "CurrentFrame");
      EXPECT_LT(calls.front().sequence, calls.back().sequence);
    }
    // Select was the oldest entry. Only the whole log keeps more than kRun entries, so only there
    // is it still found.
    EXPECT_EQ(scene->CallsTo("Select").size(), c.kept > kRun ? 1u : 0u);
  }

  // Lowering the limit forgets the oldest at once; ClearCalls zeroes the
  // counts and keeps the limit.
  auto scene = std::make_shared<SimScene>();
  const MemberId frame = scene->GetMemberId("CurrentFrame");
  const MemberId onOutput = scene->GetMemberId("IsOnOutput");
  Variant result;
  scene->Invoke(onOutput, CallKind::Method, {}, &result);
  for (int i = 0; i < 3; ++i) scene->Invoke(frame, CallKind::PropertyGet, {}, &result);
  scene->SetCallHistoryLimit(2);
  // Four calls were logged, one IsOnOutput and then three CurrentFrame. Cutting to two drops the
  // IsOnOutput and the first CurrentFrame, while the IsOnOutput count stays 1.
  EXPECT_EQ(scene->Calls().size(), 2u);
  EXPECT_TRUE(scene->CallsTo("IsOnOutput").empty());
  EXPECT_EQ(scene->CallCount("IsOnOutput"), 1u);
  scene->ClearCalls();
  EXPECT_EQ(scene->CallCount("CurrentFrame"), 0u);
  EXPECT_EQ(scene->CallHistoryLimit(), 2u);

  // The default limit holds for objects made after it is set, those the
  // scene makes included; objects made before keep theirs.
  SimObject::SetDefaultCallHistoryLimit(3);
  auto shortScene = std::make_shared<SimScene>();
  auto node = shortScene->AddNode("n", 0);
  // The default is static and would reach into later tests, so it is put back as soon as the two
  // objects exist and before any expectation is checked.
  SimObject::SetDefaultCallHistoryLimit(kDefaultCallHistory);
  EXPECT_EQ(shortScene->CallHistoryLimit(), 3u);
  EXPECT_EQ(node->CallHistoryLimit(), 3u);
  EXPECT_EQ(std::make_shared<SimScene>()->CallHistoryLimit(), kDefaultCallHistory);
  EXPECT_EQ(scene->CallHistoryLimit(), 2u);
}

// What the plug-in registered outlives the call history, and registering the
// same items again (a plug-in initialised again) keeps one entry for each.
TEST(SimApplicationTest, RegistrationsOutliveTheCallHistoryAndAreKeptOncePerItem) {
  // Registrations are stored apart from the logged calls. A repeated item replaces the earlier
  // entry in place: the handler and default text become the new ones, the order stays that of
  // first registration.
  auto app = std::make_shared<SimApplication>();
  const MemberId menu = app->GetMemberId("RegisterMenuItem");
  const MemberId property = app->GetMemberId("RegisterObjectProperty");
  // Registers one menu item and two properties; the two arguments are the parts that differ
  // between rounds. ASSERT_EQ needs a function returning void, which this lambda is.
  auto registerAll = [&](const char* handler, const char* defaultText) {
    const Variant item[] = {Variant("Palvo"), Variant("Tools|Video Mixer"), Variant(handler)};
    ASSERT_EQ(app->Invoke(menu, CallKind::Method, item, nullptr), CallStatus::Ok);
    for (const char* name : {"Layer1", "Layer2"}) {
      const Variant p[] = {Variant("Palvo"), Variant(name), Variant(std::int32_t{1}),
                           Variant(defaultText), Variant(std::vector<std::string>{}), Variant("")};
      ASSERT_EQ(app->Invoke(property, CallKind::Method, p, nullptr), CallStatus::Ok);
    }
  };
  registerAll("OnVelMixer", "0");
  const MemberId frames = app->GetMemberId("ActiveFrameBuffer");
  Variant result;
  // More calls than the history holds, to push out the registrations made just before. The check
  // that CallsTo is empty confirms this, as otherwise the list could still come from the log.
  for (std::size_t i = 0; i < kDefaultCallHistory + 10; ++i)
    ASSERT_EQ(app->Invoke(frames, CallKind::PropertyGet, {}, &result), CallStatus::Ok);
  ASSERT_TRUE(app->CallsTo("RegisterMenuItem").empty());
  EXPECT_EQ(app->RegisteredMenuItems(),
            (std::vector<RegisteredMenuItem>{{"Palvo", "Tools|Video Mixer", "OnVelMixer"}}));

  registerAll("OnOtherHandler", "5");
  const Variant other[] = {Variant("Palvo"), Variant("Tools|Other"), Variant("OnOther")};
  ASSERT_EQ(app->Invoke(menu, CallKind::Method, other, nullptr), CallStatus::Ok);
  EXPECT_EQ(app->RegisteredMenuItems(),
            (std::vector<RegisteredMenuItem>{{"Palvo", "Tools|Video Mixer", "OnOtherHandler"},
                                             {"Palvo", "Tools|Other", "OnOther"}}));
  // Two rounds of two registrations leave two entries, and the default text \"5\" shows that the
  // second round won.
  EXPECT_EQ(app->RegisteredPropertyNames(), (std::vector<std::string>{"Layer1", "Layer2"}));
  EXPECT_EQ(app->RegisteredProperties()[0].defaultText, "5");
  // A malformed registration raises and registers nothing.
  const Variant bad[] = {Variant("Palvo"), Variant(std::int32_t{3}), Variant("OnBad")};
  EXPECT_EQ(app->Invoke(menu, CallKind::Method, bad, nullptr), CallStatus::AutomationError);
  EXPECT_EQ(app->RegisteredMenuItems().size(), 2u);
}

// A missing property object is a successful call that leaves the wrapper unattached, not an error.
// Once made, the object belongs to the node under its name, so a second request for that name sees
// the values put through the first.
TEST(SimSceneNodeTest, PropertyObjectsRoundTripThroughTheWrappers) {
  auto node = std::make_shared<SimSceneNode>();
  HostSceneNode nodeW;
  nodeW.Attach(node);

  HostPropertyObject props;
  EXPECT_TRUE(nodeW.Properties("Palvo Properties", &props));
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
  // A key that was never put reads as empty, and the call still succeeds.
  EXPECT_TRUE(again.GetValue("Mix.Effect", &value));
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(node->FindProperties("Palvo Properties")->Get("Mix.Version"),
            Variant(std::int32_t{2}));
  // FindProperties only looks: it returns null for an unknown name even though creation on demand
  // is switched on.
  EXPECT_EQ(node->FindProperties("Other"), nullptr);
}

// Hooks have run by the time the wrapper's call returns, which lets a test act as the host in the
// middle of a call.
TEST(SimHostTest, HooksRunInsideTheHostCall) {
  auto app = std::make_shared<SimApplication>();
  auto scene = std::make_shared<SimScene>();
  std::vector<std::string> seen;
  // MDIFrame passes ten arguments: the name at 0, the eight numbers at 1 to 8, and the identifier
  // \"MDI.1\" at 9.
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
  // Sequence numbers are comparable across objects, so calls made on the application and on a
  // scene can be put in one order.
  EXPECT_LT(app->Calls().back().sequence, scene->Calls().back().sequence);
}

// A scene linked to its application, inserting primitives served by the
// control "Ctl.Server.1" at frame 40 in frame buffer 3.
struct SceneWorld {
  std::shared_ptr<SimApplication> app = std::make_shared<SimApplication>();
  std::shared_ptr<SimScene> scene = std::make_shared<SimScene>();
  HostScene sceneW;
  SceneWorld() {
    scene->SetApplication(app);
    scene->SetFrameBuffer(3);
    scene->SetInsertFrame(40);
    sceneW.Attach(scene);
  }
  // Serves primitives with a Render and an Activate member that record their
  // calls; `seen` gets the scene's CurrentFrame inside each Render.
  void ServeRecordingPrimitives(std::vector<std::pair<std::string, std::int32_t>>* seen) {
    // The lambda keeps a plain pointer to this world and to the caller's vector, and so does each
    // Render made from it. Both must live as long as primitives can be rendered.
    app->RegisterPrimitiveServer("Ctl.Server.1", [this, seen](ObjectRef, ObjectRef access) {
      HostPrimAccess accessW;
      accessW.Attach(access);
      HostSceneNode nodeW;
      // Read through the access object while the primitive is being built, then copied into
      // Render. What is recorded is the node's name at insertion, even if the node is renamed
      // later.
      std::string name;
      accessW.Node(&nodeW);
      nodeW.Name(&name);
      auto primitive = std::make_shared<SimObject>("Primitive");
      // Takes exactly three arguments, as Preview passes them. Asking the scene for CurrentFrame
      // from inside the call shows that Preview sets the frame before it calls primitives, and
      // that the scene can answer during a render.
      primitive->SetMember("Render", SimObject::Method(3, [this, seen, name](auto) {
                             HostScene s;
                             s.Attach(scene);
                             std::int32_t frame = -1;
                             s.CurrentFrame(&frame);
                             seen->emplace_back(name, frame);
                             return Variant();
                           }));
      // Takes no arguments and has no handler: a call is just counted, and one with an argument
      // raises.
      primitive->SetMember("Activate", SimObject::Method(0, nullptr));
      return ObjectRef(primitive);
    });
  }
};

// Follows one insertion from the wrapper's call to the control and back, then removes the node and
// checks what each object still held by the test answers.
TEST(SimSceneTest, ProxyBasedPrimitiveAsksTheRegisteredControlAndKeepsItsPrimitive) {
  SceneWorld w;
  ObjectRef serverApp;
  std::shared_ptr<SimPrimAccess> access;
  std::string nodeNameInServer;
  std::int32_t bufferInServer = -1;
  // Weak on purpose. A strong reference here would keep the primitive alive and hide whether the
  // scene lets go of it.
  std::weak_ptr<LateBound> primitive;
  w.app->RegisterPrimitiveServer("Ctl.Server.1", [&](ObjectRef app, ObjectRef primAccess) {
    serverApp = app;
    access = std::dynamic_pointer_cast<SimPrimAccess>(primAccess);
    // The host answers its access object while the control builds the primitive.
    HostPrimAccess accessW;
    HostSceneNode nodeW;
    accessW.Attach(primAccess);
    EXPECT_TRUE(accessW.Node(&nodeW));
    EXPECT_TRUE(nodeW.Name(&nodeNameInServer));
    EXPECT_TRUE(accessW.FrameBuffer(&bufferInServer));
    auto made = std::make_shared<SimObject>("Primitive");
    primitive = made;
    return ObjectRef(made);
  });

  // Written in another case than the registration: program identifiers match without regard to
  // case.
  ASSERT_TRUE(w.sceneW.ProxyBasedPrimitive("Palvo 1", "CTL.SERVER.1", "Palvo"));

  EXPECT_EQ(serverApp, ObjectRef(w.app));
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(nodeNameInServer, "Palvo 1");
  EXPECT_EQ(bufferInServer, 3);
  ASSERT_EQ(w.scene->Nodes().size(), 1u);
  std::shared_ptr<SimSceneNode> node = w.scene->FindNode("Palvo 1");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(access->Node(), node);
  EXPECT_EQ(node->Access(), access);
  EXPECT_EQ(node->Primitive(), primitive.lock());
  // Both times start at the insert frame that SceneWorld set, 40, so a new node has no length yet.
  EXPECT_EQ(node->InTime(), 40);
  EXPECT_EQ(node->OutTime(), 40);

  HostSceneNode nodeW;
  nodeW.Attach(node);
  bool visible = false;
  HostScene sceneOfNode;
  HostPropertyObject props;
  EXPECT_TRUE(nodeW.Visible(&visible));
  EXPECT_TRUE(visible);
  EXPECT_TRUE(nodeW.Scene(&sceneOfNode));
  EXPECT_EQ(sceneOfNode.Object(), ObjectRef(w.scene));
  EXPECT_TRUE(nodeW.Properties("Palvo Properties", &props));
  EXPECT_TRUE(props.IsAttached()) << "nodes of a scene make property objects on demand";

  EXPECT_TRUE(w.scene->RemoveNode("Palvo 1"));
  EXPECT_TRUE(primitive.expired()) << "the scene held the only reference";
  EXPECT_TRUE(w.scene->Nodes().empty());
  EXPECT_EQ(w.scene->FindNode("Palvo 1"), nullptr);
  EXPECT_FALSE(w.scene->RemoveNode("Palvo 1"));
  // The test still holds the access object and the node after the removal. Their calls succeed,
  // but the links to the node and to the scene come back unattached.
  HostPrimAccess accessW;
  accessW.Attach(access);
  HostSceneNode after;
  EXPECT_TRUE(accessW.Node(&after));
  EXPECT_FALSE(after.IsAttached());
  EXPECT_TRUE(nodeW.Scene(&sceneOfNode));
  EXPECT_FALSE(sceneOfNode.IsAttached());
}

// The node and its access object are made before a server is looked for, so they stay in the scene
// whether there is no server, no primitive or an error. Only an error raised by the server makes
// the host call fail.
TEST(SimSceneTest, ProxyBasedPrimitiveWithoutAServedPrimitiveLeavesAnEmptyNode) {
  enum class Setup { NoApplication, OtherProgId, Unregistered, ServerReturnsNone, ServerRaises };
  struct Case {
    const char* name;
    Setup setup;
    bool callSucceeds;
  } cases[] = {
      {"no application", Setup::NoApplication, true},
      {"no server for the identifier", Setup::OtherProgId, true},
      {"server registered, then removed", Setup::Unregistered, true},
      {"server returns none", Setup::ServerReturnsNone, true},
      {"server raises an automation error", Setup::ServerRaises, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneWorld w;
    std::string progId = "Ctl.Server.1";
    int served = 0;
    // Counts its runs, so the three cases that register it prove the server was not asked. The
    // last two cases use servers of their own that don't touch the count.
    auto makesPrimitive = [&](ObjectRef, ObjectRef) {
      ++served;
      return ObjectRef(std::make_shared<SimObject>("Primitive"));
    };
    switch (c.setup) {
      case Setup::NoApplication:
        w.app->RegisterPrimitiveServer("Ctl.Server.1", makesPrimitive);
        w.scene->SetApplication({});
        break;
      case Setup::OtherProgId:
        w.app->RegisterPrimitiveServer("Ctl.Server.1", makesPrimitive);
        // Extends the registered identifier by one character, so matching by prefix would wrongly
        // find the server.
        progId = "Ctl.Server.10";
        break;
      case Setup::Unregistered:
        w.app->RegisterPrimitiveServer("Ctl.Server.1", makesPrimitive);
        // Registering null removes the server, and the different case shows that removal ignores
        // case as lookup does.
        w.app->RegisterPrimitiveServer("ctl.server.1", nullptr);
        break;
      case Setup::ServerReturnsNone:
        w.app->RegisterPrimitiveServer("Ctl.Server.1", [](ObjectRef, ObjectRef) {
          return ObjectRef();
        });
        break;
      case Setup::ServerRaises:
        w.app->RegisterPrimitiveServer("Ctl.Server.1", [](ObjectRef, ObjectRef) -> ObjectRef {
          throw SimAutomationError{};
        });
        break;
    }
    bool hookSawNode = false;
    w.scene->SetOnProxyBasedPrimitive([&](const std::string& name, auto&, auto&) {
      hookSawNode = w.scene->FindNode(name) != nullptr;
    });

    EXPECT_EQ(w.sceneW.ProxyBasedPrimitive("Palvo 2", progId, "Palvo"), c.callSucceeds);
    EXPECT_EQ(served, 0);
    std::shared_ptr<SimSceneNode> node = w.scene->FindNode("Palvo 2");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Primitive(), nullptr);
    ASSERT_NE(node->Access(), nullptr);
    EXPECT_EQ(node->Access()->Node(), node);
    // When the server raises, the flag stays false although the node exists: the error leaves the
    // call before the hook is reached.
    EXPECT_EQ(hookSawNode, c.callSucceeds) << "the hook runs after the node is in place";
  }
}

// The server may change the scene while the scene is waiting for it. The call still succeeds, but
// the primitive returned for the vanished node is dropped and not kept by anything.
TEST(SimSceneTest, ANodeRemovedWhileItsServerRunsKeepsNoPrimitive) {
  SceneWorld w;
  std::weak_ptr<LateBound> primitive;
  w.app->RegisterPrimitiveServer("Ctl.Server.1", [&](ObjectRef, ObjectRef) {
    EXPECT_TRUE(w.scene->RemoveNode("Palvo 1"));
    auto made = std::make_shared<SimObject>("Primitive");
    primitive = made;
    return ObjectRef(made);
  });
  ASSERT_TRUE(w.sceneW.ProxyBasedPrimitive("Palvo 1", "Ctl.Server.1", "Palvo"));
  EXPECT_TRUE(w.scene->Nodes().empty());
  EXPECT_TRUE(primitive.expired());
}

// Selecting a name that no node has leaves the earlier selection in place and is still a
// successful, counted call. The selection is cleared when its node is removed.
TEST(SimSceneTest, SelectMakesTheNamedNodeActive) {
  SceneWorld w;
  std::shared_ptr<SimSceneNode> a = w.scene->AddNode("A", 0);
  std::shared_ptr<SimSceneNode> b = w.scene->AddNode("B", 10);
  HostSceneNode active;

  ASSERT_TRUE(w.sceneW.Select("B", 1));
  ASSERT_TRUE(w.sceneW.ActiveObject(&active));
  EXPECT_EQ(active.Object(), ObjectRef(b));

  ASSERT_TRUE(w.sceneW.Select("b", 0));  // names are exact
  ASSERT_TRUE(w.sceneW.Select("Missing", 0));
  ASSERT_TRUE(w.sceneW.ActiveObject(&active));
  EXPECT_EQ(active.Object(), ObjectRef(b));
  EXPECT_EQ(w.scene->CallCount("Select"), 3u);

  // After the rename the node is found under its new name. Selecting A next makes sure the removal
  // below hits the selected node.
  b->SetName("Renamed");  // the host renames nodes through Name
  ASSERT_TRUE(w.sceneW.Select("Renamed", 0));
  ASSERT_TRUE(w.sceneW.Select("A", 0));
  ASSERT_TRUE(w.sceneW.ActiveObject(&active));
  EXPECT_EQ(active.Object(), ObjectRef(a));

  EXPECT_TRUE(w.scene->RemoveNode("A"));
  ASSERT_TRUE(w.sceneW.ActiveObject(&active));
  EXPECT_FALSE(active.IsAttached()) << "a removed node is no longer selected";
  ASSERT_EQ(w.scene->Nodes().size(), 1u);
  EXPECT_EQ(w.scene->Nodes()[0], b);
}

// Node order is the order of insertion. \"Palvo 2\" goes in before \"Palvo 1\" so that sorting by
// name would give a different result.
TEST(SimSceneTest, PreviewRendersEveryPrimitiveInNodeOrder) {
  SceneWorld w;
  std::vector<std::pair<std::string, std::int32_t>> seen;
  w.ServeRecordingPrimitives(&seen);
  ASSERT_TRUE(w.sceneW.ProxyBasedPrimitive("Palvo 2", "Ctl.Server.1", "Palvo"));
  w.scene->AddNode("Plain", 0);  // no primitive: nothing to call
  ASSERT_TRUE(w.sceneW.ProxyBasedPrimitive("Palvo 1", "Ctl.Server.1", "Palvo"));
  auto first = std::dynamic_pointer_cast<SimObject>(w.scene->FindNode("Palvo 2")->Primitive());
  auto second = std::dynamic_pointer_cast<SimObject>(w.scene->FindNode("Palvo 1")->Primitive());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  EXPECT_TRUE(w.scene->Preview(17));
  EXPECT_EQ(w.scene->CurrentFrame(), 17);
  // Sixteen values forming a 4 by 4 identity matrix, followed by nine zeros. Render gets this list
  // as its first argument, then the frame and a zero, which makes the three arguments it is
  // declared with.
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(SimRenderState(), identity);
  const std::vector<Variant> expected = {Variant(identity), Variant(std::int32_t{17}),
                                         Variant(std::int32_t{0})};
  for (const auto& p : {first, second}) {
    ASSERT_EQ(p->CallCount("Render"), 1u);
    EXPECT_EQ(p->CallsTo("Render")[0].kind, CallKind::Method);
    EXPECT_EQ(p->CallsTo("Render")[0].args, expected);
  }
  using Seen = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(seen, (Seen{{"Palvo 2", 17}, {"Palvo 1", 17}}));

  // An error from one primitive fails the preview; the others still render.
  seen.clear();
  // The failing primitive is the first in order, so the entry for \"Palvo 1\" shows that the loop
  // goes on past an error. The raised error also keeps Render's handler from running, hence no
  // entry for \"Palvo 2\".
  first->RaiseError("Render");
  EXPECT_FALSE(w.scene->Preview(18));
  EXPECT_EQ(seen, (Seen{{"Palvo 1", 18}}));
  first->RaiseError("Render", false);
  // A primitive without the member is skipped.
  seen.clear();
  // A missing member is not an error, unlike a raised one: the preview succeeds with just the
  // other primitive recorded.
  second->RemoveMember("Render");
  EXPECT_TRUE(w.scene->Preview(19));
  EXPECT_EQ(seen, (Seen{{"Palvo 2", 19}}));

  EXPECT_TRUE(w.scene->CallPrimitives("Activate", {}));
  EXPECT_EQ(first->CallCount("Activate"), 1u);
  EXPECT_EQ(second->CallCount("Activate"), 1u);
  const Variant extra[] = {Variant(std::int32_t{1})};
  // Activate was declared with no arguments, so the single one passed here makes the calls fail,
  // and CallPrimitives reports it.
  EXPECT_FALSE(w.scene->CallPrimitives("Activate", extra)) << "wrong arity raises";
}

// Access object, node and primitive form a ring of shared references that reference counting alone
// would not free. Both Clear and the scene's destruction have to break it.
TEST(SimSceneTest, ClearAndDestructionReleasePrimitivesThatHoldTheirAccessObject) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "scene destroyed" : "scene cleared");
    SceneWorld w;
    std::vector<std::weak_ptr<LateBound>> primitives;
    // Like the plug-in's primitive, each holds its access object, which holds
    // the node, which holds the primitive.
    w.app->RegisterPrimitiveServer("Ctl.Server.1", [&](ObjectRef, ObjectRef access) {
      auto primitive = std::make_shared<SimObject>("Primitive");
      // Captures the access object by value: this strong reference is the link that closes the
      // ring.
      primitive->SetMember("Access", SimObject::ReadOnly([access](auto) { return Variant(access); }));
      primitives.push_back(primitive);
      return ObjectRef(primitive);
    });
    ASSERT_TRUE(w.sceneW.ProxyBasedPrimitive("Palvo 1", "Ctl.Server.1", "Palvo"));
    ASSERT_TRUE(w.sceneW.ProxyBasedPrimitive("Palvo 2", "Ctl.Server.1", "Palvo"));
    std::weak_ptr<SimSceneNode> node = w.scene->FindNode("Palvo 1");
    ASSERT_EQ(primitives.size(), 2u);
    if (destroy) {
      // The wrapper is attached to the same scene, so it lets go first. The reset can then drop
      // the last reference and run the scene's destructor.
      w.sceneW.Detach();
      w.scene.reset();
    } else {
      w.scene->Clear();
      EXPECT_TRUE(w.scene->Nodes().empty());
    }
    for (const auto& p : primitives) EXPECT_TRUE(p.expired());
    EXPECT_TRUE(node.expired());
  }
}

// Stopping playout ends the waits on that buffer and discards its frames, but the buffer can be
// started again, after which it hands out only what is shown from then on.
TEST(SimApplicationTest, PlayoutStartsAndStopsTheBuffer) {
  auto app = std::make_shared<SimApplication>();
  BravikApplication wrapper;
  wrapper.Attach(app);
  // Returns the software and hardware states as a pair. It uses EXPECT because ASSERT can't be
  // used in a function that returns a value.
  auto playing = [&](std::int32_t buffer) {
    bool software = false;
    bool hardware = false;
    EXPECT_TRUE(wrapper.FrameBufferPlaying(buffer, &software));
    EXPECT_TRUE(wrapper.FrameBufferPlayingHw(buffer, &hardware));
    return std::pair(software, hardware);
  };

  app->StartPlayout(2, true);
  EXPECT_EQ(playing(2), std::pair(true, true));
  EXPECT_EQ(playing(1), std::pair(false, false));

  std::vector<std::int32_t> frames{42};
  std::thread watcher([&] { frames = CollectFrames(wrapper, 2); });
  ASSERT_TRUE(app->AwaitWaitCalls(2, 1));
  app->ShowFrame(2, 0);
  // Waits until the watcher has taken frame 0 and is waiting again. Without this the stop would
  // race with the watcher for that frame.
  ASSERT_TRUE(app->AwaitCaughtUp(2));
  EXPECT_EQ(app->Waiting(2), 1u);
  app->StopPlayout(2);  // wakes the blocked watcher with -1
  watcher.join();
  // Frame 0 is an ordinary frame; only -1 ends the list. The 42 set beforehand is gone because the
  // watcher replaced the whole vector.
  EXPECT_EQ(frames, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(playing(2), std::pair(false, false));
  EXPECT_EQ(app->Waiting(2), 0u);
  EXPECT_FALSE(app->AwaitCaughtUp(2)) << "a stopped buffer has no watcher to wait for";

  // Stopped: frames shown or pushed now are not handed out, and do not survive
  // the next start.
  app->ShowFrame(2, 5);
  app->PushFrame(2, 6);
  std::int32_t frame = 0;
  EXPECT_TRUE(wrapper.WaitForNextFrame(2, &frame));
  EXPECT_EQ(frame, -1);
  app->StartPlayout(2, false);
  // The second argument of StartPlayout decides the hardware state, so this start without it
  // reports software playout only.
  EXPECT_EQ(playing(2), std::pair(true, false));
  app->ShowFrame(2, 7);
  EXPECT_TRUE(wrapper.WaitForNextFrame(2, &frame));
  // Frames 5 and 6 came while the buffer was stopped. Had either been kept, it would be handed out
  // here before 7.
  EXPECT_EQ(frame, 7);
}

// Live delivery keeps one pending frame, the newest, while exact delivery queues them. Turning
// live on also trims a queue that is already there: 4, 5, 6 becomes 6.
TEST(SimApplicationTest, LiveDeliveryGivesALateWatcherOnlyTheNewestFrame) {
  struct Case {
    const char* name;
    bool live;
    std::vector<std::int32_t> shown;
    bool switchToLive;  // after the frames were shown
    std::vector<std::int32_t> delivered;
  } cases[] = {
      {"exact", false, {1, 2, 3}, false, {1, 2, 3}},
      {"live", true, {1, 2, 3}, false, {3}},
      {"live, one frame", true, {9}, false, {9}},
      {"switched to live with frames queued", false, {4, 5, 6}, true, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<SimApplication>();
    BravikApplication wrapper;
    wrapper.Attach(app);
    // Set before playout starts, so the live cases also show that StartPlayout keeps the setting.
    app->SetLiveDelivery(0, c.live);
    app->StartPlayout(0, false);
    for (std::int32_t f : c.shown) app->ShowFrame(0, f);
    if (c.switchToLive) app->SetLiveDelivery(0, true);
    EXPECT_EQ(app->LiveDelivery(0), c.live || c.switchToLive);
    app->EndFrames(0);  // marks the end of what is queued
    // No watcher thread is needed: the frames and the end mark are queued already, so no wait
    // blocks. The end mark does not displace the pending live frame.
    EXPECT_EQ(CollectFrames(wrapper, 0), c.delivered);
  }
}

TEST(SimApplicationTest, ExactDeliveryHoldsOnlyTheNewestFramesForALateCaller) {
  auto app = std::make_shared<SimApplication>();
  BravikApplication wrapper;
  wrapper.Attach(app);
  app->StartPlayout(0, false);
  // Five more than the queue holds. Frames 0 to 4 are pushed out as the later ones arrive, so the
  // first one handed out is 5.
  const auto shown = static_cast<std::int32_t>(SimApplication::kMaxQueuedFrames) + 5;
  for (std::int32_t f = 0; f < shown; ++f) app->ShowFrame(0, f);
  std::int32_t frame = -1;
  ASSERT_TRUE(wrapper.WaitForNextFrame(0, &frame));
  EXPECT_EQ(frame, 5) << "the five oldest frames are gone";
  ASSERT_TRUE(wrapper.WaitForNextFrame(0, &frame));
  EXPECT_EQ(frame, 6);
}

// FireEvent reports whether a sink was there to take the event. The sink may call the host and
// even replace itself while it runs.
TEST(SimApplicationTest, FireEventRunsTheSinkWithoutTheSimulatorsLocks) {
  auto app = std::make_shared<SimApplication>();
  EXPECT_FALSE(app->FireEvent(7));

  std::vector<std::int32_t> events;
  app->SetActiveFrameBuffer(4);
  // Captures app by reference. A shared pointer held in a sink that the application itself stores
  // would keep the application alive for good.
  app->SetEventSink([&](std::int32_t id) {
    // The plug-in calls back into the host from its event handler.
    BravikApplication wrapper;
    wrapper.Attach(app);
    std::int32_t buffer = -1;
    EXPECT_TRUE(wrapper.ActiveFrameBuffer(&buffer));
    events.push_back(id * 100 + buffer);
    // The replacement takes effect from the next event. Event 7 is recorded by the first sink as 7
    // * 100 + 4 = 704, and event 9 by the second as plain 9.
    app->SetEventSink([&](std::int32_t later) { events.push_back(later); });
  });
  EXPECT_TRUE(app->FireEvent(7));
  EXPECT_TRUE(app->FireEvent(9));
  EXPECT_EQ(events, (std::vector<std::int32_t>{704, 9}));
}

TEST(TempDirTest, CreatesDistinctDirectoriesAndRemovesThem) {
  // Declared outside the block so that the path can be checked after both directories have been
  // destroyed.
  std::filesystem::path first;
  {
    TempDir a;
    TempDir b;
    first = a.Path();
    EXPECT_TRUE(std::filesystem::is_directory(a.Path()));
    EXPECT_NE(a.Path(), b.Path());
    // The base directory is checked only when the variable is set and not empty; the new directory
    // must then lie directly in it.
    if (const char* base = std::getenv("PALVO_TEST_TMP"); base != nullptr && *base != '\0') {
      EXPECT_EQ(a.Path().parent_path(), std::filesystem::path(base));
    }
    std::filesystem::create_directories(a / "sub");
    // The stream is a temporary, so the file is closed at the end of this statement. The directory
    // is left with a filled subdirectory, which makes its removal work through the contents.
    std::ofstream(a / "sub" / "file.txt") << "data";
    EXPECT_TRUE(std::filesystem::exists(a / "sub" / "file.txt"));
  }
  EXPECT_FALSE(std::filesystem::exists(first));
}

}  // namespace
}  // namespace palvo::sim
