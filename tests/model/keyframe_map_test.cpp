// The timeline: Begin and End, Tweens and the handles that hold them,
// interpolation, moving End, swapping and copying keyframes, and the map's
// archive and scene forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/keyframe_map.h"
#include "model/transition.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {
namespace {

// The keys come out in the map's own order, so one comparison with an expected list checks order,
// positions and the absence of extra entries, a leftover Tween for instance.
std::vector<std::int32_t> Keys(const CVelMixerKeyframeMap& map) {
  std::vector<std::int32_t> keys;
  for (const auto& [key, keyframe] : map) keys.push_back(key);
  return keys;
}

// A Fade of 30 frames whose Begin has layer 1 of output 1 at 0 and End at 255.
struct FadeOf30 {
  CVelMix mix{kEffectFade};
  CVelMixerKeyframe* begin() { return mix.FindKeyframe(CVelMixerKeyframe::kBegin); }
  CVelMixerKeyframe* end() { return mix.FindKeyframe(CVelMixerKeyframe::kEnd); }
  // Begin and End differ in both a fade and a route: the fade is what gets interpolated, while the
  // route shows which neighbour a Tween copied. End's layer 1 is not set here and keeps the 255
  // that a new keyframe has.
  FadeOf30() {
    begin()->GetOutput(1)->GetLayer(1)->SetFade(0);
    begin()->GetOutput(1)->SetRoute(2, 0, true);
    // The last argument keeps the change in this keyframe. With false it would spread to the whole
    // timeline, and End's keyer would be on as well.
    begin()->GetOutput(1)->SetKeyer(true, true);
    end()->GetOutput(1)->SetRoute(2, 4, true);
    // The setters above mark the transition as modified. Clearing the mark lets a test attribute a
    // later one to its own calls.
    mix.SetModified(false);
  }
};

// Without an effect the transition is one frame long, so End sits at position 1, which happens to
// equal its number. FindKeyframe takes that number and GetKeyframeAt takes a position; in a Fade
// of 30 frames End is still number 1 but at position 30.
TEST(KeyframeMap, NewTransitionHasBeginAndEnd) {
  CVelMix mix;
  EXPECT_EQ(Keys(mix.keyframes), (std::vector<std::int32_t>{0, 1}));
  CVelMixerKeyframe* end = mix.FindKeyframe(CVelMixerKeyframe::kEnd);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->GetName(), "End");
  EXPECT_EQ(end->GetPosition(), 1);
  EXPECT_EQ(end->GetParent(), &mix.keyframes);
  EXPECT_EQ(end->GetOutput(2)->GetName(), "Output2");
  EXPECT_EQ(end->GetOutput(3), nullptr);
  EXPECT_EQ(mix.FindKeyframe(7), nullptr);
  CVelMixerKeyframePtr at0(mix.keyframes.GetKeyframeAt(0));
  CVelMixerKeyframePtr at1(mix.keyframes.GetKeyframeAt(1));
  EXPECT_EQ(at0->GetName(), "Begin");
  EXPECT_EQ(at1.get(), end);
  // Asking for occupied positions hands out the keyframes already there, so the two lookups add no
  // Tween.
  EXPECT_EQ(mix.keyframes.size(), 2u);
}

TEST(KeyframeMap, TweenBetweenKeyframesIsInterpolatedAndGoesWithItsHandle) {
  FadeOf30 fade;
  {
    // No keyframe sits at 15, so the lookup makes a Tween and enters it in the map under that key.
    // The inner scope ends the handle, and with it the Tween, before the map is listed again.
    CVelMixerKeyframePtr tween(fade.mix.keyframes.GetKeyframeAt(15));
    ASSERT_TRUE(tween);
    EXPECT_EQ(tween->GetNumber(), CVelMixerKeyframe::kTween);
    EXPECT_EQ(tween->GetName(), "Tween");
    EXPECT_EQ(tween->GetPosition(), 15);
    // Frame 15 of 30 is 50 %, and half of 255 is 127.5, which becomes 127. Layer 2 is 255 on both
    // sides and so stays at 255.
    EXPECT_EQ(tween->GetOutput(1)->GetLayer(1)->GetFade(), 127);
    EXPECT_EQ(tween->GetOutput(1)->GetLayer(2)->GetFade(), 255);
    // Routes and keyer come from Begin, not from End.
    EXPECT_EQ(tween->GetOutput(1)->GetRoute(2), 0);
    EXPECT_TRUE(tween->GetOutput(1)->IsKeyerOn());
    EXPECT_EQ(Keys(fade.mix.keyframes), (std::vector<std::int32_t>{0, 15, 30}));
  }
  EXPECT_EQ(Keys(fade.mix.keyframes), (std::vector<std::int32_t>{0, 30}));

  // Beyond End: a plain copy of End.
  CVelMixerKeyframePtr beyond(fade.mix.keyframes.GetKeyframeAt(40));
  EXPECT_EQ(beyond->GetNumber(), CVelMixerKeyframe::kTween);
  EXPECT_EQ(beyond->GetPosition(), 40);
  EXPECT_EQ(beyond->GetOutput(1)->GetLayer(1)->GetFade(), 255);
  // Route 4 is End's. A Tween between the keyframes has Begin's route 0 instead, so this tells the
  // two sources apart.
  EXPECT_EQ(beyond->GetOutput(1)->GetRoute(2), 4);
}

TEST(KeyframeMap, SharedTweenLivesUntilItsLastHandleEnds) {
  // Either handle may end first; the Tween must outlive both.
  for (bool creatorEndsFirst : {true, false}) {
    SCOPED_TRACE(creatorEndsFirst ? "creator first" : "sharer first");
    FadeOf30 fade;
    // Each handle lives in a unique_ptr so that the test can end either one at a chosen moment,
    // which plain locals with their fixed reverse order would not allow.
    auto first = std::make_unique<CVelMixerKeyframePtr>(fade.mix.keyframes.GetKeyframeAt(15));
    auto second = std::make_unique<CVelMixerKeyframePtr>(fade.mix.keyframes.GetKeyframeAt(15));
    // The second lookup finds the Tween in the map and shares it. A second Tween could not be kept
    // under the same key.
    ASSERT_EQ(first->get(), second->get());
    CVelMixerKeyframe* tween = first->get();
    // After the swap `second` owns the creator's handle and `first` the sharer's, so the checks
    // below serve both orders unchanged.
    if (creatorEndsFirst) std::swap(first, second);
    // `second` now holds the handle that ends first.
    second.reset();
    EXPECT_EQ(Keys(fade.mix.keyframes), (std::vector<std::int32_t>{0, 15, 30}));
    // The address is compared too, because a Tween deleted and made anew at 15 would pass the key
    // check alone.
    ASSERT_EQ(fade.mix.keyframes.at(15), tween);
    EXPECT_EQ((*first)->GetNumber(), CVelMixerKeyframe::kTween);
    EXPECT_EQ((*first)->GetOutput(1)->GetLayer(1)->GetFade(), 127);
    // A third look at the same frame still finds the same Tween.
    {
      CVelMixerKeyframePtr third(fade.mix.keyframes.GetKeyframeAt(15));
      EXPECT_EQ(third.get(), tween);
    }
    // The third handle has ended by now. Its release takes back only its own reference, so the
    // Tween stays for `first`.
    EXPECT_EQ(fade.mix.keyframes.count(15), 1u);
    first.reset();
    EXPECT_EQ(Keys(fade.mix.keyframes), (std::vector<std::int32_t>{0, 30}));
  }
}

TEST(KeyframeMap, HandlesOnRealKeyframesLeaveThemInPlace) {
  FadeOf30 fade;
  CVelMixerKeyframe* end = fade.end();
  {
    CVelMixerKeyframePtr a(end);
    CVelMixerKeyframePtr b(end);
    // One reference exists without any handle, and a and b add one each: 1 + 2 = 3. That first
    // reference is why a real keyframe outlasts its handles while a Tween does not.
    EXPECT_EQ(end->GetRefCount(), 3);
  }
  EXPECT_EQ(end->GetRefCount(), 1);
  EXPECT_EQ(fade.mix.keyframes.at(30), end);
  // An empty handle is allowed: it tests false, and its end at the close of the test has no
  // keyframe to release.
  CVelMixerKeyframePtr none(nullptr);
  EXPECT_FALSE(none);
}

TEST(KeyframeInterpolate, WorkedValues) {
  // Where the positions differ, the share of the way is (tweenPos - beforePos) / (afterPos -
  // beforePos). For 100 to 200 over frames 0 to 4, frame 1 is a quarter of the way and gives 125.
  // One row starts at 3 rather than 0, and one puts the Tween on the later keyframe's frame, where
  // it takes that fade whole.
  struct Case {
    std::int32_t beforeFade, afterFade, beforePos, afterPos, tweenPos, result;
  } cases[] = {
      {0, 255, 0, 30, 15, 127},  {255, 0, 0, 30, 15, 127},  {0, 255, 0, 30, 10, 85},
      {0, 255, 0, 30, 20, 170},  {100, 200, 0, 4, 1, 125},  {255, 255, 0, 30, 7, 255},
      {255, 255, 3, 9, 4, 255},  {0, 0, 0, 30, 29, 0},      {0, 255, 0, 30, 30, 255},
      // A tie that rounding each step would push to 3: the level is formed
      // exactly and rounded once, 0.98039 % is 2.4999 and gives 2.
      {1, 4, 0, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.beforeFade << "," << c.afterFade << "," << c.beforePos
                                      << "," << c.afterPos << "," << c.tweenPos);
    // These keyframes belong to no map, so Interpolate is tested on its own, without the lookup
    // that finds the neighbours.
    CVelMixerKeyframe before(CVelMixerKeyframe::kBegin, nullptr);
    CVelMixerKeyframe after(CVelMixerKeyframe::kEnd, nullptr);
    before.SetPosition(c.beforePos);
    after.SetPosition(c.afterPos);
    // Both outputs and layers 0 to 4 get the same fades, so a layer that the interpolation skips
    // shows up as a wrong value, except in rows where both neighbours are equal.
    for (int o = 1; o <= 2; ++o) {
      for (int j = 0; j <= 4; ++j) {
        before.GetOutput(o)->GetLayer(j)->SetFade(c.beforeFade);
        after.GetOutput(o)->GetLayer(j)->SetFade(c.afterFade);
      }
    }
    // The Tween starts as a copy of `before` and needs its position before Interpolate, which
    // works out the share of the way from the three positions.
    CVelMixerKeyframe tween(CVelMixerKeyframe::kTween, &before);
    tween.SetPosition(c.tweenPos);
    ASSERT_TRUE(tween.Interpolate(&before, &after));
    for (int o = 1; o <= 2; ++o)
      for (int j = 0; j <= 4; ++j)
        EXPECT_EQ(tween.GetOutput(o)->GetLayer(j)->GetFade(), c.result) << o << "/" << j;
  }
}

// With either neighbour missing, Interpolate reports false and leaves the fades as the constructor
// copied them, here the 10 of output 2, layer 3.
TEST(KeyframeInterpolate, NeedsBothNeighbours) {
  CVelMixerKeyframe before(CVelMixerKeyframe::kBegin, nullptr);
  before.GetOutput(2)->GetLayer(3)->SetFade(10);
  CVelMixerKeyframe tween(CVelMixerKeyframe::kTween, &before);
  tween.SetPosition(5);
  EXPECT_FALSE(tween.Interpolate(&before, nullptr));
  EXPECT_FALSE(tween.Interpolate(nullptr, &before));
  EXPECT_EQ(tween.GetOutput(2)->GetLayer(3)->GetFade(), 10);
}

TEST(KeyframeMarks, TweenChangesStopAtTheTweenButTimelineWideOnesReachTheTransition) {
  FadeOf30 fade;
  // Declared after the fixture, the handle is destroyed before it, so the Tween is given back
  // while its map still exists.
  CVelMixerKeyframePtr tween(fade.mix.keyframes.GetKeyframeAt(10));
  ASSERT_FALSE(fade.mix.IsModified());
  // A level belongs to one keyframe. On a Tween, which goes with its handle, the change marks
  // neither the Tween itself, nor the map, nor the transition.
  tween->GetOutput(2)->SetLevel(3, 20);
  EXPECT_FALSE(fade.mix.IsModified());
  EXPECT_FALSE(fade.mix.keyframes.IsModified());
  EXPECT_FALSE(tween->IsModified());

  // The keyer changes in every keyframe, the Tween included.
  tween->GetOutput(2)->SetKeyer(true, false);
  EXPECT_TRUE(fade.begin()->GetOutput(2)->IsKeyerOn());
  EXPECT_TRUE(fade.end()->GetOutput(2)->IsKeyerOn());
  EXPECT_TRUE(tween->GetOutput(2)->IsKeyerOn());
  // The spread goes across keyframes but not across outputs: End's output 1 keeps its keyer off.
  EXPECT_FALSE(fade.end()->GetOutput(1)->IsKeyerOn());
  EXPECT_TRUE(fade.mix.IsModified());

  fade.mix.SetModified(false);
  // Clearing the transition reaches down to the outputs of its keyframes, unlike the clearing of a
  // plain base object, which stays local.
  EXPECT_FALSE(fade.begin()->GetOutput(2)->IsModified());
  EXPECT_TRUE(tween->GetOutput(1)->SetRoute(3, 0, false));
  EXPECT_EQ(fade.begin()->GetOutput(1)->GetRoute(3), 0);
  EXPECT_EQ(fade.end()->GetOutput(1)->GetRoute(3), 0);
  // Route 3 of output 2 still holds its initial value, its own index, because the change was made
  // on output 1.
  EXPECT_EQ(fade.end()->GetOutput(2)->GetRoute(3), 3);
  EXPECT_TRUE(fade.mix.IsModified());
  // Source 9 is refused, and the timeline keeps the route of 0 set just before.
  EXPECT_FALSE(tween->GetOutput(1)->SetRoute(3, 9, false));
  EXPECT_EQ(fade.end()->GetOutput(1)->GetRoute(3), 0);
}

TEST(KeyframeEnd, SetEndPositionMovesEndOnly) {
  FadeOf30 fade;
  CVelMixerKeyframe* end = fade.end();
  // Moving End to where it already is counts as success. Zero, Begin's frame, and negative
  // positions are refused.
  EXPECT_TRUE(fade.mix.keyframes.SetEndPosition(30));
  EXPECT_EQ(fade.mix.keyframes.at(30), end);
  EXPECT_FALSE(fade.mix.keyframes.SetEndPosition(0));
  EXPECT_FALSE(fade.mix.keyframes.SetEndPosition(-4));
  EXPECT_TRUE(fade.mix.keyframes.SetEndPosition(12));
  EXPECT_EQ(Keys(fade.mix.keyframes), (std::vector<std::int32_t>{0, 12}));
  // The same object is entered under the new key, so pointers to End stay valid and its content
  // moves along. Key and GetPosition must agree afterwards.
  EXPECT_EQ(fade.mix.keyframes.at(12), end);
  EXPECT_EQ(end->GetPosition(), 12);
  EXPECT_EQ(end->GetOutput(1)->GetLayer(1)->GetFade(), 255);
}

TEST(KeyframeEnd, HeldTweenBlocksEndFromItsFrame) {
  FadeOf30 fade;
  CVelMixerKeyframe* end = fade.end();
  CVelMixerKeyframePtr tween(fade.mix.keyframes.GetKeyframeAt(20));
  // Two keyframes cannot share a key. The move is refused as a whole: the Tween keeps frame 20,
  // and End keeps both its key and its position of 30.
  EXPECT_FALSE(fade.mix.keyframes.SetEndPosition(20));
  EXPECT_EQ(fade.mix.keyframes.at(20), tween.get());
  EXPECT_EQ(fade.mix.keyframes.at(30), end);
  EXPECT_EQ(end->GetPosition(), 30);
  // The transition refuses the duration rather than leave End behind it.
  EXPECT_FALSE(fade.mix.SetDuration(20));
  EXPECT_EQ(fade.mix.GetDuration(), 30);
  // Frame 25 is free, so this succeeds although the Tween at 20 is still held. Only the target
  // frame has to be clear.
  EXPECT_TRUE(fade.mix.SetDuration(25));
  EXPECT_EQ(fade.mix.keyframes.at(25), end);
}

TEST(KeyframeEnd, HeldTweenBeyondEndIsNotTakenForTheEnd) {
  FadeOf30 fade;
  CVelMixerKeyframe* end = fade.end();
  {
    CVelMixerKeyframePtr tween(fade.mix.keyframes.GetKeyframeAt(20));
    // The keys go from 0, 20, 30 to 0, 15, 20. From here on the last key is the Tween's, so the
    // next move must find End by its number; moving the last entry would take the Tween to 10 and
    // leave End at 15.
    ASSERT_TRUE(fade.mix.SetDuration(15));
    ASSERT_TRUE(fade.mix.SetDuration(10));
    EXPECT_EQ(Keys(fade.mix.keyframes), (std::vector<std::int32_t>{0, 10, 20}));
    EXPECT_EQ(fade.mix.keyframes.at(10), end);
    EXPECT_EQ(fade.mix.keyframes.at(20), tween.get());
  }
  // Lying behind End does not change a Tween's lifetime: it still leaves the map with its handle.
  EXPECT_EQ(Keys(fade.mix.keyframes), (std::vector<std::int32_t>{0, 10}));
}

TEST(KeyframeEnd, EmptyMapGetsEndAsADefaultKeyframe) {
  CVelMixerKeyframeMap map;
  // Emptying the map first leaves no End to move, so SetEndPosition has to make one, number it as
  // End and make the map its parent.
  map.DeleteAll();
  EXPECT_TRUE(map.SetEndPosition(5));
  ASSERT_EQ(Keys(map), std::vector<std::int32_t>{5});
  EXPECT_EQ(map.at(5)->GetNumber(), CVelMixerKeyframe::kEnd);
  EXPECT_EQ(map.at(5)->GetParent(), &map);
}

TEST(KeyframeSwap, OutputsExchangeContentButKeepNamesAndSlots) {
  FadeOf30 fade;
  CVelMixerKeyframe* begin = fade.begin();
  CVelMixerOutput* one = begin->GetOutput(1);
  CVelMixerOutput* two = begin->GetOutput(2);
  // Level 50 is stored as a fade of 127. This and the route give output 2 content of its own, so
  // the swap can be followed in both directions.
  two->SetLevel(0, 50);
  two->SetRoute(0, 4, true);
  // The slots get different values because equal ones could not show whether the swap had carried
  // them along.
  one->lastStateSlot = 1;
  two->lastStateSlot = 2;
  fade.mix.SetModified(false);

  ASSERT_TRUE(begin->SwapOutputs());
  EXPECT_EQ(one->GetName(), "Output1");
  EXPECT_EQ(two->GetName(), "Output2");
  EXPECT_EQ(one->GetIndex(), 1);
  EXPECT_EQ(two->GetIndex(), 2);
  EXPECT_EQ(one->GetLayer(0)->GetFade(), 127);
  EXPECT_EQ(one->GetRoute(0), 4);
  EXPECT_FALSE(one->IsKeyerOn());
  // Output 2 had its initial route 2 here, and output 1 had 0. The crossing of untouched values
  // shows that whole layers are exchanged, not just those that were set.
  EXPECT_EQ(one->GetRoute(2), 2);
  EXPECT_EQ(two->GetLayer(1)->GetFade(), 0);
  EXPECT_EQ(two->GetRoute(2), 0);
  EXPECT_TRUE(two->IsKeyerOn());
  EXPECT_EQ(two->GetLayer(0)->GetFade(), 255);
  EXPECT_EQ(one->lastStateSlot, 1);
  EXPECT_EQ(two->lastStateSlot, 2);
  EXPECT_TRUE(fade.mix.IsModified());
}

TEST(KeyframeCopy, CopiesAreIndependentAndHeldTweensStayBehind) {
  FadeOf30 source;
  // The Tween at 7 is in the source map during the copy, yet it must not reach the target, where
  // no handle would hold it.
  CVelMixerKeyframePtr held(source.mix.keyframes.GetKeyframeAt(7));
  CVelMix target;
  target.keyframes.CopyKeyframes(source.mix.keyframes);
  // The target's own End at 1 is gone: copying replaces the old keyframes rather than merging the
  // two timelines.
  ASSERT_EQ(Keys(target.keyframes), (std::vector<std::int32_t>{0, 30}));
  for (std::int32_t key : {0, 30}) {
    CVelMixerKeyframe* copy = target.keyframes.at(key);
    CVelMixerKeyframe* original = source.mix.keyframes.at(key);
    EXPECT_NE(copy, original);
    // A copy that kept the source map as its parent would send its modified marks to the wrong
    // transition.
    EXPECT_EQ(copy->GetParent(), &target.keyframes);
    EXPECT_EQ(copy->GetNumber(), original->GetNumber());
    EXPECT_EQ(copy->GetPosition(), key);
    for (int o = 1; o <= 2; ++o) {
      EXPECT_EQ(copy->GetOutput(o)->IsKeyerOn(), original->GetOutput(o)->IsKeyerOn());
      for (int j = 0; j <= 4; ++j) {
        EXPECT_EQ(copy->GetOutput(o)->GetRoute(j), original->GetOutput(o)->GetRoute(j));
        EXPECT_EQ(copy->GetOutput(o)->GetLayer(j)->GetFade(),
                  original->GetOutput(o)->GetLayer(j)->GetFade());
      }
    }
  }
  // Equal values alone would not rule out shared outputs or layers. Writing to the copy and
  // finding the source's 0 unchanged does.
  target.keyframes.at(0)->GetOutput(1)->SetLevel(1, 100);
  EXPECT_EQ(source.begin()->GetOutput(1)->GetLayer(1)->GetFade(), 0);
}

class KeyframeMapArchiveTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(KeyframeMapArchiveTest, MapWithBeginAndEndIs276BytesAndReadsBack) {
  FadeOf30 fade;
  fade.end()->GetOutput(2)->SetLevel(4, 10);
  const std::string image = ArchiveImage(dir / "map.bin", [&](Archive& a) {
    return fade.mix.keyframes.Persist(kPersistArchiveWrite, &a);
  });
  // The size is 8 bytes for version and count plus two keyframes of 134. A keyframe is a 4-byte
  // version and two outputs of 65, and an output is a 4-byte version, the keyer byte and five
  // layers of 12: 8 + 2 * (4 + 2 * (5 + 5 * 12)) = 276.
  ASSERT_EQ(image.size(), 276u);
  EXPECT_EQ(I32At(image, 0), 1);  // version
  // The stored count is 1 although two keyframes follow, so it cannot be used directly as the
  // number of records.
  EXPECT_EQ(I32At(image, 4), 1);  // count
  EXPECT_EQ(I32At(image, 8), 1);  // Begin's version
  // Begin's output 1: version, keyer byte, then layer 1's fade of 0.
  EXPECT_EQ(image[16], 1);
  // Layers start at 17, behind output 1's version and keyer byte. Layer 1 is 12 bytes further on,
  // and the fade is at offset 8 within a layer, which makes 37.
  EXPECT_EQ(I32At(image, 17 + 12 + 8), 0);
  // End's output 2, layer 4's fade (level 10 % is 25).
  EXPECT_EQ(I32At(image, 8 + 134 + 4 + 65 + 5 + 12 * 4 + 8), 25);

  // A new Fade has neither the fades nor the routes set above, so the values checked below can
  // only have come from the image.
  CVelMix target(kEffectFade);
  ASSERT_TRUE(ReadImage(dir / "map.bin", image, [&](Archive& a) {
    return target.keyframes.Persist(kPersistArchiveRead, &a);
  }));
  CVelMixerKeyframe* begin = target.FindKeyframe(0);
  CVelMixerKeyframe* end = target.FindKeyframe(1);
  EXPECT_EQ(begin->GetOutput(1)->GetLayer(1)->GetFade(), 0);
  EXPECT_TRUE(begin->GetOutput(1)->IsKeyerOn());
  EXPECT_EQ(begin->GetOutput(1)->GetRoute(2), 0);
  EXPECT_EQ(end->GetOutput(1)->GetRoute(2), 4);
  EXPECT_EQ(end->GetOutput(2)->GetLayer(4)->GetFade(), 25);

  // Begin fills bytes 8 to 141, so a cut at 200 falls inside End's output 1. The read must fail
  // even though Begin was complete.
  CVelMix cut(kEffectFade);
  EXPECT_FALSE(ReadImage(dir / "short.bin", image.substr(0, 200), [&](Archive& a) {
    return cut.keyframes.Persist(kPersistArchiveRead, &a);
  }));
}

// A Tween that a handle holds while the map is written is no part of the
// record: the file keeps its two keyframes and reads back in step.
TEST_F(KeyframeMapArchiveTest, HeldTweenIsLeftOutOfTheRecord) {
  FadeOf30 fade;
  CVelMixerKeyframePtr tween(fade.mix.keyframes.GetKeyframeAt(15));
  ASSERT_EQ(tween->GetNumber(), CVelMixerKeyframe::kTween);
  const std::string image = ArchiveImage(dir / "map.bin", [&](Archive& a) {
    return fade.mix.keyframes.Persist(kPersistArchiveWrite, &a);
  });
  EXPECT_EQ(image.size(), 276u);
  // This is the interpolated 127, taken before the read so that any bytes landing in the Tween
  // would show.
  const int before = tween->GetOutput(1)->GetLayer(1)->GetFade();
  // The Tween is still in the map, between Begin and End. If reading did not pass over it, it
  // would take End's 134 bytes and nothing would be left for End.
  ASSERT_TRUE(ReadImage(dir / "map.bin", image, [&](Archive& a) {
    return fade.mix.keyframes.Persist(kPersistArchiveRead, &a);
  }));
  EXPECT_EQ(tween->GetOutput(1)->GetLayer(1)->GetFade(), before);
}

TEST(KeyframeMapScene, ItemsUnderTheOwnersPropertyObject) {
  SceneNodeFixture scene;
  CountingOwner owner;
  CVelMixerBase root;
  root.SetName("Palvo");
  root.SetOwner(&owner);
  FadeOf30 fade;
  // The property names come from the parent chain: the root gives the object name, and its owner
  // gives the prefix in front of it. This link has to be in place before the first Persist.
  fade.mix.SetParent(&root);
  fade.end()->GetOutput(2)->SetLevel(1, 50);
  auto props = scene.Add("Orvane.Quorlet.Palvo.1::Palvo Properties");
  ASSERT_TRUE(fade.mix.keyframes.Persist(kPersistSave, &scene.wrapper));
  EXPECT_EQ(props->Get("Mix.Keyframe.Count"), Variant(std::int32_t{1}));
  EXPECT_EQ(props->Get("Mix.Keyframe.End.Output2.Layer1.Fade"), Variant(std::int32_t{127}));
  EXPECT_EQ(props->Get("Mix.Keyframe.Begin.Output1.Layer1.Fade"), Variant(std::int32_t{0}));
  EXPECT_EQ(props->Get("Mix.Keyframe.Begin.Output1.KeyerOn"), Variant(std::int32_t{1}));

  // The number is stored as text this time, and loading converts it to 64.
  props->Set("Mix.Keyframe.End.Output2.Layer1.Fade", Variant("64"));
  ASSERT_TRUE(fade.mix.keyframes.Persist(kPersistLoad, &scene.wrapper));
  EXPECT_EQ(fade.end()->GetOutput(2)->GetLayer(1)->GetFade(), 64);

  // No count, no keyframes: the levels stay.
  props->Set("Mix.Keyframe.Count", Variant());
  // The fade is changed as well, so a load that ignored the missing count would be caught by 1
  // replacing 64.
  props->Set("Mix.Keyframe.End.Output2.Layer1.Fade", Variant(std::int32_t{1}));
  EXPECT_FALSE(fade.mix.keyframes.Persist(kPersistLoad, &scene.wrapper));
  EXPECT_EQ(fade.end()->GetOutput(2)->GetLayer(1)->GetFade(), 64);
}

}  // namespace
}  // namespace palvo::test
