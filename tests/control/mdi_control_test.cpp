/*
 * Exercises the hosted control that carries the mixer panel inside a host window, using fake
 * windows that record creation, resizing and destruction. A hosted control gets its window through
 * OnCreate, makes its panel when AttachRoot gives it a root, and accepts the host object before or
 * after that. The root belongs to the main controls, so the tests also check what happens to an
 * open panel when the last of them goes.
 */
#include <gtest/gtest.h>

#include "tests/control/control_fixture.h"

namespace palvo::test {
namespace {

// The panel's Timeline Add button: enabled only with a host object that
// offers frame-accurate playout.
constexpr int kTimelineAdd = 601;

class MdiControlTest : public ControlTest {
 protected:
  // Root() needs a living main control, so one is made before any test body runs.
  MdiControlTest() { AddControl(); }

  // The window handle is just a number here. The returned reference stays valid while the list
  // grows, because the list holds pointers, but not after its entry is erased.
  CVelMixerMDI& AddHosted(WindowHandle window) {
    hosted.push_back(std::make_unique<CVelMixerMDI>(windows));
    hosted.back()->OnCreate(window);
    return *hosted.back();
  }
};

TEST_F(MdiControlTest, AttachingTheRootTwiceMakesOnePanel) {
  CVelMixerMDI& control = AddHosted(0x700);
  ASSERT_TRUE(control.AttachRoot(&Root()));
  const WindowHandle panel = control.GetPanel();
  ASSERT_NE(panel, kNoWindow);
  EXPECT_EQ(windows.panels.at(panel).parent, WindowHandle{0x700});
  EXPECT_TRUE(windows.panels.at(panel).shown);
  EXPECT_EQ(Root().GetPanel(), control.GetPanelPresenter());

  EXPECT_TRUE(control.AttachRoot(&Root()));
  EXPECT_EQ(control.GetPanel(), panel);
  EXPECT_EQ(windows.created.size(), 1u);
  EXPECT_EQ(control.GetPanelPresenter()->GetRoot(), &Root());

  // A panel keeps the root it was made for.
  SimBoard otherBoard;
  CVelMixer other(nullptr, &otherBoard);
  // Attaching the same root again succeeds without a new panel, while a different root or null is
  // refused and the first one stays.
  EXPECT_FALSE(control.AttachRoot(&other));
  EXPECT_EQ(control.GetPanelPresenter()->GetRoot(), &Root());
  EXPECT_FALSE(control.AttachRoot(nullptr));
  EXPECT_EQ(windows.created.size(), 1u);
}

TEST_F(MdiControlTest, TheHostObjectReachesThePanelWhetherItCameBeforeOrAfter) {
  HostFixture host;
  struct Case {
    const char* name;
    bool before;
  };
  for (const Case& c : {Case{"before the panel", true}, Case{"after the panel", false}}) {
    SCOPED_TRACE(c.name);
    CVelMixerMDI& control = AddHosted(0x700);
    if (c.before) control.SetBravik(host.Object());
    ASSERT_TRUE(control.AttachRoot(&Root()));
    RecordingView& view = *windows.Live(control.GetPanel())->view;
    // The button follows the host object: enabled at once if it came first, otherwise only after
    // SetBravik below.
    EXPECT_EQ(view.At(kTimelineAdd).enabled, c.before);
    EXPECT_EQ(windows.panels.at(control.GetPanel()).hostAttached, c.before);
    if (!c.before) control.SetBravik(host.Object());
    EXPECT_TRUE(view.At(kTimelineAdd).enabled);
    EXPECT_EQ(control.GetApplication().Object(), ObjectRef(host.app));

    // Values that are not objects are ignored; the host object stays.
    for (const Variant& bogus :
         {Variant(), Variant(std::int32_t{1}), Variant(std::string("app"))}) {
      control.SetBravik(bogus);
      EXPECT_EQ(control.GetApplication().Object(), ObjectRef(host.app));
      EXPECT_TRUE(view.At(kTimelineAdd).enabled);
    }
    hosted.clear();
  }
}

TEST_F(MdiControlTest, DestroyingAnyControlClearsTheCurrentOne) {
  EXPECT_EQ(CVelMixerMDI::Current(), nullptr);
  CVelMixerMDI& first = AddHosted(0x701);
  EXPECT_EQ(CVelMixerMDI::Current(), &first);
  CVelMixerMDI& second = AddHosted(0x702);
  EXPECT_EQ(CVelMixerMDI::Current(), &second);
  // The first control is not the current one, yet destroying it clears the link instead of leaving
  // the second in place.
  hosted.erase(hosted.begin());
  EXPECT_EQ(CVelMixerMDI::Current(), nullptr);
  // A control whose window never came still clears it.
  AddHosted(0x703);
  { CVelMixerMDI windowless(windows); }
  EXPECT_EQ(CVelMixerMDI::Current(), nullptr);
  (void)second;
}

TEST_F(MdiControlTest, SizeChangesResizeOnlyAnExistingPanel) {
  CVelMixerMDI& control = AddHosted(0x700);
  control.OnSize(300, 200);
  EXPECT_TRUE(windows.resizes.empty());
  ASSERT_TRUE(control.AttachRoot(&Root()));
  control.OnSize(640, 480);
  ASSERT_EQ(windows.resizes.size(), 1u);
  EXPECT_EQ(windows.resizes[0].panel, control.GetPanel());
  EXPECT_EQ(windows.resizes[0].size.width, 640);
  EXPECT_EQ(windows.resizes[0].size.height, 480);
  // The panel's window went with another cause: nothing is resized.
  windows.DestroyPanel(control.GetPanel());
  control.OnSize(100, 100);
  // Still the one resize from before, since the panel's window no longer exists.
  EXPECT_EQ(windows.resizes.size(), 1u);
  EXPECT_EQ(control.GetPanelPresenter(), nullptr);
}

TEST_F(MdiControlTest, TheWindowTakesThePanelWithItAndStoresTheFramePosition) {
  HostFixture host;
  CVelMixerMDI& control = AddHosted(0x700);
  control.SetBravik(host.Object());
  ASSERT_TRUE(control.AttachRoot(&Root()));
  const WindowHandle panel = control.GetPanel();
  // The frame position the view will report; closing the window must store it.
  windows.Live(panel)->view->hostFrame = FramePoint{210, 64};
  control.OnDestroy();
  EXPECT_FALSE(windows.IsWindow(panel));
  EXPECT_EQ(Root().GetPanel(), nullptr);
  EXPECT_EQ(CVelMixerMDI::Current(), nullptr);
  FramePoint stored;
  ASSERT_TRUE(Root().ReadFramePos(&stored));
  EXPECT_EQ(stored.x, 210);
  EXPECT_EQ(stored.y, 64);
}

TEST_F(MdiControlTest, HostedPanelsCloseWhenTheLastMainControlTakesTheRoot) {
  CVelMixerMDI& control = AddHosted(0x700);
  ASSERT_TRUE(control.AttachRoot(&Root()));
  const WindowHandle panel = control.GetPanel();

  // A second main control keeps the root, and the panel stays.
  AddControl();
  // Removes the main control made by the fixture; the one just added still holds the root.
  controls.erase(controls.begin());
  ASSERT_NE(SharedRoot(), nullptr);
  EXPECT_TRUE(windows.IsWindow(panel));

  // Now the last holder goes: the root is deleted and closes the panel, although the hosted
  // control and its window remain.
  controls.clear();
  EXPECT_EQ(SharedRoot(), nullptr);
  EXPECT_FALSE(windows.IsWindow(panel));
  EXPECT_EQ(control.GetPanel(), kNoWindow);
  // The control lives on without a panel until its window goes.
  control.OnSize(200, 100);
  EXPECT_TRUE(windows.resizes.empty());
}

}  // namespace
}  // namespace palvo::test
