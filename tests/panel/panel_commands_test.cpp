// The operator panel's commands on the model: levels with the Dissolve
// partner, the End levels a newly chosen effect starts from, and the commands
// the panel's disabled controls refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "panel/panel_commands.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {
namespace {

// Levels as the panel shows them: whole percent, halves away from zero.
long Shown(const CVelMixerOutput* output, int layer) { return std::lround(output->GetLevel(layer)); }

class PanelCommandsTest : public MixerTest {
 protected:
  PanelCommands& Commands() {
    if (!commands) commands = std::make_unique<PanelCommands>(MakeMixer());
    return *commands;
  }
  CVelMixerOutput* Begin(int n) { return mixer->transition.FindKeyframe(0)->GetOutput(n); }
  CVelMixerOutput* End(int n) { return mixer->transition.FindKeyframe(1)->GetOutput(n); }
  std::unique_ptr<PanelCommands> commands;
};

TEST_F(PanelCommandsTest, CutToFadeFadesRoutedLayersAndKeepsTheOthers) {
  PanelCommands& c = Commands();
  // A level is set while its layer has an input, as on the panel.
  ASSERT_TRUE(c.SetLevel(1, 2, 40));
  ASSERT_TRUE(c.SetLayerInput(1, 2, 0));
  ASSERT_TRUE(c.SetLevel(1, 3, 30));
  board.ClearLog();
  ASSERT_TRUE(c.ChooseEffect(kEffectFade));
  EXPECT_EQ(Shown(End(1), 1), 0);   // routed at 100 %: fades out
  EXPECT_EQ(Shown(End(1), 2), 40);  // no input: keeps its level
  EXPECT_EQ(Shown(End(1), 3), 100);  // routed at 30 %: fades in
  EXPECT_EQ(Shown(End(2), 4), 0);
  EXPECT_EQ(Shown(Begin(1), 1), 100);  // Begin is left alone
  EXPECT_EQ(mixer->transition.GetDuration(), 30);
  // One burst: one preparation per output.
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
  EXPECT_EQ(CountSent("\\MX\\B\\1\\F\\31\\1\\3\\"), 1u);
  EXPECT_EQ(board.StateSlot(3)->levels[0], 0);
}

TEST_F(PanelCommandsTest, DissolveCrossesThePairsOver) {
  PanelCommands& c = Commands();
  ASSERT_TRUE(c.SetLevel(1, 1, 30));
  ASSERT_TRUE(c.ChooseEffect(kEffectDissolve));
  EXPECT_EQ(Shown(Begin(1), 1), 30);
  EXPECT_EQ(Shown(Begin(1), 2), 70);
  EXPECT_EQ(Shown(End(1), 1), 70);
  EXPECT_EQ(Shown(End(1), 2), 30);
  // Pairs at full level start at 100 / 0 and end at 0 / 100.
  EXPECT_EQ(Shown(Begin(1), 3), 100);
  EXPECT_EQ(Shown(Begin(1), 4), 0);
  EXPECT_EQ(Shown(End(1), 3), 0);
  EXPECT_EQ(Shown(End(1), 4), 100);
  // With neither layer of a pair routed, the pair does not cross.
  ASSERT_TRUE(c.ChooseEffect(kEffectCut));
  ASSERT_TRUE(c.SetLevel(2, 1, 20));
  ASSERT_TRUE(c.SetLayerInput(2, 1, 0));
  ASSERT_TRUE(c.SetLayerInput(2, 2, 0));
  ASSERT_TRUE(c.ChooseEffect(kEffectDissolve));
  EXPECT_EQ(Shown(End(2), 1), 20);
  EXPECT_EQ(Shown(End(2), 2), 80);
}

TEST_F(PanelCommandsTest, ChoosingTheSameEffectLeavesEndAlone) {
  PanelCommands& c = Commands();
  ASSERT_TRUE(c.ChooseEffect(kEffectFade));
  ASSERT_TRUE(c.SetFrame(30));
  ASSERT_TRUE(c.SetLevel(1, 1, 60));
  board.ClearLog();
  ASSERT_TRUE(c.ChooseEffect(kEffectFade));
  EXPECT_EQ(Shown(End(1), 1), 60);
  EXPECT_TRUE(Sent().empty());
  std::string why;
  EXPECT_FALSE(c.ChooseEffect(6, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectFade);
}

TEST_F(PanelCommandsTest, LevelsUnderDissolveMoveThePartnerAndTweensRefuseEdits) {
  PanelCommands& c = Commands();
  ASSERT_TRUE(c.ChooseEffect(kEffectDissolve));
  board.ClearLog();
  ASSERT_TRUE(c.SetLevel(1, 4, 25));
  EXPECT_EQ(Shown(Begin(1), 4), 25);
  EXPECT_EQ(Shown(Begin(1), 3), 75);
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);  // both layers in one burst
  ASSERT_TRUE(c.SetLevel(1, 0, 30));     // the output level has no partner
  EXPECT_EQ(Shown(Begin(1), 0), 30);
  EXPECT_EQ(Shown(Begin(1), 4), 25);

  ASSERT_TRUE(c.SetFrame(10));
  board.ClearLog();
  std::string why;
  EXPECT_FALSE(c.SetLevel(1, 1, 10, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(mixer->transition.keyframes.size(), 2u);
  EXPECT_FALSE(c.SetLevel(3, 1, 10));
  EXPECT_FALSE(c.SetLevel(1, 5, 10));
}

// A level's stored value can differ from the percent typed by less than half
// a percent; under Dissolve, typing the value a level already shows leaves
// its partner, which already shows 100 - p, alone and sends nothing.
TEST_F(PanelCommandsTest, RetypingAShownLevelUnderDissolveChangesNothing) {
  PanelCommands& c = Commands();
  ASSERT_TRUE(c.ChooseEffect(kEffectFade));
  ASSERT_TRUE(c.SetLevel(1, 1, 30));
  ASSERT_TRUE(c.ChooseEffect(kEffectDissolve));
  const std::int32_t odd = Begin(1)->GetLayer(1)->GetFade();
  const std::int32_t partner = Begin(1)->GetLayer(2)->GetFade();
  ASSERT_EQ(Shown(Begin(1), 2), 70);
  ASSERT_NE(::PercentToFade(70.0f), partner);  // 70 % typed would store another value
  board.ClearLog();
  for (int again = 0; again < 2; ++again) {
    ASSERT_TRUE(c.SetLevel(1, 1, 30));
    EXPECT_EQ(Begin(1)->GetLayer(2)->GetFade(), partner);
    EXPECT_TRUE(Sent().empty());
  }
  // The same holds for the even layer of the pair.
  ASSERT_TRUE(c.SetLevel(1, 2, 70));
  EXPECT_EQ(Begin(1)->GetLayer(2)->GetFade(), PercentToFade(70.0f));
  EXPECT_EQ(Begin(1)->GetLayer(1)->GetFade(), odd);
}

// Each command is refused where the panel has its control disabled, and then
// changes and sends nothing.
TEST_F(PanelCommandsTest, CommandsOfDisabledControlsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(PanelCommands&)> arrange;
    std::function<bool(PanelCommands&, std::string*)> command;
  };
  const std::vector<Case> cases = {
      {"route of a disabled output", [](PanelCommands& c) { c.SetOutputEnabled(2, false); },
       [](PanelCommands& c, std::string* w) { return c.SetOutputRoute(2, 1, w); }},
      {"level of a disabled output", [](PanelCommands& c) { c.SetOutputEnabled(1, false); },
       [](PanelCommands& c, std::string* w) { return c.SetLevel(1, 1, 10, w); }},
      {"input between keyframes",
       [](PanelCommands& c) {
         c.ChooseEffect(kEffectFade);
         c.SetFrame(12);
       },
       [](PanelCommands& c, std::string* w) { return c.SetLayerInput(1, 1, 2, w); }},
      {"keyer between keyframes",
       [](PanelCommands& c) {
         c.ChooseEffect(kEffectFade);
         c.SetFrame(12);
       },
       [](PanelCommands& c, std::string* w) { return c.SetKeyer(1, true, w); }},
      {"level of a layer without input", [](PanelCommands& c) { c.SetLayerInput(1, 3, 0); },
       [](PanelCommands& c, std::string* w) { return c.SetLevel(1, 3, 10, w); }},
      {"duration of a Cut", [](PanelCommands&) {},
       [](PanelCommands& c, std::string* w) { return c.SetDuration(20, w); }},
      {"frame of a Cut", [](PanelCommands&) {},
       [](PanelCommands& c, std::string* w) { return c.SetFrame(0, w); }},
      {"a swap effect", [](PanelCommands&) {},
       [](PanelCommands& c, std::string* w) { return c.ChooseEffect(kEffectSwapFade, w); }},
      {"effect while the effect is disabled", [](PanelCommands& c) { c.SetEffectEnabled(false); },
       [](PanelCommands& c, std::string* w) { return c.ChooseEffect(kEffectFade, w); }},
      {"play while the effect is disabled", [](PanelCommands& c) { c.SetEffectEnabled(false); },
       [](PanelCommands& c, std::string* w) { return c.Play(w); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands.reset();
    PanelCommands& panel = Commands();
    c.arrange(panel);
    const std::int32_t effect = mixer->transition.GetEffect();
    const std::int32_t duration = mixer->transition.GetDuration();
    board.ClearLog();
    std::string why;
    EXPECT_FALSE(c.command(panel, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(mixer->transition.GetEffect(), effect);
    EXPECT_EQ(mixer->transition.GetDuration(), duration);
  }
}

}  // namespace
}  // namespace palvo::test
