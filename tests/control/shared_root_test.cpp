#include <gtest/gtest.h>

#include "board/builtin_ports.h"
#include "effects/primitive.h"
#include "tests/control/control_fixture.h"

namespace palvo::test {
namespace {

class SharedRootTest : public ControlTest {};

TEST_F(SharedRootTest, ControlsShareOneRootThatTheLastOneDeletes) {
  CVelMixerCtrl& first = AddControl();
  CVelMixer* root = SharedRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetOwner(), &first);
  EXPECT_EQ(root->GetRefCount(), 1);
  // The root's start-up reached the board, once for all controls.
  const std::size_t startup = board.CommandTexts().size();
  EXPECT_GT(startup, 0u);

  CVelMixerCtrl& second = AddControl();
  EXPECT_EQ(SharedRoot(), root);
  EXPECT_EQ(root->GetRefCount(), 2);
  EXPECT_EQ(board.CommandTexts().size(), startup);

  // The first control goes: the root stays, and so does its board.
  controls.erase(controls.begin());
  ASSERT_EQ(SharedRoot(), root);
  EXPECT_EQ(root->GetRefCount(), 1);
  EXPECT_EQ(root->GetOwner(), &second);
  EXPECT_FALSE(board.ShutdownSeen());

  controls.clear();
  EXPECT_EQ(SharedRoot(), nullptr);
  EXPECT_TRUE(board.ShutdownSeen());

  // A control made afterwards starts a new root of its own.
  CVelMixerCtrl& again = AddControl();
  ASSERT_NE(SharedRoot(), nullptr);
  EXPECT_EQ(SharedRoot()->GetOwner(), &again);
  EXPECT_EQ(SharedRoot()->GetRefCount(), 1);
}

TEST_F(SharedRootTest, TheOwnerLinkOnlyEverNamesALivingControl) {
  struct Case {
    const char* name;
    std::vector<int> leaving;  // indices of the three controls, in order
    int owner;                 // the index expected as owner after, -1 none
  };
  const Case cases[] = {
      {"owner goes first", {0}, 1},
      {"a later control goes", {1}, 0},
      {"owner, then its successor", {0, 1}, 2},
      {"the last first, then the owner", {2, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<CVelMixerCtrl>> three;
    for (int i = 0; i < 3; ++i) three.push_back(std::make_unique<CVelMixerCtrl>(windows));
    CVelMixer* root = SharedRoot();
    ASSERT_NE(root, nullptr);
    std::vector<CVelMixerCtrl*> pointers;
    for (auto& control : three) pointers.push_back(control.get());
    for (int i : c.leaving) three[i].reset();
    EXPECT_EQ(SharedRoot(), root);
    EXPECT_EQ(root->GetOwner(), c.owner < 0 ? nullptr : pointers[c.owner]);
    EXPECT_EQ(root->GetRefCount(), static_cast<int>(3 - c.leaving.size()));
    three.clear();
    EXPECT_EQ(SharedRoot(), nullptr);
  }
}

TEST_F(SharedRootTest, AnEffectNeverNamesAControlThatWent) {
  HostFixture host;
  CVelMixerCtrl& first = InitializedControl(host);
  CVelMixerCtrl& second = AddControl();
  auto access = std::make_shared<sim::SimPrimAccess>();
  ObjectRef effect = second.CustomPrimitive("Palvo 1", host.Object(), Variant(ObjectRef(access)));
  auto* primitive = dynamic_cast<CVelMixerPrimitive*>(effect.get());
  ASSERT_NE(primitive, nullptr);
  // Numbered while the first control owned the root.
  EXPECT_EQ(primitive->GetOwner(), &first);

  controls.erase(controls.begin());
  EXPECT_EQ(primitive->GetOwner(), &second) << "the effect passed to the control that stays";
  EXPECT_EQ(primitive->FindOwner(true), &second);

  // The last control goes while the host keeps the effect.
  controls.clear();
  EXPECT_EQ(primitive->GetOwner(), nullptr);
  effect.reset();
}

TEST_F(SharedRootTest, ASettingsFileReadOpensThePanelThroughTheSurvivingControl) {
  HostFixture host;
  ServeMDIFrames(host);
  AddControl();
  CVelMixerCtrl& survivor = InitializedControl(host);
  const std::string file = (dir / "mix.set").string();
  std::int32_t status = 0;
  survivor.OnRecord(file, &status);
  ASSERT_EQ(status, 1);
  controls.erase(controls.begin());

  // Without a panel, reading a settings file asks the owner to open one.
  survivor.OnRead(file, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 1u);
  ASSERT_EQ(hosted.size(), 1u);
  EXPECT_EQ(Root().GetPanel(), hosted[0]->GetPanelPresenter());
}

TEST_F(SharedRootTest, TheDefaultPortIsTheBoardTheCommandLineChooses) {
  // Where the default is the simulated board, the root's link opens on it.
  SetRootPortFactory(nullptr);
  {
    CVelMixerCtrl control(windows);
    ASSERT_NE(SharedRoot(), nullptr);
    if (DefaultBoardName() == "sim") {
      EXPECT_TRUE(SharedRoot()->IsLinkOpen());
    }
  }
  EXPECT_EQ(SharedRoot(), nullptr);
  // A factory that makes no port gives a root whose link stays closed.
  SetRootPortFactory([] { return std::unique_ptr<DevicePort>(); });
  {
    CVelMixerCtrl control(windows);
    ASSERT_NE(SharedRoot(), nullptr);
    EXPECT_FALSE(SharedRoot()->IsLinkOpen());
  }
}

}  // namespace
}  // namespace palvo::test
