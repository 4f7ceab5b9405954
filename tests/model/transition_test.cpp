// The transition: effect, duration and position rules, which keyframe can be
// edited, preparing, showing and running it on the board, and its archive and
// scene forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/transition.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;

// The output state every fresh output sends, in state slot `slot`.
std::string FreshState(int slot) {
  return "\\MX\\S\\" + std::to_string(slot) + "\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\";
}

// One object is carried through all the steps, so each expectation depends on the ones before it;
// a step added in the middle changes the duration and position that later lines count on.
TEST(TransitionRules, EffectChangesMoveDurationPositionAndEnd) {
  CVelMix mix;
  EXPECT_EQ(mix.GetVersion(), 2);
  EXPECT_EQ(mix.GetDuration(), 1);
  EXPECT_EQ(mix.GetPosition(), 0);
  EXPECT_TRUE(mix.IsModified());

  ASSERT_TRUE(mix.SetEffect(kEffectFade));
  EXPECT_EQ(mix.GetDuration(), 30);
  // FindKeyframe takes a keyframe's kind, not a frame number: the End is found the same way
  // wherever it stands, and here it has followed the duration from 1 to 30.
  EXPECT_EQ(mix.FindKeyframe(CVelMixerKeyframe::kEnd)->GetPosition(), 30);
  ASSERT_TRUE(mix.SetPosition(12));
  ASSERT_TRUE(mix.SetDuration(20));
  // A timed effect keeps a duration of its own.
  ASSERT_TRUE(mix.SetEffect(kEffectDissolve));
  // The switch to Dissolve does not go back to 30 as the switch from Cut did, and position 12
  // survives because it still lies within 20.
  EXPECT_EQ(mix.GetDuration(), 20);
  EXPECT_EQ(mix.GetPosition(), 12);

  ASSERT_TRUE(mix.SetEffect(kEffectCut));
  EXPECT_EQ(mix.GetDuration(), 1);
  // Going back to Cut takes the position to 0, not to the nearest allowed frame: 12 does not
  // become 1. The End has moved along, so the map still has two entries, one of them under key 1.
  EXPECT_EQ(mix.GetPosition(), 0);
  EXPECT_EQ(mix.keyframes.size(), 2u);
  EXPECT_EQ(mix.keyframes.count(1), 1u);

  EXPECT_FALSE(mix.SetEffect(6));
  EXPECT_FALSE(mix.SetEffect(-1));
  EXPECT_EQ(mix.GetEffect(), kEffectCut);
  // The flag is cleared first so that the repeated SetEffect can show that setting the current
  // effect succeeds without marking a change.
  mix.SetModified(false);
  EXPECT_TRUE(mix.SetEffect(kEffectCut));
  EXPECT_FALSE(mix.IsModified());
}

TEST(TransitionRules, DurationAndPositionRanges) {
  CVelMix mix(kEffectFade);
  // Durations run from 1 to 300. A value outside is refused and the old one stays; it is not
  // clamped to the nearest limit.
  EXPECT_FALSE(mix.SetDuration(301));
  EXPECT_FALSE(mix.SetDuration(0));
  EXPECT_EQ(mix.GetDuration(), 30);
  ASSERT_TRUE(mix.SetPosition(25));
  mix.SetModified(false);
  // A duration shorter than the position pulls the position back with it: 25 becomes 20.
  ASSERT_TRUE(mix.SetDuration(20));
  EXPECT_EQ(mix.GetPosition(), 20);
  EXPECT_TRUE(mix.IsModified());
  EXPECT_TRUE(mix.SetDuration(300));
  // The upper limit of a position is the current duration, so 300 is accepted below only because
  // the duration has just been raised to 300.
  EXPECT_FALSE(mix.SetPosition(301));
  EXPECT_FALSE(mix.SetPosition(-1));
  // A position change alone marks nothing.
  mix.SetModified(false);
  EXPECT_TRUE(mix.SetPosition(300));
  EXPECT_FALSE(mix.IsModified());

  // A Cut has duration 1, so 5 is out of range. Position 1 is in range and reported as success,
  // yet it reads back as 0; a true result does not mean the number was stored.
  CVelMix cut;
  EXPECT_FALSE(cut.SetPosition(5));
  EXPECT_TRUE(cut.SetPosition(1));
  EXPECT_EQ(cut.GetPosition(), 0);
}

TEST(TransitionRules, TimedEffectsFlagsAndValues) {
  // Indexed by effect number: 0 and 3 are untimed and start with duration 1, the other four start
  // with 30.
  const bool timed[] = {false, true, true, false, true, true};
  for (int e = 0; e <= 5; ++e) {
    CVelMix mix(e);
    EXPECT_EQ(mix.IsTimedEffect(), timed[e]) << e;
    EXPECT_EQ(mix.GetDuration(), timed[e] ? 30 : 1) << e;
  }
  CVelMix mix;
  // Flags and values are indexed from 1 to 3; 0 and 4 are the neighbours just outside. Reads there
  // give false or -1 and writes are refused.
  for (int i : {0, 4}) {
    EXPECT_FALSE(mix.GetFlag(i));
    EXPECT_FALSE(mix.SetFlag(i, true));
    EXPECT_EQ(mix.GetValue(i), -1);
    EXPECT_FALSE(mix.SetValue(i, 5));
  }
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(mix.GetFlag(i));
  // A valid index can give -1 too: output 1 has no slot yet. So -1 alone does not tell a bad index
  // from an unprepared output. Index 3 reads the effect instead of a slot.
  EXPECT_EQ(mix.GetValue(1), -1);
  EXPECT_EQ(mix.GetValue(3), kEffectCut);
  // Flag 1 was on, so the next call is a real change, and still neither it nor the slot value
  // marks the transition as modified.
  mix.SetModified(false);
  EXPECT_TRUE(mix.SetFlag(1, false));
  EXPECT_TRUE(mix.SetValue(2, 7));
  EXPECT_FALSE(mix.IsModified());
}

// Frame 0 is editable with a swap effect too; the last frame is editable for Fade and Dissolve but
// not for the swap effects, and a frame in between is not.
TEST(TransitionRules, CanEditKeyframeOnlyOnBeginAndEditableEnd) {
  struct Case {
    int effect;
    std::int32_t position;
    bool editable;
  } cases[] = {
      {kEffectCut, 0, true},         {kEffectFade, 0, true},          {kEffectFade, 30, true},
      {kEffectDissolve, 30, true},   {kEffectFade, 15, false},        {kEffectSwapFade, 30, false},
      {kEffectSwapDissolve, 30, false}, {kEffectSwapFade, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.effect << "@" << c.position);
    CVelMix mix(c.effect);
    ASSERT_TRUE(mix.SetPosition(c.position));
    EXPECT_EQ(mix.CanEditKeyframe(), c.editable);
  }
  // A Tween held at the frame is not editable either.
  CVelMix mix(kEffectFade);
  ASSERT_TRUE(mix.SetPosition(15));
  // The named variable keeps the result in scope until the check below has run; a discarded
  // temporary would be gone by then.
  CVelMixerKeyframePtr tween(mix.keyframes.GetKeyframeAt(15));
  EXPECT_FALSE(mix.CanEditKeyframe());
}

TEST(TransitionRules, CopyTakesSettingsAndTimelineButNotBankOrSlots) {
  CVelMix source(kEffectDissolve);
  source.SetDuration(40);
  source.SetPosition(10);
  source.SetFlag(2, false);
  source.SetOutputMixOnRead(false);
  source.SetBank(4);
  source.SetValue(1, 9);
  source.FindKeyframe(1)->GetOutput(1)->SetLevel(2, 10);
  CVelMix copy;
  // The copy gets a bank of its own beforehand, so that reading 2 afterwards shows the source's 4
  // was left out.
  copy.SetBank(2);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetEffect(), kEffectDissolve);
  EXPECT_EQ(copy.GetDuration(), 40);
  EXPECT_EQ(copy.GetPosition(), 10);
  EXPECT_FALSE(copy.GetFlag(2));
  EXPECT_FALSE(copy.GetOutputMixOnRead());
  EXPECT_EQ(copy.GetBank(), 2);
  // The source's slot 9 stays with the source; the copy reads as unprepared.
  EXPECT_EQ(copy.GetValue(1), -1);
  ASSERT_NE(copy.FindKeyframe(1), nullptr);
  EXPECT_EQ(copy.FindKeyframe(1)->GetPosition(), 40);
  // Levels and fades use different scales: the level 10 set on the source reads as fade 25.
  EXPECT_EQ(copy.FindKeyframe(1)->GetOutput(1)->GetLayer(2)->GetFade(), 25);
  // The copy has keyframe objects of its own, so editing one transition's End does not reach the
  // other's.
  EXPECT_NE(copy.FindKeyframe(1), source.FindKeyframe(1));
}

TEST(TransitionRules, WithoutALinkNothingRuns) {
  CVelMix mix(kEffectFade);
  EXPECT_FALSE(mix.EnsureUploaded(true));
  EXPECT_FALSE(mix.ApplyPosition());
  EXPECT_FALSE(mix.Run());
  // A failed Run leaves the position alone, whereas a successful one moves it to the last frame.
  EXPECT_EQ(mix.GetPosition(), 0);
}

// ------------------------------------------------------------ on the board

class TransitionBoardTest : public MixerTest {};

TEST_F(TransitionBoardTest, FadeAndDissolvePrepareBeginEndAndBlend) {
  struct Case {
    int effect;
    const char* blend;
  } cases[] = {
      {kEffectFade, "\\MX\\B\\2\\F\\31\\2\\4\\\\"},
      {kEffectDissolve, "\\MX\\B\\2\\D\\31\\2\\4\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    CVelMixer& m = MakeMixer();
    // With output 1 off, only output 2's commands are expected below, and output 1's slot stays 0,
    // meaning empty.
    m.transition.SetFlag(kOutput1, false);
    // Under the lock SetEffect only records the change; the unlock prepares and shows it in one
    // go.
    m.LockUpdates(true);
    ASSERT_TRUE(m.transition.SetEffect(c.effect));
    EXPECT_TRUE(Sent().empty());
    m.UnlockUpdates();
    // The Begin state goes to slot 2 and the End state to slot 4, then the blend names both. Its
    // 31 steps are frames 0 to 30 of a duration of 30. The last command shows frame 0.
    EXPECT_EQ(Sent(), (Texts{FreshState(2), FreshState(4), c.blend, "\\MX\\P\\2\\2\\0\\\\"}));
    EXPECT_EQ(m.transition.GetValue(kOutput2), 2);
    EXPECT_EQ(m.transition.GetValue(kOutput1), 0);
    EXPECT_FALSE(m.transition.IsModified());
    EXPECT_FALSE(m.IsModified());
    ASSERT_TRUE(board.TransitionSlot(2));
    EXPECT_EQ(board.TransitionSlot(2)->steps, 31);
    // The old root must go before MakeMixer builds the next: assigning over it would construct the
    // new one first and destroy the old one afterwards, with both on the same board.
    mixer.reset();
  }
}

TEST_F(TransitionBoardTest, EnsureUploadedPreparesOnlyWhenNeeded) {
  CVelMixer& m = MakeMixer();
  m.transition.SetFlag(kOutput1, false);
  m.LockUpdates(true);
  m.transition.SetEffect(kEffectFade);
  m.UnlockUpdates();
  board.ClearLog();

  // Output 1 is off, so its empty slot is no reason to prepare.
  EXPECT_TRUE(m.transition.EnsureUploaded(false));
  EXPECT_TRUE(Sent().empty());
  // Slot 0 marks output 2 as unprepared, which is enough for an unforced call to prepare it again.
  m.transition.SetValue(kOutput2, 0);
  EXPECT_TRUE(m.transition.EnsureUploaded(false));
  EXPECT_EQ(CountSent("\\MX\\B\\"), 1u);
  board.ClearLog();
  // Forcing prepares again although the slot is filled. Three commands go out, two states and a
  // blend; the fourth seen after an unlock, which shows the frame, is not part of preparing.
  EXPECT_TRUE(m.transition.EnsureUploaded(true));
  EXPECT_EQ(Sent().size(), 3u);
}

TEST_F(TransitionBoardTest, FailedPreparationIsRetriedThroughTheEmptySlot) {
  CVelMixer& m = MakeMixer();
  board.InjectFault(SimFault{SimFault::Kind::Fail, SimFault::Target::Write});
  EXPECT_FALSE(m.transition.EnsureUploaded(true));
  EXPECT_EQ(m.transition.GetValue(kOutput1), 0);
  // The modified flag is already clear after the failure, so it cannot trigger the retry. The
  // empty slot is what makes ApplyPosition prepare again.
  EXPECT_FALSE(m.transition.IsModified());
  board.ClearLog();
  EXPECT_TRUE(m.transition.ApplyPosition());
  // A Cut sends one state per output, and its one-step blend names that state as both start and
  // end. Both outputs are prepared before either is shown.
  EXPECT_EQ(Sent(), (Texts{FreshState(1), "\\MX\\B\\1\\F\\1\\1\\1\\\\", FreshState(2),
                           "\\MX\\B\\2\\F\\1\\2\\2\\\\", "\\MX\\P\\1\\1\\0\\\\",
                           "\\MX\\P\\2\\2\\0\\\\"}));
}

TEST_F(TransitionBoardTest, PositionShowsTheFrameAndRunPlaysToTheEnd) {
  CVelMixer& m = MakeMixer();
  m.LockUpdates(true);
  m.transition.SetEffect(kEffectFade);
  m.UnlockUpdates();
  board.ClearLog();

  ASSERT_TRUE(m.transition.SetPosition(10));
  EXPECT_EQ(Sent(), (Texts{"\\MX\\P\\1\\1\\10\\\\", "\\MX\\P\\2\\2\\10\\\\"}));
  EXPECT_EQ(board.WhatIsOn(2), (SimOutputView{SimOutputView::Mode::Frame, 2, 10}));
  board.ClearLog();
  // Setting the current position again succeeds without sending anything; 31 is refused because
  // the duration is 30.
  EXPECT_TRUE(m.transition.SetPosition(10));
  EXPECT_FALSE(m.transition.SetPosition(31));
  EXPECT_TRUE(Sent().empty());

  ASSERT_TRUE(m.transition.Run());
  // A play command without a frame number starts the run; the same command with 30 then shows the
  // end frame. Both outputs start before either end frame goes out.
  EXPECT_EQ(Sent(), (Texts{"\\MX\\P\\1\\1\\\\", "\\MX\\P\\2\\2\\\\", "\\MX\\P\\1\\1\\30\\\\",
                           "\\MX\\P\\2\\2\\30\\\\"}));
  EXPECT_EQ(m.transition.GetPosition(), 30);

  // Locked, the run still goes out but the end frame is left for later.
  board.ClearLog();
  // Leaves the end frame so that the 30 read after the locked run comes from that run.
  m.transition.SetPosition(3);
  board.ClearLog();
  m.LockUpdates(true);
  ASSERT_TRUE(m.transition.Run());
  EXPECT_EQ(Sent(), (Texts{"\\MX\\P\\1\\1\\\\", "\\MX\\P\\2\\2\\\\"}));
  EXPECT_EQ(m.transition.GetPosition(), 30);
  m.UnlockUpdates();
}

TEST_F(TransitionBoardTest, SwapEffectsCannotBePreparedRunOrShown) {
  CVelMixer& m = MakeMixer();
  m.LockUpdates(true);
  ASSERT_TRUE(m.transition.SetEffect(kEffectSwapFade));
  m.UnlockUpdates();
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(m.transition.EnsureUploaded(true));
  EXPECT_FALSE(m.transition.ApplyPosition());
  EXPECT_FALSE(m.transition.Run());
  // The position is accepted and kept although the board cannot show it, so SetPosition's result
  // says nothing about the output.
  EXPECT_TRUE(m.transition.SetPosition(4));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(m.transition.GetPosition(), 4);
}

TEST_F(TransitionBoardTest, SceneEffectBankUsesItsOwnSlotsAndNeverShowsByItself) {
  CVelMixer& m = MakeMixer();
  {
    CVelMix effect;
    // The parent supplies the link to the board; without one EnsureUploaded fails.
    effect.SetParent(&m.primitives);
    effect.SetBank(3);
    ASSERT_TRUE(effect.EnsureUploaded(true));
    // Bank 3 puts the outputs in transition slots 2 × 3 + 1 = 7 and 2 × 3 + 2 = 8, clear of the
    // root's 1 and 2. State slots 1 and 2 are the same ones the root uses.
    EXPECT_EQ(Sent(), (Texts{FreshState(1), "\\MX\\B\\7\\F\\1\\1\\1\\\\", FreshState(2),
                             "\\MX\\B\\8\\F\\1\\2\\2\\\\"}));
    EXPECT_EQ(effect.GetValue(kOutput1), 7);
    EXPECT_EQ(effect.GetValue(kOutput2), 8);

    effect.SetEffect(kEffectFade);
    board.ClearLog();
    EXPECT_TRUE(effect.SetPosition(5));
    EXPECT_EQ(effect.GetPosition(), 5);
    EXPECT_TRUE(effect.Run());
    EXPECT_EQ(effect.GetPosition(), 30);
    // Runs only: neither the position nor the run's end frame is shown.
    Texts plays;
    // Keeps the play and show commands only, since preparing the changed effect may add others to
    // the log.
    for (const std::string& text : Sent())
      if (text.rfind("\\MX\\P\\", 0) == 0) plays.push_back(text);
    EXPECT_EQ(plays, (Texts{"\\MX\\P\\1\\7\\\\", "\\MX\\P\\2\\8\\\\"}));
    // Cleared inside the scope, so the check after it sees just what the destructor sends.
    board.ClearLog();
  }
  // A scene effect going away leaves the board running.
  EXPECT_FALSE(board.ShutdownSeen());
  EXPECT_TRUE(Sent().empty());
}

// ------------------------------------------------------------ archive

class TransitionArchiveTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so equal file names in different tests do not
  // meet.
  TempDir dir;
};

TEST_F(TransitionArchiveTest, RecordLayoutAndRoundTrip) {
  CVelMix mix(kEffectDissolve);
  mix.SetDuration(45);
  mix.SetFlag(kOutput2, false);
  mix.SetOutputMixOnRead(false);
  mix.FindKeyframe(1)->GetOutput(2)->SetLevel(3, 10);
  const std::string image = ArchiveImage(dir / "mix.bin", [&](Archive& a) {
    return mix.Persist(kPersistArchiveWrite, &a);
  });
  // Version 4, three flag bytes, effect and duration 8, then the map: 8 bytes of version and count
  // plus two keyframes of 134 bytes, 276 in all. The sum is 291.
  ASSERT_EQ(image.size(), 4u + 3u + 8u + 276u);
  EXPECT_EQ(I32At(image, 0), 2);
  EXPECT_EQ(image[4], 3);  // output 1 on, "Output Mix on Read" off
  EXPECT_EQ(image[5], 0);
  EXPECT_EQ(image[6], 1);
  EXPECT_EQ(I32At(image, 7), kEffectDissolve);
  EXPECT_EQ(I32At(image, 11), 45);
  EXPECT_EQ(I32At(image, 15), 1);  // the map's version
  // The stored count is 1 although the Begin and the End both follow, so it cannot be used as the
  // number of keyframe records.
  EXPECT_EQ(I32At(image, 19), 1);  // and count

  CVelMix back;
  ASSERT_TRUE(ReadImage(dir / "mix.bin", image, [&](Archive& a) {
    return back.Persist(kPersistArchiveRead, &a);
  }));
  EXPECT_TRUE(back.GetFlag(kOutput1));
  EXPECT_FALSE(back.GetFlag(kOutput2));
  EXPECT_FALSE(back.GetOutputMixOnRead());
  EXPECT_EQ(back.GetEffect(), kEffectDissolve);
  EXPECT_EQ(back.GetDuration(), 45);
  EXPECT_EQ(back.FindKeyframe(1)->GetPosition(), 45);
  EXPECT_EQ(back.FindKeyframe(1)->GetOutput(2)->GetLayer(3)->GetFade(), 25);
}

TEST_F(TransitionArchiveTest, OptionalMixOnReadByteIsRecognisedByLookingAhead) {
  // The map of a Fade of 30 whose End has layer 2 of output 1 at 64.
  CVelMix source(kEffectFade);
  source.FindKeyframe(1)->GetOutput(1)->GetLayer(2)->SetFade(64);
  const std::string map = ArchiveImage(dir / "map.bin", [&](Archive& a) {
    return source.keyframes.Persist(kPersistArchiveWrite, &a);
  });
  // Without the extra byte, bit 2 of the first byte turns mix on read off: 1 gives on, 3 gives
  // off. When the extra byte is there it decides alone, whatever the bit says.
  struct Case {
    const char* label;
    int firstByte;
    std::string extra;
    bool mixOnRead;
  } cases[] = {
      {"none, bit clear", 1, "", true},
      {"none, bit set", 3, "", false},
      {"extra 0", 1, Byte(0), false},
      {"extra 1 overrides the bit", 3, Byte(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string record = LeI32(2) + Byte(c.firstByte) + Byte(1) + Byte(1) +
                               LeI32(kEffectFade) + LeI32(30) + c.extra + map;
    CVelMix mix;
    ASSERT_TRUE(ReadImage(dir / "rec.bin", record, [&](Archive& a) {
      return mix.Persist(kPersistArchiveRead, &a);
    }));
    EXPECT_EQ(mix.GetOutputMixOnRead(), c.mixOnRead);
    EXPECT_EQ(mix.GetDuration(), 30);
    // The 64 in the End and the 255 in the Begin show that the map was read from its true start;
    // taking the optional byte wrongly would shift everything after it.
    EXPECT_EQ(mix.FindKeyframe(1)->GetOutput(1)->GetLayer(2)->GetFade(), 64);
    EXPECT_EQ(mix.FindKeyframe(0)->GetOutput(1)->GetLayer(2)->GetFade(), 255);
  }
}

// A record is taken whole or not at all: one that is cut short, or that holds
// a value outside its setter's range, leaves every value as it was.
TEST_F(TransitionArchiveTest, ShortAndOutOfRangeRecordsChangeNothing) {
  CVelMix source(kEffectFade);
  source.SetDuration(12);
  source.FindKeyframe(1)->GetOutput(2)->SetLevel(3, 10);
  const std::string good = ArchiveImage(dir / "good.bin", [&](Archive& a) {
    return source.Persist(kPersistArchiveWrite, &a);
  });
  ASSERT_EQ(good.size(), 291u);
  // Replaces four bytes and keeps the length, so the value is the only thing wrong with the
  // record.
  auto with = [&](std::size_t offset, std::int32_t value) {
    return good.substr(0, offset) + LeI32(value) + good.substr(offset + 4);
  };
  // The fields start at 0; the map's keyframes at 23, each output's layers 5
  // bytes after the output, 12 bytes a layer: route, then fade.
  const std::size_t endOutput2Layer3 = 23 + 134 + 4 + 65 + 5 + 12 * 3;
  std::vector<std::pair<std::string, std::string>> bad = {
      {"effect 9", with(7, 9)},
      {"effect -1", with(7, -1)},
      {"duration 0", with(11, 0)},
      {"duration 301", with(11, 301)},
      {"route 5", with(endOutput2Layer3 + 4, 5)},
      {"fade -5", with(endOutput2Layer3 + 8, -5)},
      {"fade 1000", with(23 + 4 + 5 + 8, 1000)},
  };
  // Every proper prefix is tried, from the empty file up to 290 bytes.
  for (std::size_t length = 0; length < good.size(); ++length)
    bad.emplace_back("cut at " + std::to_string(length), good.substr(0, length));

  // Differs from the good record in effect, duration, flags and keyframes, so that a partly
  // applied record would show in Describe.
  CVelMix mix(kEffectDissolve);
  mix.SetDuration(40);
  mix.SetFlag(kOutput2, false);
  mix.FindKeyframe(0)->GetOutput(1)->SetKeyer(true, true);
  mix.FindKeyframe(1)->GetOutput(1)->SetRoute(2, 0, true);
  const auto image = [&] {
    return ArchiveImage(dir / "now.bin",
                        [&](Archive& a) { return mix.Persist(kPersistArchiveWrite, &a); });
  };
  const std::string before = Describe(mix);
  for (const auto& [label, bytes] : bad) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(ReadImage(dir / "bad.bin", bytes, [&](Archive& a) {
      return mix.Persist(kPersistArchiveRead, &a);
    }));
    EXPECT_EQ(Describe(mix), before);
  }
  ASSERT_TRUE(ReadImage(dir / "good.bin", good, [&](Archive& a) {
    return mix.Persist(kPersistArchiveRead, &a);
  }));
  // The refused records have not spoiled the object: it takes the good one and writes back the
  // same bytes.
  EXPECT_EQ(image(), good);
  EXPECT_EQ(mix.FindKeyframe(1)->GetPosition(), 12);
}

// ------------------------------------------------------------ scene items

TEST(TransitionScene, SaveLoadAndRegisterUseMixItems) {
  SceneNodeFixture scene;
  CVelMix mix(kEffectFade);
  mix.SetDuration(12);
  mix.SetOutputMixOnRead(false);
  mix.SetFlag(kEffectEnabledFlag, false);
  auto props = scene.Add("Mix Properties");
  ASSERT_TRUE(mix.Persist(kPersistSave, &scene.wrapper));
  // 3 is 1 for output 1 being on plus 2 for mix on read being off, the same packing as the
  // archive's first flag byte.
  EXPECT_EQ(props->Get("Mix.Output1"), Variant(std::int32_t{3}));
  EXPECT_EQ(props->Get("Mix.Output2"), Variant(std::int32_t{1}));
  EXPECT_EQ(props->Get("Mix.Enabled"), Variant(std::int32_t{0}));
  EXPECT_EQ(props->Get("Mix.Effect"), Variant(std::int32_t{1}));
  EXPECT_EQ(props->Get("Mix.Duration"), Variant(std::int32_t{12}));
  EXPECT_EQ(props->Get("Mix.Keyframe.Count"), Variant(std::int32_t{1}));

  // "Output1" 2: output 1 off and no mix on read; "Output2" 2: off, since
  // only 1 means on.
  props->Set("Mix.Output1", Variant(std::int32_t{2}));
  props->Set("Mix.Output2", Variant(std::int32_t{2}));
  // A number given as text is converted, so "2" loads as Dissolve.
  props->Set("Mix.Effect", Variant("2"));
  CVelMix loaded;
  ASSERT_TRUE(loaded.Persist(kPersistLoad, &scene.wrapper));
  EXPECT_FALSE(loaded.GetFlag(kOutput1));
  EXPECT_FALSE(loaded.GetOutputMixOnRead());
  EXPECT_FALSE(loaded.GetFlag(kOutput2));
  EXPECT_FALSE(loaded.GetFlag(kEffectEnabledFlag));
  EXPECT_EQ(loaded.GetEffect(), kEffectDissolve);
  EXPECT_EQ(loaded.GetDuration(), 12);
  EXPECT_EQ(loaded.FindKeyframe(1)->GetPosition(), 12);

  // A bad item keeps its field, fails the load and skips the keyframes.
  props->Set("Mix.Duration", Variant("long"));
  props->Set("Mix.Keyframe.End.Output1.Layer1.Fade", Variant(std::int32_t{5}));
  CVelMix bad(kEffectFade);
  EXPECT_FALSE(bad.Persist(kPersistLoad, &scene.wrapper));
  EXPECT_EQ(bad.GetDuration(), 30);
  // Unlike an archive record, a scene load is not all or nothing: the effect has already changed
  // from Fade to Dissolve when the duration fails.
  EXPECT_EQ(bad.GetEffect(), kEffectDissolve);
  EXPECT_EQ(bad.FindKeyframe(1)->GetOutput(1)->GetLayer(1)->GetFade(), 255);

  // No property object: nothing changes.
  SceneNodeFixture empty;
  CVelMix untouched(kEffectFade);
  EXPECT_FALSE(untouched.Persist(kPersistLoad, &empty.wrapper));
  EXPECT_EQ(untouched.GetEffect(), kEffectFade);

  ApplicationFixture host;
  ASSERT_TRUE(mix.Persist(kPersistRegister, &host.wrapper));
  const auto names = host.app->RegisteredPropertyNames();
  const Texts head(names.begin(), names.begin() + 8);
  EXPECT_EQ(head, (Texts{"Mix.Version", "Mix.Output1", "Mix.Output2", "Mix.Enabled", "Mix.Effect",
                         "Mix.Duration", "Mix.Keyframe.Version", "Mix.Keyframe.Count"}));
  // Eight names for the transition and its map, then 35 for each of the two keyframes: 78.
  EXPECT_EQ(names.size(), 8u + 2u * 35u);
  const auto registered = host.app->RegisteredProperties();
  // Registered defaults are not the object's current values: this transition's duration is 12.
  // Likewise the count defaults to 2 although saving writes 1.
  EXPECT_EQ(registered[5].defaultText, "30");
  EXPECT_EQ(registered[7].defaultText, "2");
}

}  // namespace
}  // namespace palvo::test
