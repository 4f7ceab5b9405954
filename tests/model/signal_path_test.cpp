// Inputs, layers and outputs: the level scale, range checks and marks, and
// how an output is stored in archives and scene properties.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/signal_path.h"
#include "platform/system_colors.h"
#include "model/transition.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {
namespace {

// The expected fades fit rounding to the nearest of 255 steps, with exact halves going down: 25%
// is 63.75 and gives 64, while 10% is 25.5 and gives 25, and 50% is 127.5 and gives 127.
// Percentages outside 0 to 100 are clamped, so -5 gives 0 and 250 gives 255, and NaN becomes 0.
TEST(LevelScale, PercentToFadePairs) {
  struct Case {
    float percent;
    std::int32_t fade;
  } cases[] = {
      {0, 0},     {1, 3},     {10, 25},    {25, 64},    {50, 127},  {75, 191},
      {99, 252},  {100, 255}, {-5, 0},     {250, 255},  {49.8f, 127}, {0.2f, 1},
      {NAN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(PercentToFade(c.percent), c.fade);
  }
  // 127 * 0.39215687 is about 49.804, so a level set as 50% reads back slightly lower. The
  // tolerance is just wide enough for the rounded 49.80.
  EXPECT_NEAR(FadeToPercent(127), 49.80, 0.005);
  EXPECT_FLOAT_EQ(FadeToPercent(255), 255 * 0.39215687f);
}

// Fade to percent and back must be exact, otherwise reading a level and setting it again would
// shift the stored fade. The opposite trip does lose precision: 50% becomes 127, which reads as
// 49.80%.
TEST(LevelScale, EveryFadeSurvivesTheRoundTripThroughPercent) {
  for (std::int32_t fade = 0; fade <= 255; ++fade)
    EXPECT_EQ(PercentToFade(FadeToPercent(fade)), fade) << fade;
}

TEST(Inputs, NamesLabelsColoursAndShape) {
  CVelMixerInput input(1);
  input.SetIndex(1);
  EXPECT_EQ(input.GetName(), "Input1");
  EXPECT_EQ(input.GetLabel(), "CH1");
  // A label that is not empty survives renumbering.
  input.SetIndex(3);
  EXPECT_EQ(input.GetName(), "Input3");
  EXPECT_EQ(input.GetLabel(), "CH1");
  // An empty one is replaced only when the index changes.
  input.SetLabel("");
  input.SetIndex(3);
  EXPECT_EQ(input.GetLabel(), "");
  // The label is still empty here and the index moves from 3 to 5, so this call supplies both a
  // new name and a default label.
  input.SetIndex(5);
  EXPECT_EQ(input.GetName(), "Program");
  EXPECT_EQ(input.GetLabel(), "ON");

  EXPECT_EQ(input.GetColor(0), ButtonFaceColor());
  EXPECT_EQ(input.GetColor(1), ButtonTextColor());
  // Colour indexes are 0 and 1. Reading index 2 returns this fixed value, and setting it is
  // refused below.
  EXPECT_EQ(input.GetColor(2), 0xBAADBAADu);
  EXPECT_TRUE(input.SetColor(0, 0x0000FF));
  EXPECT_FALSE(input.SetColor(2, 0x00FF00));
  EXPECT_EQ(input.GetColor(0), 0x0000FFu);
  EXPECT_FALSE(input.IsModified());  // colours and labels are not sent

  EXPECT_FALSE(input.SetShape(true));  // Program has no shape
  EXPECT_FALSE(input.GetShape());
  input.SetIndex(2);
  // Setting the shape to the value it already has succeeds without marking the input; the next
  // call makes a real change and does mark it.
  EXPECT_TRUE(input.SetShape(false));
  EXPECT_FALSE(input.IsModified());
  EXPECT_TRUE(input.SetShape(true));
  EXPECT_TRUE(input.IsModified());
}

// A setter's result tells whether the index or route was accepted, not whether anything changed.
// The modified mark is what separates a real change from a repeated value.
TEST(Outputs, SettersRefuseOutOfRangeAndMarkOnlyRealChanges) {
  CVelMixerOutput output(2);
  EXPECT_EQ(output.GetName(), "Output2");
  EXPECT_EQ(output.GetLayer(0)->GetName(), "Output");
  EXPECT_EQ(output.GetLayer(4)->GetName(), "Layer4");
  // A new output routes each layer to the source of the same number at full fade, which the calls
  // below rely on when they repeat an existing value.
  for (int i = 0; i <= 4; ++i) {
    EXPECT_EQ(output.GetRoute(i), i);
    EXPECT_EQ(output.GetLayer(i)->GetFade(), 255);
  }
  EXPECT_EQ(output.GetLayer(5), nullptr);
  EXPECT_EQ(output.GetLayer(-1), nullptr);
  // A bad layer index reads as route 0 or level 0, which are also legal values, so the result
  // alone cannot reveal the bad index. GetLayer can, because it returns null.
  EXPECT_EQ(output.GetRoute(5), 0);
  EXPECT_EQ(output.GetLevel(5), 0.0f);

  // The arguments are layer, route and a flag that limits the change to this output. Layer and
  // route must both lie in 0 to 4.
  EXPECT_FALSE(output.SetRoute(1, 5, true));
  EXPECT_FALSE(output.SetRoute(5, 1, true));
  EXPECT_FALSE(output.SetRoute(1, -1, true));
  EXPECT_FALSE(output.SetLevel(5, 50));
  EXPECT_FALSE(output.SetLevel(-1, 50));
  // These three calls repeat the defaults: route 1 on layer 1, 100% (fade 255) and keyer off. They
  // succeed but leave the output unmarked.
  EXPECT_TRUE(output.SetRoute(1, 1, true));
  EXPECT_TRUE(output.SetLevel(1, 100));
  output.SetKeyer(false, true);
  EXPECT_FALSE(output.IsModified());

  // A level out of range is clamped rather than refused, unlike a bad layer index: -5 is stored as
  // fade 0. The change marks the layer, and the output reports it as well.
  EXPECT_TRUE(output.SetLevel(2, -5));
  EXPECT_EQ(output.GetLayer(2)->GetFade(), 0);
  EXPECT_TRUE(output.GetLayer(2)->IsModified());
  EXPECT_TRUE(output.IsModified());
  EXPECT_TRUE(output.SetLevel(3, 250));
  EXPECT_EQ(output.GetLayer(3)->GetFade(), 255);
  EXPECT_TRUE(output.SetLevel(4, 50));
  EXPECT_EQ(output.GetLayer(4)->GetFade(), 127);
  EXPECT_NEAR(output.GetLevel(4), 49.80, 0.005);

  // Clearing an output clears its layers.
  output.SetModified(false);
  EXPECT_FALSE(output.GetLayer(2)->IsModified());

  // Without a keyframe map around it the timeline-wide forms do nothing.
  EXPECT_FALSE(output.SetRoute(1, 3, false));
  EXPECT_EQ(output.GetRoute(1), 1);
  output.SetKeyer(true, false);
  EXPECT_FALSE(output.IsKeyerOn());
  // The enable flag lives in the mixer root's transition.
  EXPECT_FALSE(output.IsEnabled());
  EXPECT_FALSE(output.SetEnabled(true));
}

// The slots are given different values, 3 and 4, so that a copied slot would show. The name and
// index do follow the source, turning Output2 into Output1.
TEST(Outputs, CopyTakesValuesThroughTheSettersButNotTheStateSlot) {
  CVelMixerOutput source(1);
  source.SetKeyer(true, true);
  source.SetRoute(3, 0, true);
  source.SetLevel(2, 40);
  source.lastStateSlot = 3;
  CVelMixerOutput copy(2);
  copy.lastStateSlot = 4;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetName(), "Output1");
  EXPECT_EQ(copy.GetIndex(), 1);
  EXPECT_TRUE(copy.IsKeyerOn());
  EXPECT_EQ(copy.GetRoute(3), 0);
  EXPECT_EQ(copy.GetLayer(2)->GetFade(), source.GetLayer(2)->GetFade());
  EXPECT_EQ(copy.lastStateSlot, 4);
  // The copied values differ from the defaults, so passing them through the setters leaves the
  // copy marked for sending.
  EXPECT_TRUE(copy.IsModified());
}

class OutputArchiveTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// The image is a 4-byte integer, one keyer byte and five 12-byte layer records: 4 + 1 + 5 * 12 =
// 65. Stored archives depend on these offsets, so a change to a field's size or order must fail
// here.
TEST_F(OutputArchiveTest, ImageIs65BytesInTheDocumentedLayout) {
  CVelMixerOutput output(1);
  output.SetKeyer(true, true);
  output.SetRoute(2, 0, true);
  output.SetLevel(3, 50);
  // SetFade takes the raw fade, so 200 is stored as given instead of being converted from a
  // percentage.
  output.GetLayer(0)->SetFade(200);
  const std::string image = ArchiveImage(dir / "out.bin", [&](Archive& a) {
    return output.Persist(kPersistArchiveWrite, &a);
  });
  ASSERT_EQ(image.size(), 65u);
  EXPECT_EQ(I32At(image, 0), 1);
  EXPECT_EQ(image[4], 1);
  const std::int32_t routes[] = {0, 1, 0, 3, 4};
  const std::int32_t fades[] = {200, 255, 255, 127, 255};
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    // Layer k starts at 5 + 12 * k, with its route 4 bytes in and its fade 8 bytes in. For layer 3
    // that puts the fade of 127 at byte 49.
    EXPECT_EQ(I32At(image, 5 + 12 * k), 1);
    EXPECT_EQ(I32At(image, 9 + 12 * k), routes[k]);
    EXPECT_EQ(I32At(image, 13 + 12 * k), fades[k]);
  }

  CVelMixerOutput back(2);
  ASSERT_TRUE(ReadImage(dir / "out.bin", image, [&](Archive& a) {
    return back.Persist(kPersistArchiveRead, &a);
  }));
  EXPECT_TRUE(back.IsKeyerOn());
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(back.GetRoute(k), routes[k]);
    EXPECT_EQ(back.GetLayer(k)->GetFade(), fades[k]);
  }
  // Loading does not mark anything for sending.
  EXPECT_FALSE(back.IsModified());
}

TEST_F(OutputArchiveTest, StoredValuesAreTakenUncheckedAndShortImagesFail) {
  // Route 7 and fade 300 are outside the setters' ranges; the image keeps them.
  std::string image = LeI32(1) + Byte(0);
  // Each layer gets its own number as route and 255 as fade, except for the bad route in layer 1
  // and the bad fade in layer 2.
  for (int k = 0; k < 5; ++k) image += LeI32(1) + LeI32(k == 1 ? 7 : k) + LeI32(k == 2 ? 300 : 255);
  CVelMixerOutput output(1);
  ASSERT_TRUE(ReadImage(dir / "o.bin", image, [&](Archive& a) {
    return output.Persist(kPersistArchiveRead, &a);
  }));
  EXPECT_EQ(output.GetRoute(1), 7);
  EXPECT_EQ(output.GetLayer(2)->GetFade(), 300);

  CVelMixerOutput cut(1);
  // The record of layer 2 covers bytes 29 to 40, so 40 bytes end one byte short of its fade.
  EXPECT_FALSE(ReadImage(dir / "p.bin", image.substr(0, 40), [&](Archive& a) {
    return cut.Persist(kPersistArchiveRead, &a);
  }));
}

TEST(OutputScene, ItemsAreNamedAfterTheQualifiedNames) {
  // A detached output is its own root: property object "Output1 Properties".
  SceneNodeFixture scene;
  CVelMixerOutput output(1);
  output.SetKeyer(true, true);
  output.SetLevel(2, 50);
  // The property object has to exist under this exact name before the save, which writes its items
  // into it.
  auto props = scene.Add("Output1 Properties");
  ASSERT_TRUE(output.Persist(kPersistSave, &scene.wrapper));
  EXPECT_EQ(props->Get("Output1.KeyerOn"), Variant(std::int32_t{1}));
  EXPECT_EQ(props->Get("Output1.Layer2.Fade"), Variant(std::int32_t{127}));
  EXPECT_EQ(props->Get("Output1.Output.Route"), Variant(std::int32_t{0}));
  EXPECT_EQ(props->Get("Output1.Layer4.Version"), Variant(std::int32_t{1}));
  // The output has two items of its own, Version and KeyerOn, and each of its five layers has
  // Version, Route and Fade, 17 in total.
  EXPECT_EQ(props->Items().size(), 2u + 5u * 3u);

  // Loaded values are taken as stored; only 1 turns the keyer on.
  props->Set("Output1.KeyerOn", Variant(std::int32_t{2}));
  props->Set("Output1.Layer1.Route", Variant(std::int32_t{7}));
  // A number stored as text is converted on load, so "300" arrives as fade 300.
  props->Set("Output1.Layer3.Fade", Variant("300"));
  CVelMixerOutput loaded(1);
  ASSERT_TRUE(loaded.Persist(kPersistLoad, &scene.wrapper));
  EXPECT_FALSE(loaded.IsKeyerOn());
  EXPECT_EQ(loaded.GetRoute(1), 7);
  EXPECT_EQ(loaded.GetLayer(3)->GetFade(), 300);
  EXPECT_EQ(loaded.GetLayer(2)->GetFade(), 127);

  // An unreadable keyer value stops before the layers.
  props->Set("Output1.KeyerOn", Variant("on"));
  props->Set("Output1.Layer2.Fade", Variant(std::int32_t{1}));
  EXPECT_FALSE(loaded.Persist(kPersistLoad, &scene.wrapper));
  // The 127 is left from the previous load; the 1 just stored for layer 2 was not reached.
  EXPECT_EQ(loaded.GetLayer(2)->GetFade(), 127);
  // A bad layer value fails the load but keeps that field.
  props->Set("Output1.KeyerOn", Variant(std::int32_t{1}));
  props->Set("Output1.Layer4.Fade", Variant("loud"));
  EXPECT_FALSE(loaded.Persist(kPersistLoad, &scene.wrapper));
  EXPECT_TRUE(loaded.IsKeyerOn());
  EXPECT_EQ(loaded.GetLayer(2)->GetFade(), 1);
  EXPECT_EQ(loaded.GetLayer(4)->GetFade(), 255);
}

// Items are checked by position, so the order matters: the output's two items come first, then
// three for each layer starting with layer 0, which is named "Output".
TEST(OutputScene, RegisterListsEveryItemWithItsDefault) {
  ApplicationFixture host;
  CVelMixerOutput output(2);
  ASSERT_TRUE(output.Persist(kPersistRegister, &host.wrapper));
  const auto registered = host.app->RegisteredProperties();
  ASSERT_EQ(registered.size(), 17u);
  EXPECT_EQ(registered[0].propertyName, "Output2.Version");
  EXPECT_EQ(registered[1].propertyName, "Output2.KeyerOn");
  EXPECT_EQ(registered[1].defaultText, "0");
  EXPECT_EQ(registered[2].propertyName, "Output2.Output.Version");
  EXPECT_EQ(registered[3].propertyName, "Output2.Output.Route");
  EXPECT_EQ(registered[3].defaultText, "0");
  EXPECT_EQ(registered[4].propertyName, "Output2.Output.Fade");
  EXPECT_EQ(registered[4].defaultText, "255");
  for (const auto& p : registered) EXPECT_EQ(p.objectName, "Output2 Properties");
}

}  // namespace
}  // namespace palvo::test
