#include "host/bravik.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_host.h"
#include "tests/support/host_print.h"

namespace palvo {
namespace {

using sim::SimApplication;
using sim::SimCanvas;
using sim::SimObject;
using sim::SimPrimAccess;
using sim::SimPropertyObject;
using sim::SimScene;
using sim::SimSceneNode;

// Turns a value into text that includes its type, such as Int32(2), so the table can compare
// results as strings and still notice a wrong type.
std::string Show(const Variant& v) {
  std::ostringstream os;
  PrintTo(v, &os);
  return os.str();
}

// A small host: application -> canvas -> scene -> active node with a property
// object, and a primitive access object on the same node. Every value differs
// from its wrapper default so that a yielded default is visible.
struct World {
  std::shared_ptr<SimApplication> app = std::make_shared<SimApplication>();
  std::shared_ptr<SimCanvas> canvas = std::make_shared<SimCanvas>();
  std::shared_ptr<SimScene> scene = std::make_shared<SimScene>();
  std::shared_ptr<SimSceneNode> node = std::make_shared<SimSceneNode>();
  // Left empty here because the node creates it in the constructor below.
  std::shared_ptr<SimPropertyObject> props;
  std::shared_ptr<SimPrimAccess> prim = std::make_shared<SimPrimAccess>();
  // An object that is not linked to the others, so no host call in the table can return it.
  std::shared_ptr<SimObject> stranger = std::make_shared<SimObject>("Stranger");
  // Initial value of boolean out-parameters: each test sets the opposite of
  // the value it expects, so that a missing store shows.
  bool flagSentinel = false;

  BravikApplication appW;
  HostCanvas canvasW;
  HostScene sceneW;
  HostSceneNode nodeW;
  HostPropertyObject propsW;
  HostPrimAccess primW;

  World() {
    app->SetActiveCanvas(canvas);
    app->SetActiveFrameBuffer(3);
    // Buffer 2 plays, and does so under hardware playout, so both playing queries answer true. It
    // differs from the active buffer 3, so a mix-up of the two would show.
    app->SetPlaying(2, true, true);
    canvas->SetScene(scene);
    canvas->SetRenderToZorvid(true);
    scene->SetActiveObject(node);
    scene->SetCurrentFrame(120);
    scene->SetOnOutput(true);
    node->SetVisible(false);
    node->SetName("Palvo 1");
    node->SetInTime(50);
    node->SetScene(scene);
    props = node->AddProperties("Palvo Properties");
    props->Set("Mix.Version", Variant(std::int32_t{2}));
    prim->SetNode(node);
    prim->SetFrameBuffer(2);
    // Comes last because the property object must exist by then and because ids are looked up on
    // attaching.
    AttachAll();
  }

  // May be called again: a second pass looks up every name anew, which is how a test makes a
  // removed member count as absent from the start.
  void AttachAll() {
    appW.Attach(app);
    canvasW.Attach(canvas);
    sceneW.Attach(scene);
    nodeW.Attach(node);
    propsW.Attach(props);
    primW.Attach(prim);
  }

  // Which simulated object a wrapper holds, by role.
  std::string NameOf(const HostObject& w) const {
    // Compares identity, not contents, so a different object of the same type is reported as
    // "other".
    const ObjectRef& o = w.Object();
    // A detached wrapper holds null. "none" is therefore also the default that the table expects
    // for object results.
    if (o == nullptr) return "none";
    if (o == canvas) return "canvas";
    if (o == scene) return "scene";
    if (o == node) return "node";
    if (o == props) return "properties";
    if (o == stranger) return "stranger";
    return "other";
  }
};

struct Outcome {
  // The wrapper's own return value: whether the caller may go on, which is separate from whether
  // the host delivered a value.
  bool ok;
  std::string value;  // empty for operations without a result
};

// One row describes one wrapper call: the simulated object that must receive it, the member, kind
// and arguments expected in that object's log, and the text of the result with and without an
// answer from the host.
struct OperationCase {
  const char* label;
  // A function instead of a reference, because every test builds its own World and the row exists
  // before any of them.
  std::function<SimObject&(World&)> owner;
  const char* member;
  CallKind kind;
  std::vector<Variant> args;
  std::function<Outcome(World&)> run;
  std::string present;         // result when the host answers
  std::string absent;          // the default
  bool errorContinues = false;  // an automation error yields none and true
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failures instead of
// the raw bytes of the struct.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.label; }

// These accessors return the common base type, so that a single signature fits the owner column
// for every kind of object.
SimObject& App(World& w) { return *w.app; }
SimObject& Canvas(World& w) { return *w.canvas; }
SimObject& Scene(World& w) { return *w.scene; }
SimObject& Node(World& w) { return *w.node; }
SimObject& Props(World& w) { return *w.props; }
SimObject& Prim(World& w) { return *w.prim; }

// Out-parameters start at values no call yields, and object out-parameters
// start attached to another object, so that every store is visible.
template <typename W>
W Preattached(World& w) {
  W out;
  // If a call forgets to store its result, the row reports "stranger", which no row expects.
  out.Attach(w.stranger);
  return out;
}

const std::vector<std::string> kList = {"Palvo"};
// Holds 25 different values from 0 to 12 in steps of 0.5, so a shortened or reordered copy fails
// the comparison of arguments. Halves are exact in binary, which makes equality reliable.
const std::vector<double> kMatrix = [] {
  std::vector<double> m(25);
  for (int i = 0; i < 25; ++i) m[i] = i * 0.5;
  return m;
}();

// Columns are label, owner, member, kind, arguments, call, result when present, result when absent
// and, where set, the flag that lets an automation error pass. A new wrapper operation needs a row
// here and its member name in AttachResolvesEveryNameOnce.
std::vector<OperationCase> Operations() {
  using I = std::int32_t;
  return {
      {"ActiveCanvas", App, "ActiveCanvas", CallKind::PropertyGet, {},
       [](World& w) {
         auto c = Preattached<HostCanvas>(w);
         bool ok = w.appW.ActiveCanvas(&c);
         return Outcome{ok, w.NameOf(c)};
       },
       "canvas", "none"},
      {"ActiveCanvasProbe", App, "ActiveCanvas", CallKind::PropertyGet, {},
       [](World& w) {
         auto c = Preattached<HostCanvas>(w);
         // The extra argument makes this a probe: an automation error then means there is no
         // canvas and the call still returns true, while the plain form above fails on the same
         // error.
         bool ok = w.appW.ActiveCanvas(&c, true);
         return Outcome{ok, w.NameOf(c)};
       },
       "canvas", "none", true},
      {"RegisterMenuItem", App, "RegisterMenuItem", CallKind::Method,
       {Variant("Palvo"), Variant("Tools|Video Mixer"), Variant("OnVelMixer")},
       [](World& w) {
         // Without a result both expected texts are empty, so such rows are decided by the return
         // value and the logged arguments.
         return Outcome{w.appW.RegisterMenuItem("Palvo", "Tools|Video Mixer", "OnVelMixer"), ""};
       },
       "", ""},
      {"RegisterObject", App, "RegisterObject", CallKind::Method, {Variant("Palvo")},
       [](World& w) { return Outcome{w.appW.RegisterObject("Palvo"), ""}; }, "", ""},
      {"RegisterObjectProperty", App, "RegisterObjectProperty", CallKind::Method,
       {Variant("Palvo Properties"), Variant("Mix.Version"), Variant(I{1}), Variant("0"),
        Variant(kList), Variant("")},
       [](World& w) {
         // The type goes to the host as a 32-bit integer and the list as an array of texts; the
         // logged arguments must match in type as well as in value.
         return Outcome{w.appW.RegisterObjectProperty("Palvo Properties", "Mix.Version", 1, "0",
                                                      kList, ""),
                        ""};
       },
       "", ""},
      {"RegisterObjectPropertyEditor", App, "RegisterObjectPropertyEditor", CallKind::Method,
       {Variant("Palvo Properties"), Variant("Orvane.Quorlet.Palvo.1"), Variant(kList)},
       [](World& w) {
         return Outcome{
             w.appW.RegisterObjectPropertyEditor("Palvo Properties", "Orvane.Quorlet.Palvo.1",
                                                 kList),
             ""};
       },
       "", ""},
      {"MDIFrame", App, "MDIFrame", CallKind::Method,
       {Variant("Palvo Control"), Variant(I{800}), Variant(I{100}), Variant(I{1}), Variant(I{2}),
        Variant(I{3}), Variant(I{4}), Variant(I{5}), Variant(I{6}),
        Variant("Orvane.Quorlet.PalvoMDI.1")},
       [](World& w) {
         // The six numbers in the middle all differ, so two swapped arguments would show in the
         // log.
         return Outcome{w.appW.MDIFrame("Palvo Control", 800, 100, 1, 2, 3, 4, 5, 6,
                                        "Orvane.Quorlet.PalvoMDI.1"),
                        ""};
       },
       "", ""},
      {"GL", App, "GL", CallKind::Method, {Variant(I{-1})},
       [](World& w) { return Outcome{w.appW.GL(-1), ""}; }, "", ""},
      {"ActiveFrameBuffer", App, "ActiveFrameBuffer", CallKind::PropertyGet, {},
       [](World& w) {
         // 77 is neither the host's 3 nor the default 0, so a missing store cannot pass for a
         // result.
         I v = 77;
         bool ok = w.appW.ActiveFrameBuffer(&v);
         return Outcome{ok, std::to_string(v)};
       },
       "3", "0"},
      {"FrameBufferPlaying", App, "FrameBufferPlaying", CallKind::Method, {Variant(I{2})},
       [](World& w) {
         // A bool has no third value to serve as a marker, so the test sets the start to the
         // opposite of what it expects.
         bool v = w.flagSentinel;
         bool ok = w.appW.FrameBufferPlaying(2, &v);
         return Outcome{ok, v ? "true" : "false"};
       },
       "true", "false"},
      {"FrameBufferPlayingHw", App, "FrameBufferPlayingHw", CallKind::Method, {Variant(I{2})},
       [](World& w) {
         bool v = w.flagSentinel;
         bool ok = w.appW.FrameBufferPlayingHw(2, &v);
         return Outcome{ok, v ? "true" : "false"};
       },
       "true", "false"},
      {"WaitForNextFrame", App, "WaitForNextFrame", CallKind::Method, {Variant(I{2})},
       [](World& w) {
         // The frame is queued before the call so that the wait has something to return. The
         // default is -1 and not 0, which could be taken for a real frame.
         w.app->PushFrame(2, 9);
         I v = 77;
         bool ok = w.appW.WaitForNextFrame(2, &v);
         return Outcome{ok, std::to_string(v)};
       },
       "9", "-1"},
      {"CanvasScene", Canvas, "Scene", CallKind::PropertyGet, {},
       [](World& w) {
         auto s = Preattached<HostScene>(w);
         bool ok = w.canvasW.Scene(&s);
         return Outcome{ok, w.NameOf(s)};
       },
       "scene", "none"},
      {"RenderToZorvid", Canvas, "RenderToZorvid", CallKind::Method, {},
       [](World& w) {
         bool v = w.flagSentinel;
         bool ok = w.canvasW.RenderToZorvid(&v);
         return Outcome{ok, v ? "true" : "false"};
       },
       "true", "false"},
      {"ActiveObject", Scene, "ActiveObject", CallKind::PropertyGet, {},
       [](World& w) {
         // This read continues after an automation error without being asked to, as its last
         // column says: a scene without an active object is treated as a normal state.
         auto n = Preattached<HostSceneNode>(w);
         bool ok = w.sceneW.ActiveObject(&n);
         return Outcome{ok, w.NameOf(n)};
       },
       "node", "none", true},
      {"ProxyBasedPrimitive", Scene, "ProxyBasedPrimitive", CallKind::Method,
       {Variant("Palvo 2"), Variant("Orvane.Quorlet.Palvo.1"), Variant("Palvo")},
       [](World& w) {
         return Outcome{w.sceneW.ProxyBasedPrimitive("Palvo 2", "Orvane.Quorlet.Palvo.1", "Palvo"),
                        ""};
       },
       "", ""},
      {"Select", Scene, "Select", CallKind::Method, {Variant("Global Light"), Variant(I{5})},
       [](World& w) { return Outcome{w.sceneW.Select("Global Light", 5), ""}; }, "", ""},
      {"CurrentFrame", Scene, "CurrentFrame", CallKind::PropertyGet, {},
       [](World& w) {
         I v = 77;
         bool ok = w.sceneW.CurrentFrame(&v);
         return Outcome{ok, std::to_string(v)};
       },
       "120", "0"},
      {"IsOnOutput", Scene, "IsOnOutput", CallKind::Method, {},
       [](World& w) {
         bool v = w.flagSentinel;
         bool ok = w.sceneW.IsOnOutput(&v);
         return Outcome{ok, v ? "true" : "false"};
       },
       "true", "false"},
      {"Visible", Node, "Visible", CallKind::PropertyGet, {},
       [](World& w) {
         // The one flag in the table whose default is true: a node that cannot tell counts as
         // visible.
         bool v = w.flagSentinel;
         bool ok = w.nodeW.Visible(&v);
         return Outcome{ok, v ? "true" : "false"};
       },
       "false", "true"},
      {"Name", Node, "Name", CallKind::PropertyGet, {},
       [](World& w) {
         std::string v = "junk";
         bool ok = w.nodeW.Name(&v);
         // The quotes keep an empty name apart from the empty text used by rows without a result.
         return Outcome{ok, "'" + v + "'"};
       },
       "'Palvo 1'", "''"},
      {"SetName", Node, "Name", CallKind::PropertyPut, {Variant("Palvo 3")},
       [](World& w) { return Outcome{w.nodeW.SetName("Palvo 3"), w.node->Name()}; }, "Palvo 3",
       "Palvo 1"},
      {"InTime", Node, "InTime", CallKind::PropertyGet, {},
       [](World& w) {
         I v = 77;
         bool ok = w.nodeW.InTime(&v);
         return Outcome{ok, std::to_string(v)};
       },
       "50", "0"},
      {"SetOutTime", Node, "OutTime", CallKind::PropertyPut, {Variant(I{65})},
       [](World& w) {
         // A put returns nothing, so the node's own state is reported: 65 once the value has
         // arrived, the untouched 0 otherwise. SetName above does the same with the old name.
         bool ok = w.nodeW.SetOutTime(65);
         return Outcome{ok, std::to_string(w.node->OutTime())};
       },
       "65", "0"},
      {"NodeScene", Node, "Scene", CallKind::PropertyGet, {},
       [](World& w) {
         auto s = Preattached<HostScene>(w);
         bool ok = w.nodeW.Scene(&s);
         return Outcome{ok, w.NameOf(s)};
       },
       "scene", "none"},
      {"Properties", Node, "Properties", CallKind::Method, {Variant("Palvo Properties")},
       [](World& w) {
         auto p = Preattached<HostPropertyObject>(w);
         bool ok = w.nodeW.Properties("Palvo Properties", &p);
         return Outcome{ok, w.NameOf(p)};
       },
       "properties", "none"},
      {"GetValue", Props, "Value", CallKind::PropertyGet, {Variant("Mix.Version")},
       [](World& w) {
         // Starts as a text, so an untouched value shows as neither Int32(2) nor Empty.
         Variant v("junk");
         bool ok = w.propsW.GetValue("Mix.Version", &v);
         return Outcome{ok, Show(v)};
       },
       "Int32(2)", "Empty"},
      {"PutValue", Props, "Value", CallKind::PropertyPut,
       {Variant("Mix.Effect"), Variant(I{2})},
       [](World& w) {
         // World sets Mix.Version but not Mix.Effect, so reading it back gives Empty unless the
         // put got through.
         bool ok = w.propsW.PutValue("Mix.Effect", Variant(I{2}));
         return Outcome{ok, Show(w.props->Get("Mix.Effect"))};
       },
       "Int32(2)", "Empty"},
      {"PrimNode", Prim, "Node", CallKind::PropertyGet, {},
       [](World& w) {
         auto n = Preattached<HostSceneNode>(w);
         bool ok = w.primW.Node(&n);
         return Outcome{ok, w.NameOf(n)};
       },
       "node", "none", true},
      {"FrameBuffer", Prim, "FrameBuffer", CallKind::PropertyGet, {},
       [](World& w) {
         I v = 77;
         bool ok = w.primW.FrameBuffer(&v);
         return Outcome{ok, std::to_string(v)};
       },
       "2", "0"},
      {"Transform", Prim, "Transform", CallKind::Method,
       {Variant(kMatrix), Variant(I{7}), Variant(I{-8})},
       [](World& w) {
         // The negative number checks that the sign survives. The result is the size of the last
         // matrix the simulated object received, which is 0 when no call arrived.
         bool ok = w.primW.Transform(kMatrix, 7, -8);
         return Outcome{ok, std::to_string(w.prim->LastTransform().size())};
       },
       "25", "0"},
  };
}

class OperationTest : public ::testing::TestWithParam<OperationCase> {
 protected:
  // Must stay declared before `owner`: members are initialised in declaration order, and the
  // reference is taken from this object.
  World w;
  SimObject& owner = GetParam().owner(w);
};

TEST_P(OperationTest, PassesArgumentsAndReturnsResult) {
  const OperationCase& c = GetParam();
  // Taken after attaching, so any increase by the end means that the call looked a name up again
  // instead of using the stored id.
  std::size_t lookups = owner.LookupCount();
  // Rows that expect "true" start from false and the others from true.
  w.flagSentinel = c.present != "true";
  Outcome out = c.run(w);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, c.present);

  std::vector<sim::SimCall> calls = owner.Calls();
  // Exactly one call: the wrapper neither retries nor probes beforehand.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].member, c.member);
  EXPECT_EQ(calls[0].kind, c.kind);
  EXPECT_EQ(calls[0].args, c.args);
  EXPECT_EQ(calls[0].status, CallStatus::Ok);
  EXPECT_EQ(owner.LookupCount(), lookups) << "names are resolved at attach only";
}

TEST_P(OperationTest, AbsentMemberYieldsDefault) {
  const OperationCase& c = GetParam();
  // Absent when the wrapper attached, and gone after the wrapper resolved it.
  for (bool beforeAttach : {true, false}) {
    SCOPED_TRACE(beforeAttach ? "removed before attach" : "removed after attach");
    // The fixture's own World has already been attached with every member present, so each pass
    // builds another.
    World fresh;
    SimObject& o = c.owner(fresh);
    o.RemoveMember(c.member);
    // Attaching again after the removal leaves the wrapper without an id for the member.
    if (beforeAttach) fresh.AttachAll();
    fresh.flagSentinel = c.absent != "true";
    Outcome out = c.run(fresh);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.value, c.absent);
    // Without an id the wrapper does not call at all. With an id resolved earlier it calls once,
    // the host refuses, and the caller still gets the default and true.
    EXPECT_EQ(o.CallCount(c.member), beforeAttach ? 0u : 1u);
  }
}

TEST_P(OperationTest, AutomationErrorEndsOperation) {
  const OperationCase& c = GetParam();
  owner.RaiseError(c.member);
  w.flagSentinel = c.absent != "true";
  Outcome out = c.run(w);
  // This is what separates an error from an absent member: the operation fails unless its row says
  // that errors continue.
  EXPECT_EQ(out.ok, c.errorContinues);
  // The default is stored even when the call fails, so a caller that ignores the return value
  // never reads a stale value.
  EXPECT_EQ(out.value, c.absent);
  EXPECT_EQ(owner.CallCount(c.member), 1u);
}

INSTANTIATE_TEST_SUITE_P(Host, OperationTest, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<OperationCase>& info) {
                           // The label becomes part of the test name, so it has to be unique and
                           // made of letters, digits or underscores.
                           return info.param.label;
                         });

// The total count catches a lookup of a name that is not listed, and the counts per name catch one
// that is repeated or left out.
TEST(HostObjectTest, AttachResolvesEveryNameOnce) {
  World w;
  struct Expect {
    SimObject& object;
    std::vector<const char*> names;
  } expects[] = {
      {*w.app,
       {"ActiveCanvas", "RegisterMenuItem", "RegisterObject", "RegisterObjectProperty",
        "RegisterObjectPropertyEditor", "MDIFrame", "GL", "ActiveFrameBuffer",
        "FrameBufferPlaying", "FrameBufferPlayingHw", "WaitForNextFrame"}},
      {*w.canvas, {"Scene", "RenderToZorvid"}},
      {*w.scene, {"ActiveObject", "ProxyBasedPrimitive", "Select", "CurrentFrame", "IsOnOutput"}},
      {*w.node, {"Visible", "Name", "InTime", "OutTime", "Scene", "Properties"}},
      {*w.props, {"Value"}},
      {*w.prim, {"Node", "FrameBuffer", "Transform"}},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.object.TypeName());
    EXPECT_EQ(e.object.LookupCount(), e.names.size());
    for (const char* name : e.names) EXPECT_EQ(e.object.LookupCount(name), 1u) << name;
  }
  // Both Name get and Name put go through the one id looked up.
  w.nodeW.SetName("x");
  std::string name;
  w.nodeW.Name(&name);
  EXPECT_EQ(w.node->LookupCount("Name"), 1u);
}

TEST(HostObjectTest, ReattachResolvesAgainAndSeesTheNewObject) {
  World w;
  EXPECT_TRUE(w.appW.HasWaitForNextFrame());
  // Removing the member changes the host but not the wrapper, which answers from the ids stored at
  // its last attach.
  w.app->RemoveMember("WaitForNextFrame");
  EXPECT_TRUE(w.appW.HasWaitForNextFrame()) << "ids are kept until the next attach";
  EXPECT_TRUE(w.appW.Attach(w.app));
  EXPECT_FALSE(w.appW.HasWaitForNextFrame());
  EXPECT_TRUE(w.appW.Has(BravikApplication::Member::GL));
  // One lookup from World's constructor and one from the attach above, even though the object was
  // the same.
  EXPECT_EQ(w.app->LookupCount("WaitForNextFrame"), 2u);

  auto other = std::make_shared<SimApplication>();
  other->SetActiveFrameBuffer(6);
  EXPECT_TRUE(w.appW.Attach(other));
  EXPECT_TRUE(w.appW.HasWaitForNextFrame());
  std::int32_t buffer = 0;
  EXPECT_TRUE(w.appW.ActiveFrameBuffer(&buffer));
  EXPECT_EQ(buffer, 6);
  // The calls follow the new object; the previous application must not see the read.
  EXPECT_EQ(w.app->CallCount("ActiveFrameBuffer"), 0u);
}

TEST(HostObjectTest, UnattachedWrapperYieldsDefaults) {
  World w;
  // Never attached, unlike the node wrapper further down, which loses an object it already had.
  BravikApplication app;
  EXPECT_FALSE(app.IsAttached());
  EXPECT_FALSE(app.HasWaitForNextFrame());
  std::int32_t frame = 5;
  EXPECT_TRUE(app.WaitForNextFrame(0, &frame));
  EXPECT_EQ(frame, -1);

  // Attaching null fails and leaves the wrapper detached.
  EXPECT_FALSE(w.nodeW.Attach(nullptr));
  EXPECT_FALSE(w.nodeW.IsAttached());
  // Starts at false because the default for Visible is true.
  bool visible = false;
  EXPECT_TRUE(w.nodeW.Visible(&visible));
  EXPECT_TRUE(visible);
  // A put on a detached wrapper reports success and is dropped, so callers need no check of their
  // own before writing.
  EXPECT_TRUE(w.nodeW.SetOutTime(9));
  EXPECT_EQ(w.node->CallCount("OutTime"), 0u);
}

TEST(HostObjectTest, HoldsOneReferenceUntilDetached) {
  World w;
  const long base = w.canvas.use_count();  // the test, the simulated application and canvasW
  {
    // The inner block ends the wrapper's life before the count is compared with `base` again.
    HostCanvas c;
    EXPECT_TRUE(w.appW.ActiveCanvas(&c));
    EXPECT_EQ(w.canvas.use_count(), base + 1);
    // Reading into the same wrapper again replaces its reference.
    EXPECT_TRUE(w.appW.ActiveCanvas(&c));
    EXPECT_EQ(w.canvas.use_count(), base + 1);
    // A copy holds a reference of its own, so detaching it must leave the original attached.
    HostCanvas copy = c;
    EXPECT_EQ(w.canvas.use_count(), base + 2);
    copy.Detach();
    EXPECT_EQ(w.canvas.use_count(), base + 1);
    // Attaching something else releases the canvas.
    c.Attach(w.stranger);
    EXPECT_EQ(w.canvas.use_count(), base);
    // The canvas is taken up again so that the destructor has a reference to give back. Without
    // this the wrapper would end holding the stranger, and the check after the block would prove
    // nothing.
    EXPECT_TRUE(w.appW.ActiveCanvas(&c));
  }
  EXPECT_EQ(w.canvas.use_count(), base) << "destruction releases the reference";

  w.canvasW.Detach();
  // One below the starting count, since `base` included the reference held by canvasW.
  EXPECT_EQ(w.canvas.use_count(), base - 1);
  EXPECT_EQ(w.canvasW.Object(), nullptr);

  // A property object read for one load is released with its wrapper.
  const long propsBase = w.props.use_count();
  {
    HostPropertyObject p;
    EXPECT_TRUE(w.nodeW.Properties("Palvo Properties", &p));
    EXPECT_EQ(w.props.use_count(), propsBase + 1);
  }
  EXPECT_EQ(w.props.use_count(), propsBase);
}

// The wrapper asks for the object and does not hand it out. The simulated application watches it
// through a weak reference, which has expired by the time the call returns.
TEST(HostObjectTest, GlObjectIsReleasedAtOnce) {
  World w;
  EXPECT_TRUE(w.appW.GL(-1));
  EXPECT_EQ(w.app->CallCount("GL"), 1u);
  EXPECT_TRUE(w.app->LastGL().expired());
}

TEST(HostObjectTest, NoneResultDetachesTheOutParameter) {
  World w;
  // The member exists and answers, but with no object. That is a valid result, different from an
  // absent member or an error.
  w.app->SetActiveCanvas(nullptr);
  HostCanvas c;
  // Attached beforehand, because otherwise a call that stored nothing would look the same as one
  // that detached the wrapper.
  c.Attach(w.canvas);
  EXPECT_TRUE(w.appW.ActiveCanvas(&c));
  EXPECT_FALSE(c.IsAttached());

  HostPropertyObject p;
  p.Attach(w.props);
  EXPECT_TRUE(w.nodeW.Properties("Missing Properties", &p));
  EXPECT_FALSE(p.IsAttached());
}

// Results the host returns in another type than expected.
struct ConversionCase {
  const char* label;
  Variant result;
  // False means the wrapper must fall back to the default of the member being read, which differs
  // between members.
  bool converts;
  std::int32_t number;  // when it converts
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, NumbersAndFlagsConvertOrYieldDefault) {
  const ConversionCase& c = GetParam();
  World w;
  // One answer serves all four members because it ignores the kind and arguments. Capturing by
  // reference is fine here, as the parameter outlives the test body.
  auto answer = [&c](CallKind, std::span<const Variant>) { return c.result; };
  // Replaced after World has attached the wrappers, so the ids they already hold must lead to the
  // new answer.
  w.app->SetMember("ActiveFrameBuffer", answer);
  w.app->SetMember("WaitForNextFrame", answer);
  w.node->SetMember("Visible", answer);
  w.scene->SetMember("IsOnOutput", answer);

  std::int32_t buffer = 77;
  EXPECT_TRUE(w.appW.ActiveFrameBuffer(&buffer));
  EXPECT_EQ(buffer, c.converts ? c.number : 0);
  // A result that is not a frame number ends a frame loop instead of spinning.
  std::int32_t frame = 77;
  EXPECT_TRUE(w.appW.WaitForNextFrame(0, &frame));
  EXPECT_EQ(frame, c.converts ? c.number : -1);

  // Flags: non-zero is true; the defaults are true for Visible, false for
  // IsOnOutput. Each out-parameter starts at the opposite of what it must get.
  bool flag = c.number != 0;
  // A flag is converted to an integer before it is compared with zero: 0.4 becomes 0 and therefore
  // false. The text "yes" does not convert, so Visible falls back to true and IsOnOutput to false.
  bool expectVisible = c.converts ? flag : true;
  bool visible = !expectVisible;
  EXPECT_TRUE(w.nodeW.Visible(&visible));
  EXPECT_EQ(visible, expectVisible);
  bool expectOnOutput = c.converts ? flag : false;
  bool onOutput = !expectOnOutput;
  EXPECT_TRUE(w.sceneW.IsOnOutput(&onOutput));
  EXPECT_EQ(onOutput, expectOnOutput);
}

// True converts to -1, the value Automation uses for it, while numeric text may carry blanks
// around it. 1e12 does not fit in 32 bits and counts as unusable instead of being cut down, and an
// array does not convert even if its one element would.
INSTANTIATE_TEST_SUITE_P(
    Host, ConversionTest,
    ::testing::Values(ConversionCase{"Int32", Variant(std::int32_t{5}), true, 5},
                      ConversionCase{"Int32Zero", Variant(std::int32_t{0}), true, 0},
                      ConversionCase{"Int32Negative", Variant(std::int32_t{-1}), true, -1},
                      ConversionCase{"BoolTrue", Variant(true), true, -1},
                      ConversionCase{"BoolFalse", Variant(false), true, 0},
                      ConversionCase{"Double", Variant(2.5), true, 2},
                      ConversionCase{"DoubleNearZero", Variant(0.4), true, 0},
                      ConversionCase{"Text", Variant(" 7 "), true, 7},
                      ConversionCase{"TextZero", Variant("0"), true, 0},
                      ConversionCase{"Empty", Variant(), false, 0},
                      ConversionCase{"TextGarbage", Variant("yes"), false, 0},
                      ConversionCase{"DoubleOutOfRange", Variant(1e12), false, 0},
                      ConversionCase{"TextArray", Variant(std::vector<std::string>{"1"}), false,
                                     0}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.label; });

// Text converts to a number, but a number does not convert to a name; it gives an empty one.
// Neither result is an error, so both calls return true and overwrite what the out-parameters
// held.
TEST(HostObjectTest, NonObjectAndNonTextResultsYieldNone) {
  World w;
  w.app->SetMember("ActiveCanvas", [](CallKind, auto) { return Variant(std::int32_t{1}); });
  w.node->SetMember("Name", [](CallKind, auto) { return Variant(std::int32_t{1}); });
  HostCanvas c;
  c.Attach(w.canvas);
  EXPECT_TRUE(w.appW.ActiveCanvas(&c));
  EXPECT_FALSE(c.IsAttached());
  std::string name = "junk";
  EXPECT_TRUE(w.nodeW.Name(&name));
  EXPECT_EQ(name, "");
}

// The two registrations differ in name, list and last argument, so values carried over from the
// first to the second would show.
TEST(HostObjectTest, RegisteredPropertiesArriveInOrderWithTheirList) {
  World w;
  EXPECT_TRUE(w.appW.RegisterObjectProperty("Palvo Properties", "Mix.Version", 1, "0",
                                            {"Palvo"}, ""));
  EXPECT_TRUE(w.appW.RegisterObjectProperty("Palvo Properties", "Mix.Effect", 1, "0",
                                            {"Cut", "Fade"}, "x"));
  EXPECT_EQ(w.app->RegisteredPropertyNames(),
            (std::vector<std::string>{"Mix.Version", "Mix.Effect"}));
  auto registered = w.app->RegisteredProperties();
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[1].list, (std::vector<std::string>{"Cut", "Fade"}));
  EXPECT_EQ(registered[1].extra, "x");
  EXPECT_EQ(registered[1].type, 1);
}

}  // namespace
}  // namespace palvo
