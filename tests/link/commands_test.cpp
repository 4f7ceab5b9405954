// The command builders, byte for byte as the board received them, and the
// slots they record.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "platform/archive.h"
#include "tests/link/mixer_rig.h"
#include "tests/support/startup_traffic.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;
using Kind = SimFault::Kind;
using Target = SimFault::Target;

const Texts& kStartup = DefaultStartupTraffic();

// --- Start-up and shutdown ----------------------------------------------------

TEST(LinkCommands, StartUpSendsTheWholeDefaultStateOneWriteEach) {
  MixerRig rig;
  EXPECT_EQ(rig.board.CommandTexts(), kStartup);
  EXPECT_EQ(rig.Accepted(), kStartup);
  // The sizes are counted first because the loop indexes both vectors. Each write must be as long
  // as its command, so that none is split or joined with its neighbour.
  ASSERT_EQ(rig.WriteSizes().size(), kStartup.size());
  for (std::size_t i = 0; i < kStartup.size(); ++i)
    EXPECT_EQ(rig.WriteSizes()[i], kStartup[i].size());
  // Start-up also records its transition slots here, 1 and 2 for the two outputs, so tests that
  // need untouched slots build their own CVelMix.
  EXPECT_EQ(rig.Mixer().transition.GetValue(1), 1);
  EXPECT_EQ(rig.Mixer().transition.GetValue(2), 2);
}

// The shutdown goes out through the live setup's transfer limits; the
// sanitizer build catches any read of a destroyed part of the tree.
TEST(LinkCommands, DestroyingTheRootSendsTheShutdownLastAndClosesTheDevice) {
  struct Case {
    const char* name;
    bool limit;
    std::vector<std::uint32_t> requests;
    std::vector<std::uint32_t> sleeps;
  };
  // The command has 9 bytes. With blocks of 4 it leaves as 4 + 4 + 1, and a pause follows each of
  // the three requests, the last one too. With the limit off, block size and delay are ignored and
  // one request carries it all.
  const Case cases[] = {
      {"limit off", false, {9}, {}},
      {"block 4, delay 3", true, {4, 4, 1}, {3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.SetLimits(c.limit, 4, 3);
    rig.board.ClearLog();
    rig.DestroyMixer();
    EXPECT_EQ(rig.board.CommandTexts(), Texts{"\\MX\\C\\S\\\\"});
    EXPECT_EQ(rig.WriteSizes(), c.requests);
    EXPECT_EQ(rig.SleepLengths(), c.sleeps);
    EXPECT_TRUE(rig.board.ShutdownSeen());
    // The board belongs to the rig and outlives the mixer, so it can still report on its handles
    // after the root is gone.
    EXPECT_EQ(rig.board.OpenHandleCount(), 0);
    EXPECT_EQ(rig.board.StrayCloseCount(), 0);
  }
}

// --- Output state -------------------------------------------------------------

TEST(LinkCommands, OutputStateSendsOnlyTheRoutesTheOutputLayerLetThrough) {
  // The output layer's route picks a layer, not an input: with route 2, layer 2 keeps its input 3
  // and the other three fields become 0. Route 0 lets all four through.
  struct Case {
    std::int32_t outputRoute;
    const char* routes;  // fields 2..5
  };
  // Layers 1..4 are routed to inputs 4, 3, 2, 1.
  const Case cases[] = {
      {0, "4\\3\\2\\1"}, {1, "4\\0\\0\\0"}, {2, "0\\3\\0\\0"},
      {3, "0\\0\\2\\0"}, {4, "0\\0\\0\\1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputRoute);
    MixerRig rig;
    CVelMixerKeyframe keyframe(CVelMixerKeyframe::kBegin, nullptr);
    CVelMixerOutput* output = keyframe.GetOutput(1);
    for (int k = 1; k <= 4; ++k) {
      // The reversed routes keep layer and input numbers apart, so a builder that picked by input
      // would produce another text. For k = 1 the route is 4 and the level 10.
      ASSERT_TRUE(output->SetRoute(k, 5 - k, true));
      ASSERT_TRUE(output->GetLayer(k)->SetFade(10 * k));
    }
    ASSERT_TRUE(output->SetRoute(0, c.outputRoute, true));
    ASSERT_TRUE(output->GetLayer(0)->SetFade(50));
    output->SetKeyer(true, true);
    rig.board.ClearLog();
    EXPECT_TRUE(rig.Link().SendOutputState(output));
    // After the slot come four routes, the keyer flag and five levels. Layer 0's level, 50, comes
    // last, and the levels of layers whose route was dropped are still sent.
    EXPECT_EQ(rig.Accepted(),
              Texts{std::string("\\MX\\S\\1\\") + c.routes + "\\1\\10\\20\\30\\40\\50\\\\"});
    EXPECT_EQ(output->lastStateSlot, 1);
  }
}

TEST(LinkCommands, OutputStateSlotIsOutputPlusTwiceTheKeyframeNumber) {
  struct Case {
    std::optional<std::int32_t> keyframe;  // none: an output outside a keyframe
    std::int32_t output;
    std::optional<int> slot;               // none: refused
  };
  // Begin counts as 0 and End as 1, so End's output 2 gets 2 + 2 * 1 = 4. Keyframe 9 still fits
  // with 2 + 18 = 20; keyframe 10 would need 21 or 22 and is refused. The Tween and an output
  // without a keyframe use the plain output number, the same slot as in Begin.
  const Case cases[] = {
      {CVelMixerKeyframe::kBegin, 1, 1}, {CVelMixerKeyframe::kBegin, 2, 2},
      {CVelMixerKeyframe::kEnd, 1, 3},   {CVelMixerKeyframe::kEnd, 2, 4},
      {2, 1, 5},                         {9, 1, 19},
      {9, 2, 20},                        {10, 1, std::nullopt},
      {10, 2, std::nullopt},             {CVelMixerKeyframe::kTween, 2, 2},
      {std::nullopt, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("keyframe " + (c.keyframe ? std::to_string(*c.keyframe) : "none") +
                 ", output " + std::to_string(c.output));
    MixerRig rig;
    // Both holders live outside the branches because output points into whichever one is filled
    // and is used until the end of the loop body.
    std::optional<CVelMixerKeyframe> keyframe;
    std::optional<CVelMixerOutput> loose;
    CVelMixerOutput* output;
    if (c.keyframe) {
      keyframe.emplace(*c.keyframe, nullptr);
      output = keyframe->GetOutput(c.output);
    } else {
      loose.emplace(c.output);
      output = &*loose;
    }
    // No case yields slot 17, so a refused send that still recorded something would show.
    output->lastStateSlot = 17;
    rig.board.ClearLog();
    EXPECT_EQ(rig.Link().SendOutputState(output), c.slot.has_value());
    if (c.slot) {
      EXPECT_EQ(rig.Accepted(), Texts{DefaultState(*c.slot)});
      EXPECT_EQ(output->lastStateSlot, *c.slot);
    } else {
      EXPECT_TRUE(rig.board.Requests().empty());
      EXPECT_EQ(output->lastStateSlot, 17);
    }
  }
  MixerRig rig;
  rig.board.ClearLog();
  EXPECT_FALSE(rig.Link().SendOutputState(nullptr));
  EXPECT_TRUE(rig.board.Requests().empty());
}

// Values read from a settings file are kept as stored; an output whose route
// or level the board has no meaning for is not sent at all.
TEST(LinkCommands, OutputStateWithStoredValuesOutOfRangeIsNotSent) {
  struct Case {
    const char* name;
    int layer;
    std::int32_t route, fade;
    bool sent;
  };
  // Layer 0 is checked as well as the layers that carry an input, and one bad value is enough to
  // hold back the whole command. Route 4 and level 0 in the first case are still accepted.
  const Case cases[] = {
      {"in range", 2, 4, 0, true},   {"route 7", 2, 7, 255, false},
      {"route -1", 0, -1, 255, false}, {"fade 300", 4, 4, 300, false},
      {"fade -1", 0, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    TempDir dir;
    const std::string path = (dir / "output.bin").string();
    {
      // The values are planted through an archive because loading does not refuse them. The order
      // must match what Persist reads: two leading values, then three integers for each of layers
      // 0 to 4, the second being the route and the third the level.
      auto out = Archive::Open(path, Archive::Mode::Write);
      ASSERT_TRUE(out);
      out->WriteI32(1);
      out->WriteU8(0);
      for (int k = 0; k < 5; ++k) {
        out->WriteI32(1);
        out->WriteI32(k == c.layer ? c.route : k);
        out->WriteI32(k == c.layer ? c.fade : 255);
      }
      ASSERT_TRUE(out->Close());
    }
    CVelMixerOutput output(1);
    auto in = Archive::Open(path, Archive::Mode::Read);
    ASSERT_TRUE(in);
    // Loading must succeed even with the bad values; the refusal is left to SendOutputState.
    ASSERT_TRUE(output.Persist(kPersistArchiveRead, in.get()));
    rig.board.ClearLog();
    EXPECT_EQ(rig.Link().SendOutputState(&output), c.sent);
    EXPECT_EQ(rig.board.Requests().size(), c.sent ? 1u : 0u);
  }
}

// --- Transition preparation ---------------------------------------------------

// End's states differ from Begin's in the level of layer 1, so that each
// state on the wire shows which keyframe it came from.
std::string EndState(int slot) {
  // Of the two zeros after the routes, the first is the keyer flag and the second the level of
  // layer 1, which is 255 in DefaultState.
  return "\\MX\\S\\" + std::to_string(slot) + "\\1\\2\\3\\4\\0\\0\\255\\255\\255\\255\\\\";
}

TEST(LinkCommands, TransitionPreparationSendsStatesAndBlendsPerEnabledOutput) {
  struct Case {
    const char* name;
    std::int32_t effect;
    std::int32_t bank;
    bool output1, output2;
    bool ok;
    Texts sent;
    std::int32_t slot1, slot2;  // lastTransitionSlot afterwards
  };
  // Each output is finished before the next: Begin's state, End's state, then the blend that names
  // both. States use slots 1 to 4, while the blend's own slot is output + 2 * bank, so bank 3
  // gives 7 and 8. A cut sends one state per output and names it twice. Having no output enabled
  // succeeds with nothing sent; the swap effects and bank 10, which would need slots 21 and 22,
  // fail.
  const Case cases[] = {
      {"fade on output 2", kEffectFade, 0, false, true, true,
       {DefaultState(2), EndState(4), "\\MX\\B\\2\\F\\31\\2\\4\\\\"}, -1, 2},
      {"dissolve on output 2", kEffectDissolve, 0, false, true, true,
       {DefaultState(2), EndState(4), "\\MX\\B\\2\\D\\31\\2\\4\\\\"}, -1, 2},
      {"cut blends each state with itself", kEffectCut, 0, true, true, true,
       {DefaultState(1), "\\MX\\B\\1\\F\\1\\1\\1\\\\", DefaultState(2),
        "\\MX\\B\\2\\F\\1\\2\\2\\\\"},
       1, 2},
      {"bank 3", kEffectFade, 3, true, true, true,
       {DefaultState(1), EndState(3), "\\MX\\B\\7\\F\\31\\1\\3\\\\", DefaultState(2), EndState(4),
        "\\MX\\B\\8\\F\\31\\2\\4\\\\"},
       7, 8},
      {"bank 9", kEffectCut, 9, false, true, true,
       {DefaultState(2), "\\MX\\B\\20\\F\\1\\2\\2\\\\"}, -1, 20},
      // No transition slots for it: the shared state slots stay as they are.
      {"bank 10 sends nothing", kEffectFade, 10, true, true, false, {}, -1, -1},
      {"bank 10 on output 2 only", kEffectCut, 10, false, true, false, {}, -1, -1},
      {"no output enabled", kEffectFade, 0, false, false, true, {}, -1, -1},
      {"swap", kEffectSwap, 0, true, true, false, {}, -1, -1},
      {"swap/fade", kEffectSwapFade, 0, true, true, false, {}, -1, -1},
      {"swap/dissolve", kEffectSwapDissolve, 0, true, true, false, {}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    // A separate transition is used because start-up has already recorded slots in the rig's own.
    // Here they still read -1, so a skipped output can be told from a prepared one.
    CVelMix mix(c.effect);
    mix.SetBank(c.bank);
    mix.SetFlag(kOutput1, c.output1);
    mix.SetFlag(kOutput2, c.output2);
    CVelMixerKeyframe* end = mix.FindKeyframe(CVelMixerKeyframe::kEnd);
    ASSERT_NE(end, nullptr);
    // End is changed for cuts too. Their expected texts still hold only Begin's state, which shows
    // that a cut leaves End out.
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(end->GetOutput(i)->GetLayer(1)->SetFade(0));
    rig.board.ClearLog();
    EXPECT_EQ(rig.Link().SendTransition(&mix), c.ok);
    EXPECT_EQ(rig.Accepted(), c.sent);
    EXPECT_EQ(rig.board.CommandTexts(), c.sent) << "nothing rejected or garbled";
    EXPECT_EQ(mix.GetValue(kOutput1), c.slot1);
    EXPECT_EQ(mix.GetValue(kOutput2), c.slot2);
  }
}

TEST(LinkCommands, OnlyOutputTwoEnabledPreparesAndPlaysOnlyOutputTwo) {
  MixerRig rig;
  CVelMix& mix = rig.Mixer().transition;
  mix.SetFlag(kOutput1, false);
  rig.board.ClearLog();
  EXPECT_TRUE(rig.Link().SendTransition(&mix));
  // The position names the slot recorded by the preparation, so it is sent second. Its text
  // carries output 2, slot 2 and frame 0.
  EXPECT_TRUE(rig.Link().SendPosition(&mix));
  EXPECT_EQ(rig.Accepted(),
            (Texts{DefaultState(2), "\\MX\\B\\2\\F\\1\\2\\2\\\\", "\\MX\\P\\2\\2\\0\\\\"}));
}

TEST(LinkCommands, SendPositionPlaysTheCurrentFrameOnEachEnabledOutput) {
  MixerRig rig;
  CVelMix& mix = rig.Mixer().transition;
  ASSERT_TRUE(mix.SetEffect(kEffectFade));
  ASSERT_TRUE(mix.SetPosition(12));
  rig.board.ClearLog();
  EXPECT_TRUE(rig.Link().SendPosition(&mix));
  EXPECT_EQ(rig.Accepted(), (Texts{"\\MX\\P\\1\\1\\12\\\\", "\\MX\\P\\2\\2\\12\\\\"}));

  mix.SetFlag(kOutput1, false);
  mix.SetFlag(kOutput2, false);
  rig.board.ClearLog();
  EXPECT_TRUE(rig.Link().SendPosition(&mix)) << "nothing to send is no failure";
  EXPECT_TRUE(rig.board.Requests().empty());
  EXPECT_FALSE(rig.Link().SendPosition(nullptr));
}

// A failed write leaves every recorded slot as it was.
TEST(LinkCommands, AFailedWriteRecordsNoSlot) {
  struct Case {
    const char* name;
    unsigned skip;  // requests that pass before the failing one
    std::function<bool(CVelMixerUSB&, CVelMix&)> send;
    Texts sent;
  };
  // In the first two cases the very first request fails. In the third, Begin's state passes and
  // End's state fails, so neither the blend that would name them nor anything for output 2 may
  // follow.
  const Case cases[] = {
      {"output state", 0,
       [](CVelMixerUSB& link, CVelMix& mix) {
         return link.SendOutputState(mix.FindKeyframe(CVelMixerKeyframe::kEnd)->GetOutput(1));
       },
       {}},
      {"blend", 0,
       [](CVelMixerUSB& link, CVelMix& mix) {
         CVelMixerOutput* out = mix.FindKeyframe(CVelMixerKeyframe::kBegin)->GetOutput(1);
         return link.SendBlend(&mix, out, out);
       },
       {}},
      {"preparation stops at the failing state", 1,
       [](CVelMixerUSB& link, CVelMix& mix) { return link.SendTransition(&mix); },
       {DefaultState(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    CVelMix mix(kEffectFade);
    // With bank 0 a successful run would record 1 and 2, so 9 and 10 reveal any slot written too
    // early.
    mix.SetValue(kOutput1, 9);
    mix.SetValue(kOutput2, 10);
    mix.FindKeyframe(CVelMixerKeyframe::kEnd)->GetOutput(1)->lastStateSlot = 17;
    // ClearLog empties the log but keeps the queued fault, so the fault may be set first.
    rig.board.InjectFault(Fault(Kind::Fail, Target::Write, c.skip));
    rig.board.ClearLog();
    EXPECT_FALSE(c.send(rig.Link(), mix));
    EXPECT_EQ(rig.Accepted(), c.sent);
    // The failing request is logged too, hence skip + 1. With the default limits each command is
    // one request.
    EXPECT_EQ(rig.WriteSizes().size(), c.skip + 1u) << "nothing sent after the failure";
    EXPECT_EQ(mix.GetValue(kOutput1), 9);
    EXPECT_EQ(mix.GetValue(kOutput2), 10);
    EXPECT_EQ(mix.FindKeyframe(CVelMixerKeyframe::kEnd)->GetOutput(1)->lastStateSlot, 17);
    EXPECT_FALSE(rig.Link().IsOpen(-1));
  }
}

TEST(LinkCommands, BlendNeedsTransitionAndBothOutputs) {
  MixerRig rig;
  CVelMix mix(kEffectFade);
  CVelMixerOutput* out = mix.FindKeyframe(CVelMixerKeyframe::kBegin)->GetOutput(1);
  rig.board.ClearLog();
  EXPECT_FALSE(rig.Link().SendBlend(nullptr, out, out));
  EXPECT_FALSE(rig.Link().SendBlend(&mix, nullptr, out));
  EXPECT_FALSE(rig.Link().SendBlend(&mix, out, nullptr));
  EXPECT_FALSE(rig.Link().SendTransition(nullptr));
  EXPECT_TRUE(rig.board.Requests().empty());
}

// --- Setup ------------------------------------------------------------------

TEST(LinkCommands, VideoSetupCarriesSyncInputsAncillaryKeyersAndLines) {
  struct Case {
    const char* name;
    std::function<void(CVelMixer&)> apply;
    std::string expected;
  };
  // After the genlock letter come the horizontal and vertical delay, the shape flags of inputs 1
  // to 4, ancillary data for outputs 1 and 2, the keyers of outputs 1 and 2, and the line count.
  // Shapes on inputs 2 and 4 with ancillary data on output 2 therefore read 0, 1, 0, 1, 0, 1, 0,
  // 0.
  const Case cases[] = {
      {"defaults", [](CVelMixer&) {}, "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\"},
      {"PAL, free run",
       [](CVelMixer& m) {
         m.GetSyncGen()->SetVideoStandard(kStandardPal);
         m.GetSyncGen()->SetGenlock(kGenlockFreeRun);
       },
       "\\MX\\C\\F\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\625\\\\"},
      {"analog, negative delay",
       [](CVelMixer& m) {
         m.GetSyncGen()->SetGenlock(kGenlockAnalog);
         m.GetSyncGen()->SetHDelay(10);
         m.GetSyncGen()->SetVDelay(-3);
       },
       "\\MX\\C\\A\\10\\-3\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\"},
      {"shapes of inputs 2 and 4, ancillary data on output 2",
       [](CVelMixer& m) {
         m.GetInput(2)->SetShape(true);
         m.GetInput(4)->SetShape(true);
         m.GetSyncGen()->SetAncillaryData(2, true);
       },
       "\\MX\\C\\D\\769\\2\\0\\1\\0\\1\\0\\1\\0\\0\\525\\\\"},
      {"keyer of Begin's output 1 at frame 0",
       [](CVelMixer& m) {
         m.transition.FindKeyframe(CVelMixerKeyframe::kBegin)->GetOutput(1)->SetKeyer(true, true);
       },
       "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\1\\0\\525\\\\"},
      {"keyer of End's output 2 at the last frame",
       [](CVelMixer& m) {
         // The keyer flags follow the current position: End's keyer shows at the last frame, while
         // the next case, with the same keyer set but at frame 15, expects 0.
         m.transition.SetEffect(kEffectFade);
         m.transition.FindKeyframe(CVelMixerKeyframe::kEnd)->GetOutput(2)->SetKeyer(true, true);
         m.transition.SetPosition(30);
       },
       "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\1\\525\\\\"},
      {"between keyframes the Tween's keyers",
       [](CVelMixer& m) {
         m.transition.SetEffect(kEffectFade);
         m.transition.FindKeyframe(CVelMixerKeyframe::kEnd)->GetOutput(2)->SetKeyer(true, true);
         m.transition.SetPosition(15);
       },
       "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    c.apply(rig.Mixer());
    // Counted after apply, so that only a keyframe added or removed by SendVideoSetup itself can
    // change the number.
    const std::size_t keyframes = rig.Mixer().transition.keyframes.size();
    rig.board.ClearLog();
    EXPECT_TRUE(rig.Link().SendVideoSetup());
    EXPECT_EQ(rig.board.CommandTexts(), Texts{c.expected}) << "one command, nothing else";
    EXPECT_EQ(rig.Mixer().transition.keyframes.size(), keyframes) << "no Tween left behind";
  }
}

TEST(LinkCommands, HDSetupSendsTheStandardTokenAndSharpnessOrTheReset) {
  struct Case {
    std::int32_t standard;
    std::int32_t sharpness;
    std::string expected;
  };
  // The standard fixes the three fields before the sharpness: 3 gives 1080, N and 4. The sharpness
  // follows as a signed number, so -4 keeps its sign.
  const Case cases[] = {
      {1, 2, "\\MX\\H\\1080\\N\\6\\2\\\\"}, {2, 0, "\\MX\\H\\1080\\C\\6\\0\\\\"},
      {3, 7, "\\MX\\H\\1080\\N\\4\\7\\\\"}, {4, 5, "\\MX\\H\\720\\N\\6\\5\\\\"},
      {5, -4, "\\MX\\H\\720\\C\\6\\-4\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    MixerRig rig;
    ASSERT_TRUE(rig.Mixer().GetSyncGen()->SetHDStandard(c.standard));
    ASSERT_TRUE(rig.Mixer().GetSyncGen()->SetHDSharpness(c.sharpness));
    rig.board.ClearLog();
    EXPECT_TRUE(rig.Link().SendHDSetup(false));
    // The argument selects the reset, which carries neither standard nor sharpness. ResetHD must
    // produce the same text, so the log ends with it twice.
    EXPECT_TRUE(rig.Link().SendHDSetup(true));
    EXPECT_TRUE(rig.Mixer().GetSyncGen()->ResetHD());
    EXPECT_EQ(rig.Accepted(), (Texts{c.expected, "\\MX\\H\\R\\\\", "\\MX\\H\\R\\\\"}));
  }
  // Standards outside 1..5 have no token: the setter refuses them and the
  // builder would send nothing for them.
  for (std::int32_t standard : {0, 6, -1}) {
    EXPECT_EQ(commands::HDStandardToken(standard), nullptr) << standard;
    MixerRig rig;
    EXPECT_FALSE(rig.Mixer().GetSyncGen()->SetHDStandard(standard));
  }
}

// --- Fixed commands -----------------------------------------------------------

TEST(LinkCommands, PlayPingAndShutdownAreByteExact) {
  struct Case {
    const char* name;
    std::function<bool(CVelMixerUSB&)> send;
    std::string expected;
  };
  // A frame of -1 drops the frame field altogether, which gives the run command. Frame 0 is a real
  // frame and is written out.
  const Case cases[] = {
      {"ping", [](CVelMixerUSB& l) { return l.SendPing(); }, "\\BK\\\\"},
      {"shutdown", [](CVelMixerUSB& l) { return l.SendShutdown(); }, "\\MX\\C\\S\\\\"},
      {"run", [](CVelMixerUSB& l) { return l.SendPlay(1, 1, -1); }, "\\MX\\P\\1\\1\\\\"},
      {"frame 12", [](CVelMixerUSB& l) { return l.SendPlay(1, 1, 12); }, "\\MX\\P\\1\\1\\12\\\\"},
      {"frame 0 of slot 8", [](CVelMixerUSB& l) { return l.SendPlay(2, 8, 0); },
       "\\MX\\P\\2\\8\\0\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.board.ClearLog();
    EXPECT_TRUE(c.send(rig.Link()));
    EXPECT_EQ(rig.Accepted(), Texts{c.expected});
    // The braces make a vector of one element, not one of that length: the whole command goes out
    // in a single request.
    EXPECT_EQ(rig.WriteSizes(), std::vector<std::uint32_t>{std::uint32_t(c.expected.size())});

    // Without a board the builder reports the failed write.
    rig.Link().CloseLink();
    // Closing alone would not be enough, since a write on a closed link probes again and would
    // find board 0.
    rig.board.SetPresentDevices({});
    rig.board.ClearLog();
    EXPECT_FALSE(c.send(rig.Link()));
    EXPECT_TRUE(rig.board.Requests().empty());
  }
  MixerRig rig;
  ASSERT_TRUE(rig.Link().SendPing());
  // The log is not cleared in this rig, so a count of 1 also shows that start-up sends no ping.
  EXPECT_EQ(rig.board.PingCount(), 1);
}

}  // namespace
}  // namespace palvo::test
