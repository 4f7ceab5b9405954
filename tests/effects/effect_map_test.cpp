// The effect map and the root's operations on scene effects: numbering,
// finding the effect selected in the host, Timeline Add and Update, showing
// an effect in the panel's transition, preparing a buffer's effects and the
// host reading a scene.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "effects/primitive.h"
#include "tests/effects/effects_fixture.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;

class EffectMapTest : public EffectsTest {
 protected:
  // The host inserts scene effects through the mixer's own factory.
  void ServeEffects() {
    scene->SetApplication(app);
    // The lambda reads `mixer` when the host calls it, not when it is registered, so the root must
    // still exist whenever a test makes the host insert an effect.
    app->RegisterPrimitiveServer(kControlProgId, [this](ObjectRef a, ObjectRef access) {
      return ObjectRef(CreateScenePrimitive(mixer.get(), a, access));
    });
  }
  // Gives null both for a node without a primitive and for a primitive of another class, so
  // callers assert on the result before using it.
  CVelMixerPrimitive* EffectOf(const std::shared_ptr<sim::SimSceneNode>& node) {
    return dynamic_cast<CVelMixerPrimitive*>(node->Primitive().get());
  }
};

TEST_F(EffectMapTest, NewEffectsTakeTheLowestFreeNumber) {
  struct Case {
    std::set<int> keep;  // numbers still held when the next effect comes
    int expected;
  } cases[] = {{{1, 3}, 2}, {{1, 2, 3}, 4}, {{2, 3}, 1}, {{}, 1}};
  // The vector and `next` live inside the loop body. Their effects are destroyed at the end of
  // each round and give their numbers back, so every case starts again with 1, 2 and 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<SceneEffect> effects;
    for (int i = 0; i < 3; ++i) effects.push_back(AddEffect(i));
    // Only the effect is released; its node and access object stay in the vector. With {1, 3}
    // kept, number 2 is dropped and the next effect fills that gap instead of taking 4.
    for (SceneEffect& e : effects)
      if (!c.keep.count(e.effect->GetNumber())) e.effect.reset();
    SceneEffect next = AddEffect(9);
    EXPECT_EQ(next.effect->GetNumber(), c.expected);
    EXPECT_EQ(next.effect->GetName(), "Palvo " + std::to_string(c.expected));
    EXPECT_EQ(next.effect->transition.GetBank(), c.expected);
  }
  SceneEffect e = AddEffect(0);
  EXPECT_FALSE(mixer->AddPrimitive(e.effect.get())) << "an effect that has a number is refused";
  EXPECT_FALSE(mixer->AddPrimitive(nullptr));
  // The refused second add must leave the existing entry in place, still pointing to the same
  // effect.
  EXPECT_EQ(mixer->primitives.at(e.effect->GetNumber()), e.effect.get());
}

TEST_F(EffectMapTest, TheSelectedNodeFindsItsEffectByExactName) {
  SceneEffect one = AddEffect(0);
  SceneEffect two = AddEffect(0);
  auto selected = std::make_shared<sim::SimSceneNode>();
  scene->SetActiveObject(selected);
  // The whole name has to match, including case: "palvo 1" finds nothing although "Palvo 1"
  // exists.
  struct Case {
    const char* name;
    CVelMixerPrimitive* expected;
  } cases[] = {{"Palvo 2", two.effect.get()},
               {"Palvo 1", one.effect.get()},
               {"palvo 1", nullptr},
               {"Palvo 3", nullptr},
               {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selected->SetName(c.name);
    EXPECT_EQ(mixer->FindPrimitiveForActiveObject(&appWrapper), c.expected);
  }
  // A name that matches is set first, so that each null below comes from the missing application,
  // property or canvas and not from the name.
  selected->SetName("Palvo 1");
  EXPECT_EQ(mixer->FindPrimitiveForActiveObject(nullptr), nullptr);
  scene->RemoveMember("ActiveObject");
  EXPECT_EQ(mixer->FindPrimitiveForActiveObject(&appWrapper), nullptr);
  // Put back before the canvas is taken away, so that the last check fails for the canvas alone.
  scene->RestoreMember("ActiveObject");
  app->SetActiveCanvas(nullptr);
  EXPECT_EQ(mixer->FindPrimitiveForActiveObject(&appWrapper), nullptr);
}

TEST_F(EffectMapTest, TimelineAddAsksTheHostForTheNextEffectAndFillsIt) {
  ServeEffects();
  // These two hold numbers 1 and 2, which is why the host is asked for "Palvo 3" below.
  SceneEffect one = AddEffect(0);
  SceneEffect two = AddEffect(0);
  ASSERT_TRUE(mixer->transition.SetEffect(kEffectFade));
  ASSERT_TRUE(mixer->transition.SetDuration(12));
  scene->SetInsertFrame(50);
  scene->SetFrameBuffer(4);
  board.ClearLog();

  ASSERT_TRUE(mixer->TimelineAdd(&appWrapper));
  auto calls = scene->CallsTo("ProxyBasedPrimitive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<Variant>{Variant("Palvo 3"), Variant(kControlProgId),
                                                 Variant("Palvo")}));
  auto node = scene->FindNode("Palvo 3");
  ASSERT_TRUE(node);
  CVelMixerPrimitive* added = EffectOf(node);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->GetNumber(), 3);
  EXPECT_EQ(added->GetFrameBuffer(), 4);
  EXPECT_EQ(added->transition.GetEffect(), kEffectFade);
  EXPECT_EQ(added->transition.GetDuration(), 12);
  // The node ends at the insert frame plus the duration: 50 + 12 = 62.
  EXPECT_EQ(node->OutTime(), 62);
  // Uploaded once, into bank 3's slots 7 and 8.
  EXPECT_EQ(CountSent("\\MX\\B\\7\\F\\13\\"), 1u);
  EXPECT_EQ(CountSent("\\MX\\B\\8\\F\\13\\"), 1u);

  // A host that creates nothing: still true, and the number stays free.
  app->RegisterPrimitiveServer(kControlProgId, [](ObjectRef, ObjectRef) { return ObjectRef(); });
  EXPECT_TRUE(mixer->TimelineAdd(&appWrapper));
  // Numbers 1 to 3 are held, the third by the effect in the scene, so the request names 4 even
  // though nothing comes of it.
  EXPECT_EQ(scene->CallsTo("ProxyBasedPrimitive").back().args.at(0), Variant("Palvo 4"));
  // Checked before `at`, which throws on a missing key. An entry can exist with a null pointer, so
  // code that walks the map has to allow for null.
  EXPECT_EQ(mixer->primitives.count(4), 1u);
  EXPECT_EQ(mixer->primitives.at(4), nullptr) << "an empty entry is left behind";

  EXPECT_FALSE(mixer->TimelineAdd(nullptr));
  // Unlike a host that creates nothing, a canvas without a scene makes the call fail.
  canvas->SetScene(nullptr);
  EXPECT_FALSE(mixer->TimelineAdd(&appWrapper));
}

TEST_F(EffectMapTest, TimelineUpdateCopiesIntoTheSelectedEffect) {
  ServeEffects();
  ASSERT_TRUE(mixer->TimelineAdd(&appWrapper));
  auto node = scene->FindNode("Palvo 1");
  ASSERT_TRUE(node);
  EXPECT_FALSE(mixer->TimelineUpdate(&appWrapper)) << "nothing selected";
  scene->SetActiveObject(node);
  ASSERT_TRUE(mixer->transition.SetEffect(kEffectDissolve));
  ASSERT_TRUE(mixer->transition.SetDuration(8));
  ASSERT_TRUE(mixer->TimelineUpdate(&appWrapper));
  EXPECT_EQ(EffectOf(node)->transition.GetEffect(), kEffectDissolve);
  // No insert frame was set here, so the node starts at 0 and ends at 0 + 8.
  EXPECT_EQ(node->OutTime(), 8);
}

TEST_F(EffectMapTest, PrepareAllReadiesTheBufferAndEffectsOfNoBuffer) {
  SceneEffect onOne = AddEffect(0, 1);
  SceneEffect onTwo = AddEffect(0, 2);
  SceneEffect unprepared = AddEffect(0, 2);  // frame buffer -1 until prepared
  ASSERT_TRUE(onOne.effect->Prepare());
  ASSERT_TRUE(onTwo.effect->Prepare());
  // Preparing writes the effect's name back to its node, so a blanked name shows afterwards
  // whether PrepareAll reached that effect.
  onOne.node->SetName("");
  onTwo.node->SetName("");

  ASSERT_TRUE(mixer->primitives.PrepareAll(1));
  EXPECT_EQ(onOne.node->Name(), "Palvo 1");
  EXPECT_EQ(onTwo.node->Name(), "") << "another buffer's effect is left alone";
  EXPECT_EQ(unprepared.node->Name(), "Palvo 3") << "an effect of no buffer is prepared";
  // It was picked up for buffer 1 because its own buffer was still -1; preparing it then read 2
  // from the access object.
  EXPECT_EQ(unprepared.effect->GetFrameBuffer(), 2);

  SceneEffect nodeless = AddEffect(0, 1);
  // This effect has not been prepared either, so PrepareAll(1) takes it up and fails on the
  // missing node.
  nodeless.access->SetNode(nullptr);
  EXPECT_FALSE(mixer->primitives.PrepareAll(1)) << "one failing effect fails the whole";
  EXPECT_EQ(onOne.node->Name(), "Palvo 1");
}

TEST_F(EffectMapTest, PrepareAllShowsEffectsStartingAtZeroWithMixOnRead) {
  SceneEffect e = AddEffect(0, 0);
  auto props = Items(e);
  // The items must be on the node before PrepareAll, which loads the transition from them. Output1
  // = 1 is binary 01, so its bit 1 is clear.
  props->Set("Mix.Version", Variant(std::int32_t{2}));
  props->Set("Mix.Output1", Variant(std::int32_t{1}));  // bit 1 clear: Output Mix on Read
  board.ClearLog();
  ASSERT_TRUE(mixer->primitives.PrepareAll(0));
  EXPECT_TRUE(e.effect->transition.GetOutputMixOnRead());
  EXPECT_EQ(mixer->GetCurrentPrimitive(), e.effect.get()) << "rendered at frame 0";

  // It gets the same items as the first effect, so the start frame of 10 is the only reason it
  // does not become current.
  SceneEffect later = AddEffect(10, 0);
  Items(later)->Set("Mix.Version", Variant(std::int32_t{2}));
  Items(later)->Set("Mix.Output1", Variant(std::int32_t{1}));
  ASSERT_TRUE(mixer->primitives.PrepareAll(0));
  EXPECT_EQ(mixer->GetCurrentPrimitive(), e.effect.get()) << "one that starts later is not";
}

TEST_F(EffectMapTest, ShowPrimitivePutsTheEffectIntoThePanelsTransition) {
  CountingPanel panel;
  mixer->SetPanel(&panel);
  SceneEffect e = AddEffect(0, 0);
  ASSERT_TRUE(e.effect->CopyToScene(&mixer->transition));
  // Effect, duration and position are set on the scene effect alone, so finding them in the
  // panel's transition below shows that they were copied.
  ASSERT_TRUE(e.effect->transition.SetEffect(kEffectFade));
  ASSERT_TRUE(e.effect->transition.SetDuration(10));
  ASSERT_TRUE(e.effect->transition.SetPosition(3));
  board.ClearLog();

  ASSERT_TRUE(mixer->ShowPrimitive(e.effect.get()));
  EXPECT_EQ(mixer->GetCurrentPrimitive(), e.effect.get());
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectFade);
  EXPECT_EQ(mixer->transition.GetPosition(), 3);
  // The settings are copied but the bank is not: the panel's transition stays in bank 0 while the
  // effect keeps bank 1.
  EXPECT_EQ(mixer->transition.GetBank(), 0);
  EXPECT_EQ(panel.refreshCalls, 1);
  // The panel's transition goes out into its own slots and shows frame 3.
  const Texts sent = Sent();
  // Guards the `end() - 2` below, which would be invalid with fewer than two commands.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(Texts(sent.end() - 2, sent.end()),
            (Texts{"\\MX\\P\\1\\1\\3\\\\", "\\MX\\P\\2\\2\\3\\\\"}));

  // Again, nothing changed: the effect's own slots (bank 1) show its frame,
  // after the effect's own changes went into them the first time.
  board.ClearLog();
  ASSERT_TRUE(mixer->ShowPrimitive(e.effect.get()));
  EXPECT_EQ(CountSent("\\MX\\B\\3\\F\\11\\"), 1u);
  board.ClearLog();
  ASSERT_TRUE(mixer->ShowPrimitive(e.effect.get()));
  // With nothing left to upload, only the two play commands remain: bank 1 has slots 2 * 1 + 1 = 3
  // and 2 * 1 + 2 = 4, shown at position 3.
  EXPECT_EQ(Sent(), (Texts{"\\MX\\P\\1\\3\\3\\\\", "\\MX\\P\\2\\4\\3\\\\"}));
  EXPECT_FALSE(mixer->ShowPrimitive(nullptr));
  // The panel is a local that dies with this test body, while the fixture's mixer lives on until
  // the fixture is destroyed.
  mixer->SetPanel(nullptr);
}

TEST_F(EffectMapTest, SceneReadPreparesAndMovesTheSelectionOffAnotherEffect) {
  SceneEffect current = AddEffect(0, 0);
  SceneEffect other = AddEffect(0, 0);
  ASSERT_TRUE(current.effect->Prepare());
  ASSERT_TRUE(other.effect->Prepare());
  mixer->SetCurrentPrimitive(current.effect.get(), false);

  // Only a selected effect other than the current one causes a Select call; the current effect, or
  // no selection, is left as it is.
  struct Case {
    std::shared_ptr<sim::SimSceneNode> selected;
    std::size_t selects;
  } cases[] = {{current.node, 0}, {other.node, 1}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected ? c.selected->Name() : "nothing selected");
    scene->ClearCalls();
    scene->SetActiveObject(c.selected);
    EXPECT_TRUE(mixer->OnSceneRead(&appWrapper));
    auto selects = scene->CallsTo("Select");
    ASSERT_EQ(selects.size(), c.selects);
    if (c.selects) {
      // The selection moves to the "Global Light" node, not to the current effect.
      EXPECT_EQ(selects[0].args,
                (std::vector<Variant>{Variant("Global Light"), Variant(std::int32_t{0})}));
    }
  }
  // The watcher of the active buffer was created for the read; the
  // application is kept for later events.
  EXPECT_NE(mixer->buffers.FindWatcher(0), nullptr);
  // A null application is accepted here and does not detach the one kept from the reads above.
  EXPECT_TRUE(mixer->OnSceneRead(nullptr));
  EXPECT_TRUE(mixer->GetApplication().IsAttached());
}

}  // namespace
}  // namespace palvo::test
