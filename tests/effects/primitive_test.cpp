// Scene effects: preparing from and copying into the scene node, rendering in
// preview and playout, arming and triggering, activation, the automation
// interface by name, render states of every shape, and the effect's life.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/primitive.h"
#include "platform/pointer_buttons.h"
#include "tests/effects/effects_fixture.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;

// Reports the primary button as held exactly while a test sets `down`, so the branch Activate
// takes on the button can be chosen without real input. It starts released.
class HeldButton : public PointerButtons {
 public:
  bool IsPrimaryButtonDown() override { return down; }
  bool down = false;
};

class PrimitiveTest : public EffectsTest {};

// Creation alone must not talk to the board, and a null application or access object makes the
// factory return nothing instead of a half-built effect.
TEST_F(PrimitiveTest, CreationNumbersNamesAndStartsTheEffect) {
  SceneEffect e = AddEffect(10);
  ASSERT_TRUE(e.effect);
  // With an empty map the first effect gets number 1. Its name is built from that number and the
  // root's map is keyed by it.
  EXPECT_EQ(e.effect->GetNumber(), 1);
  EXPECT_EQ(e.effect->GetName(), "Palvo 1");
  EXPECT_EQ(e.effect->transition.GetBank(), 1);
  EXPECT_EQ(e.effect->GetParent(), &mixer->primitives);
  EXPECT_EQ(mixer->primitives.at(1), e.effect.get());
  EXPECT_FALSE(e.effect->transition.GetOutputMixOnRead());
  // -1 stands for a value not yet read from the host. Prepare replaces both, for example with
  // buffer 1 and in time 12 in the next test.
  EXPECT_EQ(e.effect->GetFrameBuffer(), -1);
  EXPECT_EQ(e.effect->GetInTime(), -1);
  // The root's map keeps a raw pointer. If it held a counted reference, the host's release could
  // not destroy the effect and its number would never be freed.
  EXPECT_EQ(e.effect.use_count(), 1) << "the host holds the only reference";
  // Nothing reaches the board before the effect is prepared.
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(CreateScenePrimitive(mixer.get(), nullptr, e.access)) << "no application object";
  EXPECT_FALSE(CreateScenePrimitive(mixer.get(), app, nullptr)) << "no access object";
}

TEST_F(PrimitiveTest, PrepareLoadsFromTheNodeNamesItAndUploadsItsBank) {
  SceneEffect e = AddEffect(12, 1);
  // The stored values go in before Prepare, because Prepare is what reads them into the effect's
  // transition.
  auto props = Items(e);
  props->Set("Mix.Version", Variant(std::int32_t{2}));
  props->Set("Mix.Effect", Variant(std::int32_t{1}));
  props->Set("Mix.Duration", Variant(std::int32_t{10}));
  props->Set("Mix.Output1", Variant(std::int32_t{3}));  // on, Output Mix on Read clear
  props->Set("Mix.Output2", Variant(std::int32_t{0}));
  props->Set("Mix.Enabled", Variant(std::int32_t{1}));

  ASSERT_TRUE(e.effect->Prepare());
  EXPECT_EQ(e.effect->GetFrameBuffer(), 1);
  EXPECT_EQ(e.effect->GetInTime(), 12);
  EXPECT_EQ(e.node->Name(), "Palvo 1");
  EXPECT_EQ(e.effect->transition.GetEffect(), kEffectFade);
  // The length goes out one higher than it is stored: 10 frames appear as 11 in the B message
  // below.
  EXPECT_EQ(e.effect->transition.GetDuration(), 10);
  // Output 1 only, a Fade of 10 frames into transition slot 3 (bank 1).
  EXPECT_EQ(Sent(), (Texts{"\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",
                           "\\MX\\S\\3\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",
                           "\\MX\\B\\3\\F\\11\\1\\3\\\\"}));

  // The access object is asked for its node again on every Prepare, so removing the node after one
  // success is enough to make the next call fail.
  e.access->SetNode(nullptr);
  EXPECT_FALSE(e.effect->Prepare()) << "a node that is gone fails the preparation";
}

TEST_F(PrimitiveTest, CopyToSceneTakesTheTransitionAndStoresItInTheNode) {
  SceneEffect e = AddEffect(40, 2);
  ASSERT_TRUE(mixer->transition.SetEffect(kEffectDissolve));
  ASSERT_TRUE(mixer->transition.SetDuration(25));
  // Drops what the two setters above sent for the root's transition, so the counts below cover the
  // copy alone.
  board.ClearLog();

  // The copy takes effect and length from the given transition, reads the buffer from the host,
  // writes to the node and uploads. The length of 25 again goes out as 26.
  ASSERT_TRUE(e.effect->CopyToScene(&mixer->transition));
  EXPECT_EQ(e.effect->GetFrameBuffer(), 2);
  EXPECT_EQ(e.effect->transition.GetEffect(), kEffectDissolve);
  EXPECT_EQ(e.effect->transition.GetDuration(), 25);
  EXPECT_EQ(e.effect->transition.GetBank(), 1) << "the bank is not copied";
  // The out time is the in time plus the length: 40 + 25 = 65.
  EXPECT_EQ(e.node->OutTime(), 65);
  auto props = e.node->FindProperties(kItems);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->Get("Mix.Effect"), Variant(std::int32_t{2}));
  EXPECT_EQ(props->Get("Mix.Duration"), Variant(std::int32_t{25}));
  // Uploaded into bank 1's slots (3 and 4), the board's Dissolve blends.
  EXPECT_EQ(CountSent("\\MX\\B\\3\\D\\26\\"), 1u);
  EXPECT_EQ(CountSent("\\MX\\B\\4\\D\\26\\"), 1u);

  // A missing source transition is a failure, whereas a missing node, tried next, just skips the
  // part that stores into the scene.
  EXPECT_FALSE(e.effect->CopyToScene(nullptr));
  e.access->SetNode(nullptr);
  board.ClearLog();
  EXPECT_TRUE(e.effect->CopyToScene(&mixer->transition)) << "without a node it copies and uploads";
  EXPECT_EQ(CountSent("\\MX\\B\\3\\D\\26\\"), 1u);
}

// RenderAt's position and result for frames around the node, in preview.
TEST_F(PrimitiveTest, RenderAtClampsThePositionAndReportsInside) {
  // The position is the frame minus the node's in time of 100, held between 0 and the length of
  // 20. Frame 95 gives -5 and so 0; frame 121 gives 21 and so 20. The result tells whether the
  // clamp was unnecessary, with both ends counting as inside.
  SceneEffect e = AddEffect(100, 0);
  ASSERT_TRUE(e.effect->Prepare());
  // Set after Prepare, since Prepare loads the transition from the node.
  ASSERT_TRUE(e.effect->transition.SetEffect(kEffectFade));
  ASSERT_TRUE(e.effect->transition.SetDuration(20));
  // The lowest 32-bit frame is there because subtracting 100 from it does not fit in 32 bits; a
  // wrapped difference would look like a frame far past the end.
  struct Case {
    std::int32_t frame;
    std::int32_t position;
    bool result;
  } cases[] = {
      {95, 0, false},    // 5 before the node
      {100, 0, true},    // its first frame
      {110, 10, true},   // inside
      {120, 20, true},   // its last frame
      {121, 20, false},  // past the end
      {-2147483647 - 1, 0, false},
      {2147483647, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_EQ(e.effect->RenderAt(nullptr, c.frame, false), c.result);
    EXPECT_EQ(e.effect->transition.GetPosition(), c.position);
  }
}

TEST_F(PrimitiveTest, PreviewShowsTheEffectThroughTheRootOnTheActiveBuffer) {
  SceneEffect e = AddEffect(0, 0);
  ASSERT_TRUE(e.effect->Prepare());
  ASSERT_TRUE(e.effect->transition.SetEffect(kEffectFade));
  ASSERT_TRUE(e.effect->transition.SetDuration(10));
  // The messages from the setup are dropped so that the hidden render can be checked against an
  // empty log.
  board.ClearLog();

  // The host passes a render state and nothing asks to show: hidden.
  ASSERT_TRUE(e.effect->Render(RenderStateVariant(), 4, 0));
  EXPECT_EQ(mixer->GetCurrentPrimitive(), nullptr);
  EXPECT_TRUE(Sent().empty());
  // Forced: the root takes the effect's transition and shows its frame.
  ASSERT_TRUE(e.effect->Render(RenderStateVariant(), 4, 1));
  EXPECT_EQ(mixer->GetCurrentPrimitive(), e.effect.get());
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectFade);
  EXPECT_EQ(mixer->transition.GetPosition(), 4);
  ASSERT_FALSE(Sent().empty());
  // Just the last message is compared, because taking over the effect's transition may send others
  // before the position.
  EXPECT_EQ(Sent().back(), "\\MX\\P\\2\\2\\4\\\\");
  // Rendering to the graphics hardware counts as preview too. The same
  // effect again: its own slots (bank 1, prepared now) show the frame.
  canvas->SetRenderToZorvid(true);
  ASSERT_TRUE(e.effect->Render(RenderStateVariant(), 5, 0));
  // Frame 5 is rendered first and its messages dropped, so that the comparison below sees a plain
  // step to the next frame: one position message per output and no upload.
  board.ClearLog();
  ASSERT_TRUE(e.effect->Render(RenderStateVariant(), 6, 0));
  EXPECT_EQ(mixer->transition.GetPosition(), 6);
  EXPECT_EQ(Sent(), (Texts{"\\MX\\P\\1\\3\\6\\\\", "\\MX\\P\\2\\4\\6\\\\"}));
  // Another buffer is active: nothing is shown.
  board.ClearLog();
  // The effect sits on buffer 0, so with buffer 3 active even a forced render of frame 7, which
  // lies within its 10 frames, must return false.
  app->SetActiveFrameBuffer(3);
  EXPECT_FALSE(e.effect->RenderAt(nullptr, 7, true));
  EXPECT_TRUE(Sent().empty());
}

// Frame 30 is the node's first frame, so an armed effect is due to run there. What decides is the
// buffer and the Output Mix on Read flag: buffer 1 with the flag clear neither runs nor counts as
// inside, while either condition alone is enough.
TEST_F(PrimitiveTest, SoftwarePlayoutRunsOnlyOnBufferZeroOrWithMixOnRead) {
  struct Case {
    std::int32_t fb;
    bool mixOnRead;
    bool result;
    bool runs;
  } cases[] = {
      {1, false, false, false},
      {0, false, true, true},
      {1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.fb << " mix on read " << c.mixOnRead);
    // The effect lives for one pass of the loop, so its entry in the root's map is gone before the
    // next case adds its own.
    SceneEffect e = AddEffect(30, c.fb);
    e.effect->transition.SetOutputMixOnRead(c.mixOnRead);
    ArmForPlayout(e);
    app->SetActiveFrameBuffer(c.fb);
    EXPECT_EQ(e.effect->RenderAt(nullptr, 30, false), c.result);
    EXPECT_EQ(Sent() == RunOf(e.effect->GetNumber()), c.runs) << testing::PrintToString(Sent());
    // Being different from the run is not enough for a case that must not run; a partial run would
    // pass that check too, so the log must be empty.
    if (!c.runs) {
      EXPECT_TRUE(Sent().empty());
    }
    // The application is shared by the cases, and buffer 1 is used twice. Stopping it keeps one
    // case's playing state out of the next.
    app->SetPlaying(c.fb, false, false);
  }
}

TEST_F(PrimitiveTest, RenderCommandTurnsTheNextPlayoutRenderIntoAPreview) {
  SceneEffect e = AddEffect(30, 0);
  ArmForPlayout(e);
  // The flag works once. Without it this armed effect on buffer 0 would run at frame 30; with it
  // the render is shown as a preview and uses up both the flag and the arming.
  mixer->SetRenderPending(true);
  ASSERT_TRUE(e.effect->RenderAt(nullptr, 30, false));
  EXPECT_FALSE(e.effect->IsArmed());
  EXPECT_FALSE(mixer->GetRenderPending());
  EXPECT_EQ(mixer->GetCurrentPrimitive(), e.effect.get()) << "shown as in preview";
  // The preview sends messages of its own, so the log cannot be required to be empty. It is enough
  // that the message which opens a run is missing.
  for (const std::string& text : Sent()) EXPECT_NE(text, RunOf(1)[0]) << "and not run";
}

TEST_F(PrimitiveTest, HardwarePlayoutIsOutsideAndStoppedPlayoutDisarms) {
  SceneEffect e = AddEffect(30, 0);
  ArmForPlayout(e, /*hardware=*/true);
  // The same frame and buffer would run the transition under software playout.
  EXPECT_FALSE(e.effect->RenderAt(nullptr, 30, false)) << "frames are outside under hardware playout";
  EXPECT_TRUE(e.effect->IsArmed());
  EXPECT_TRUE(Sent().empty());
  app->SetPlaying(0, false, false);
  // Set so that the render after the stop has two things to clear: the arming left over from
  // playout and the pending request.
  mixer->SetRenderPending(true);
  e.effect->RenderAt(nullptr, 30, false);
  EXPECT_FALSE(e.effect->IsArmed());
  EXPECT_FALSE(mixer->GetRenderPending());
}

// Trigger returns true even when it cannot run, because the outcome travels in the status. Arming
// in turn needs Enable to be called while the effect's buffer is playing, so the steps are
// Prepare, playing, Enable, Trigger.
TEST_F(PrimitiveTest, TriggerNeedsArmingAndThenRunsTheTransition) {
  SceneEffect e = AddEffect(5, 0);
  ASSERT_TRUE(e.effect->Prepare());
  board.ClearLog();
  std::int32_t status = 0;
  ASSERT_TRUE(e.effect->Trigger(0, &status));
  EXPECT_EQ(status, CVelMixerPrimitive::kStatusFail);
  EXPECT_TRUE(Sent().empty());

  // Enable while the buffer does not play changes nothing.
  ASSERT_TRUE(e.effect->Enable(RenderStateVariant()));
  EXPECT_FALSE(e.effect->IsArmed());

  app->SetPlaying(0, true, false);
  ASSERT_TRUE(e.effect->Enable(RenderStateVariant()));
  ASSERT_TRUE(e.effect->IsArmed());
  // Whatever arming sent is dropped, so the log below must equal the run exactly.
  board.ClearLog();
  ASSERT_TRUE(e.effect->Trigger(0, &status));
  EXPECT_EQ(status, CVelMixerPrimitive::kStatusOk);
  EXPECT_EQ(Sent(), RunOf(1));
  EXPECT_EQ(mixer->GetCurrentPrimitive(), e.effect.get());
  // The node is visible here, so no warning may appear.
  EXPECT_TRUE(box.Texts().empty());

  // TriggerAtFrame fires at the node's first frame only.
  board.ClearLog();
  EXPECT_FALSE(e.effect->TriggerAtFrame(4));
  EXPECT_FALSE(e.effect->TriggerAtFrame(6));
  EXPECT_TRUE(Sent().empty());
  // There was no second Enable: a run leaves the effect armed, and it can fire again.
  EXPECT_TRUE(e.effect->TriggerAtFrame(5));
  EXPECT_EQ(Sent(), RunOf(1));
}

// Visibility affects the operator's warning and nothing else. A missing node counts as invisible.
TEST_F(PrimitiveTest, InvisibleOrMissingNodeWarnsAndStillRuns) {
  SceneEffect e = AddEffect(5, 0);
  ArmForPlayout(e);
  e.node->SetVisible(false);
  EXPECT_FALSE(e.effect->IsNodeVisible());
  EXPECT_TRUE(e.effect->TriggerAtFrame(5));
  EXPECT_EQ(box.Texts(), (Texts{"Triggering invisible mix"}));
  EXPECT_EQ(Sent(), RunOf(1));

  board.ClearLog();
  e.access->SetNode(nullptr);
  EXPECT_FALSE(e.effect->IsNodeVisible());
  // The in time of 5 was kept from the preparation, so the frame still matches although there is
  // no node left to ask.
  EXPECT_TRUE(e.effect->TriggerAtFrame(5));
  EXPECT_EQ(box.Texts().size(), 2u);
  EXPECT_EQ(Sent(), RunOf(1));
}

TEST_F(PrimitiveTest, ActivateRendersAtTheSceneFrameOrAtTheNodeWithTheButtonHeld) {
  HeldButton button;
  // The installed object is a local variable, so the previous one is put back at the end;
  // otherwise later code would call through a dead pointer.
  PointerButtons* previous = InstallPointerButtons(&button);
  SceneEffect e = AddEffect(100, 0);
  ASSERT_TRUE(e.effect->Prepare());
  ASSERT_TRUE(e.effect->transition.SetEffect(kEffectFade));
  ASSERT_TRUE(e.effect->transition.SetDuration(20));
  // The scene stands 7 frames after the in time: 107 - 100 = 7.
  scene->SetCurrentFrame(107);

  ASSERT_TRUE(e.effect->Activate());
  EXPECT_EQ(e.effect->transition.GetPosition(), 7);
  EXPECT_EQ(mixer->GetCurrentPrimitive(), e.effect.get());

  button.down = true;
  ASSERT_TRUE(e.effect->Activate());
  EXPECT_EQ(e.effect->transition.GetPosition(), 0) << "rendered at the node's first frame";

  // On air, or held by the host while Output Mix on Read is clear: nothing.
  button.down = false;
  // With the button released, a render would move the position back to 7. That it stays at 0 shows
  // nothing was rendered, both here and under the hold.
  scene->SetOnOutput(true);
  ASSERT_TRUE(e.effect->Activate());
  EXPECT_EQ(e.effect->transition.GetPosition(), 0);
  scene->SetOnOutput(false);
  mixer->SetActivateHold(true);
  ASSERT_TRUE(e.effect->Activate());
  EXPECT_EQ(e.effect->transition.GetPosition(), 0);
  // The hold is lifted so that it cannot be what stops the unprepared effect below.
  mixer->SetActivateHold(false);

  // Without a node, or never prepared, Activate does nothing.
  SceneEffect fresh = AddEffect(0, 0);
  // Activate has no result that tells the cases apart, so the number of buffer reads shows that it
  // stopped before asking the host.
  const std::size_t calls = fresh.access->CallCount("FrameBuffer");
  ASSERT_TRUE(fresh.effect->Activate());
  EXPECT_EQ(fresh.access->CallCount("FrameBuffer"), calls);
  InstallPointerButtons(previous);
}

// A usable render state is an array of at least 25 doubles. The shapes cover no value, a number, a
// text, 25 texts instead of doubles, one double too few and an empty array.
TEST_F(PrimitiveTest, RenderStatesOfTheWrongShapeAreIgnored) {
  SceneEffect e = AddEffect(0, 0);
  // Readies the effect first, so that the shape of the state is what keeps the calls below from
  // reaching the host.
  ASSERT_TRUE(e.effect->CopyToScene(&mixer->transition));
  const Variant shapes[] = {Variant(), Variant(std::int32_t{25}), Variant("25 doubles"),
                            Variant(std::vector<std::string>(25, "1")), RenderStateVariant(24),
                            RenderStateVariant(0)};
  for (const Variant& state : shapes) {
    SCOPED_TRACE(testing::PrintToString(state));
    app->ClearCalls();
    e.access->ClearCalls();
    // A bad state is not an error to the host: the calls succeed, and the two empty call logs show
    // that neither host object was touched.
    EXPECT_TRUE(e.effect->Render(state, 0, 1));
    EXPECT_TRUE(e.effect->Enable(state));
    EXPECT_TRUE(e.effect->Transform(state, 1, 2));
    EXPECT_TRUE(app->Calls().empty());
    EXPECT_TRUE(e.access->Calls().empty());
  }
  // A longer array gives its first 25 values.
  ASSERT_TRUE(e.effect->Transform(RenderStateVariant(40), 7, 8));
  // The first 25 values of the 40 must equal a state built with 25.
  const std::vector<double> expected = *RenderStateVariant(25).AsDoubleArray();
  EXPECT_EQ(e.access->LastTransform(), expected);
  auto transform = e.access->CallsTo("Transform");
  ASSERT_EQ(transform.size(), 1u);
  EXPECT_EQ(transform[0].args.at(1), Variant(std::int32_t{7}));
  EXPECT_EQ(transform[0].args.at(2), Variant(std::int32_t{8}));
}

TEST_F(PrimitiveTest, AutomationInterfaceByName) {
  SceneEffect e = AddEffect(5, 0);
  // Goes through the late-bound base, as a host calling by name and id would.
  LateBound& object = *e.effect;
  const char* names[] = {"Render", "Enable", "SetGLRenderState", "Transform", "Activate", "Trigger"};
  // The ids run from 1 in the order of the list, and Invoke below uses them as plain numbers.
  // Lookup ignores case, as TRIGGER shows.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(object.GetMemberId(names[i]), i + 1) << names[i];
  EXPECT_EQ(object.GetMemberId("TRIGGER"), 6);
  EXPECT_EQ(object.GetMemberId("Fire"), kNoMember);

  Variant result;
  std::vector<Variant> noArgs;
  // Called by id, Trigger takes no arguments and hands its status back as the result.
  ASSERT_EQ(object.Invoke(6, CallKind::Method, noArgs, &result), CallStatus::Ok);
  EXPECT_EQ(result, Variant(CVelMixerPrimitive::kStatusFail)) << "not armed";

  // Wrong arity or types end with an automation error, as does a put.
  std::vector<Variant> renderArgs = {RenderStateVariant(), Variant("x"), Variant(std::int32_t{0})};
  // The text "x" cannot be turned into the frame number that the second argument has to be.
  EXPECT_EQ(object.Invoke(1, CallKind::Method, renderArgs, nullptr), CallStatus::AutomationError);
  std::vector<Variant> one = {RenderStateVariant()};
  EXPECT_EQ(object.Invoke(1, CallKind::Method, one, nullptr), CallStatus::AutomationError);
  EXPECT_EQ(object.Invoke(5, CallKind::PropertyPut, one, nullptr), CallStatus::AutomationError);
  // An id past the last member is reported as a missing member, not as a failed call.
  EXPECT_EQ(object.Invoke(7, CallKind::Method, noArgs, nullptr), CallStatus::NoMember);

  // The GL object is asked for and released.
  std::vector<Variant> glArgs = {Variant(std::int32_t{3}), Variant()};
  ASSERT_EQ(object.Invoke(3, CallKind::Method, glArgs, nullptr), CallStatus::Ok);
  auto gl = app->CallsTo("GL");
  ASSERT_EQ(gl.size(), 1u);
  // The application is asked for GL with -1, whatever the caller passed; the 3 above does not
  // reach it.
  EXPECT_EQ(gl[0].args.at(0), Variant(std::int32_t{-1}));
  EXPECT_TRUE(app->LastGL().expired());

  // A host error inside a member fails the host's call.
  ASSERT_TRUE(e.effect->Prepare());
  // Enable has to ask whether the buffer plays, so an error raised there surfaces through member
  // 2.
  app->RaiseError("FrameBufferPlaying");
  std::vector<Variant> enableArgs = {RenderStateVariant()};
  EXPECT_EQ(object.Invoke(2, CallKind::Method, enableArgs, nullptr), CallStatus::AutomationError);
  app->RaiseError("FrameBufferPlaying", false);
  // The same call succeeds once the error is switched off, so the failure left the effect usable.
  EXPECT_EQ(object.Invoke(2, CallKind::Method, enableArgs, nullptr), CallStatus::Ok);
}

TEST_F(PrimitiveTest, ReleasedByTheHostTheEffectLeavesTheMap) {
  SceneEffect e = AddEffect(5, 0);
  SceneEffect other = AddEffect(6, 0);
  ArmForPlayout(e);
  ASSERT_TRUE(e.effect->TriggerAtFrame(5));
  ASSERT_EQ(mixer->GetCurrentPrimitive(), e.effect.get());
  // Drops the last reference. The destructor has to clear both the map entry and the current
  // effect, since the root holds raw pointers that would otherwise dangle.
  e.effect.reset();
  EXPECT_EQ(mixer->primitives.count(1), 0u);
  EXPECT_EQ(mixer->GetCurrentPrimitive(), nullptr);
  EXPECT_EQ(mixer->primitives.at(2), other.effect.get());
  // The freed number is the next one given.
  SceneEffect next = AddEffect(7, 0);
  // Number 2 is still taken, so getting 1 instead of 3 shows that gaps are filled first.
  EXPECT_EQ(next.effect->GetNumber(), 1);
}

TEST_F(PrimitiveTest, AnEffectOutlivingTheRootDoesNothingHarmful) {
  SceneEffect e = AddEffect(5, 0);
  ArmForPlayout(e);
  // The root goes first here, and it has to clear the parent pointer in the effects that remain.
  mixer.reset();
  EXPECT_EQ(e.effect->GetParent(), nullptr);
  std::int32_t status = 0;
  EXPECT_TRUE(e.effect->Trigger(0, &status));
  EXPECT_EQ(status, CVelMixerPrimitive::kStatusFail) << "no link to run on";
  EXPECT_TRUE(e.effect->Render(RenderStateVariant(), 5, 1));
  EXPECT_TRUE(e.effect->Activate());
  // The destructor must also cope without a root, as there is no map left to leave.
  e.effect.reset();
}

}  // namespace
}  // namespace palvo::test
