/*
 * Drives the main mixer control as a host shell would: it initialises the control with a host
 * object, sends events and text commands, reads and records settings files, opens the panel and
 * asks for scene effects. Results are read from three places: the simulated host's call log, the
 * root reached through Root(), and the bytes the simulated board received. The controls share that
 * root and its settings, so state can carry over from one table row to the next. Loops that need a
 * fresh start therefore build a new host, drop their controls or clear the logs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "effects/primitive.h"
#include "tests/control/control_fixture.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;

// Goes through std::string because a plain char pointer converts to bool by a built-in conversion,
// which C++ prefers to building a string.
Variant Text(const char* s) { return Variant(std::string(s)); }

// ------------------------------------------------------------ OnInitialize

class InitializeTest : public ControlTest {};

// The call fails only when a registration raises. An input that is no object, or a host whose
// canvas probe raises, still returns true but leaves status 0 and registers nothing.
TEST_F(InitializeTest, RegistersOnlyWithAReadyHostAndFailsTheCallOnAHostError) {
  enum class Input { Host, Number, Text, Empty };
  struct Case {
    const char* name;
    Input input;
    const char* raising;   // member that raises, or null
    bool callOk;           // what the control returns to its shell
    std::int32_t status;
    // Call counts include the call that raised, so "menu item raises" expects 1 menu item and 0
    // editors, and a raising editor still counts as 1.
    std::size_t menuItems, editors;
    bool attached;         // the control took the application object
  };
  const Case cases[] = {
      {"ready host", Input::Host, nullptr, true, 1, 1, 1, true},
      {"a number", Input::Number, nullptr, true, 0, 0, 0, false},
      {"a text", Input::Text, nullptr, true, 0, 0, 0, false},
      {"empty", Input::Empty, nullptr, true, 0, 0, 0, false},
      {"canvas probe raises", Input::Host, "ActiveCanvas", true, 0, 0, 0, true},
      {"menu item raises", Input::Host, "RegisterMenuItem", false, 0, 1, 0, true},
      {"property editor raises", Input::Host, "RegisterObjectPropertyEditor", false, 0, 1, 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts the call counts at zero and keeps a raised error out of the
    // next case.
    HostFixture host;
    if (c.raising) host.app->RaiseError(c.raising);
    // Local rather than fixture-owned, so it is destroyed before the host declared above it, and
    // the next case starts with a new control.
    CVelMixerCtrl control(windows);
    Variant input;
    switch (c.input) {
      case Input::Host: input = host.Object(); break;
      case Input::Number: input = Variant(std::int32_t{7}); break;
      case Input::Text: input = Text("app"); break;
      // The default-constructed Variant is the empty input.
      case Input::Empty: break;
    }
    // 42 is none of the expected results, so a status the control forgot to write fails the check.
    std::int32_t status = 42;
    EXPECT_EQ(control.OnInitialize(input, &status), c.callOk);
    EXPECT_EQ(status, c.status);
    // The counts must be read before the second OnInitialize below, which would register again and
    // raise them.
    EXPECT_EQ(host.app->CallCount("RegisterMenuItem"), c.menuItems);
    EXPECT_EQ(host.app->CallCount("RegisterObjectPropertyEditor"), c.editors);
    // Registration stops at the first failure, so a case that never got to the menu item must not
    // have registered the object or its properties either.
    if (c.menuItems == 0) {
      EXPECT_EQ(host.app->CallCount("RegisterObject"), 0u);
      EXPECT_TRUE(host.app->RegisteredProperties().empty());
    }
    EXPECT_EQ(control.GetApplication().IsAttached(), c.attached);
    // A null status is no reason to stop.
    EXPECT_EQ(control.OnInitialize(input, nullptr), c.callOk);
  }
}

TEST_F(InitializeTest, RegistersTheMenuItemTheRootAndTheEditor) {
  HostFixture host;
  CVelMixerCtrl& control = AddControl();
  std::int32_t status = 0;
  ASSERT_TRUE(control.OnInitialize(host.Object(), &status));
  ASSERT_EQ(status, 1);

  auto menu = host.app->CallsTo("RegisterMenuItem");
  ASSERT_EQ(menu.size(), 1u);
  // The third argument matches the control's OnVelMixer method, which the panel tests call
  // directly in the host's place.
  EXPECT_EQ(menu[0].args, (std::vector<Variant>{Text("Palvo"), Text("Tools|Video Mixer"),
                                                 Text("OnVelMixer")}));
  auto object = host.app->CallsTo("RegisterObject");
  ASSERT_EQ(object.size(), 1u);
  EXPECT_EQ(object[0].args, std::vector<Variant>{Text("Palvo")});
  EXPECT_FALSE(host.app->RegisteredProperties().empty());
  auto editor = host.app->CallsTo("RegisterObjectPropertyEditor");
  ASSERT_EQ(editor.size(), 1u);
  // The last argument is a list with one entry, the same name that RegisterObject was given.
  EXPECT_EQ(editor[0].args,
            (std::vector<Variant>{Text("Palvo Properties"), Text("Orvane.Quorlet.Palvo.1"),
                                  Variant(std::vector<std::string>{"Palvo"})}));
  // The editor comes last, after the menu item and the root's properties.
  EXPECT_GT(editor[0].sequence, object[0].sequence);
  // With the check above this fixes the order across different calls: menu item, then object, then
  // editor.
  EXPECT_GT(object[0].sequence, menu[0].sequence);
}

TEST_F(InitializeTest, ASecondCallAttachesTheNewHostAndRegistersAgain) {
  HostFixture first, second;
  CVelMixerCtrl& control = AddControl();
  std::int32_t status = 0;
  ASSERT_TRUE(control.OnInitialize(first.Object(), &status));
  // Taken from the first host instead of written as a number, so the test holds when properties
  // are added to the root.
  const std::size_t properties = first.app->RegisteredProperties().size();
  ASSERT_TRUE(control.OnInitialize(second.Object(), &status));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(control.GetApplication().Object(), ObjectRef(second.app));
  // Still 1 after the second call, so the new registration went to the second host alone.
  EXPECT_EQ(first.app->CallCount("RegisterMenuItem"), 1u);
  EXPECT_EQ(second.app->CallCount("RegisterMenuItem"), 1u);
  EXPECT_EQ(second.app->CallCount("RegisterObjectPropertyEditor"), 1u);
  EXPECT_EQ(second.app->RegisteredProperties().size(), properties);
}

// ------------------------------------------------------------ host events

class HostEventTest : public ControlTest {};

TEST_F(HostEventTest, OnlyALongActsAndHoldFollowsThreeAndFour) {
  HostFixture host;
  CVelMixerCtrl& control = InitializedControl(host);
  struct Step {
    Variant event;
    bool hold;  // the root's activation hold after the event
  };
  // The hold carries from step to step, so the order matters. The long 3 sets it and the long 4
  // clears it; 99 comes while it is set and -1 while it is clear, which shows that other numbers
  // leave it as it was in both states.
  const Step steps[] = {
      {Variant(std::int32_t{3}), true},  {Variant(std::int32_t{4}), false},
      {Variant(3.0), false},             {Text("3"), false},
      {Variant(true), false},            {Variant(), false},
      {Variant(std::int32_t{3}), true},  {Variant(std::int32_t{99}), true},
      {Variant(std::int32_t{4}), false}, {Variant(std::int32_t{-1}), false},
  };
  for (const Step& s : steps) {
    control.BravikEvent(s.event);
    EXPECT_EQ(Root().GetActivateHold(), s.hold);
  }
  // None of these reached the host or the watchers.
  EXPECT_TRUE(host.app->Calls().empty());
  // Watchers are kept in the root's buffers, so an empty container means that none was made.
  EXPECT_TRUE(Root().buffers.empty());
}

TEST_F(HostEventTest, PlayoutEventsStartAndStopTheActiveBuffersWatcher) {
  HostFixture host;
  // The events carry no buffer number. The watcher is expected on buffer 2 because that is the
  // host's active one.
  host.app->SetActiveFrameBuffer(2);
  CVelMixerCtrl& control = InitializedControl(host);
  // Numbers that are not longs never start a watcher.
  control.BravikEvent(Variant(7.0));
  control.BravikEvent(Text("21"));
  EXPECT_TRUE(Root().buffers.empty());

  // Each start event is paired with each stop event, 2 x 4 = 8 rounds on the same buffer, so a
  // watcher must also start again after it was stopped.
  for (std::int32_t start : {7, 21}) {
    for (std::int32_t stop : {9, 13, 23, 24}) {
      SCOPED_TRACE(std::to_string(start) + " then " + std::to_string(stop));
      host.app->StartPlayout(2, false);
      control.BravikEvent(Variant(start));
      CVelMixerFB* watcher = Root().buffers.FindWatcher(2);
      ASSERT_NE(watcher, nullptr);
      EXPECT_TRUE(watcher->IsRunning());
      // The watcher works on its own thread, so the test waits for it before it stops the playout.
      ASSERT_TRUE(host.app->AwaitCaughtUp(2));
      // The root keeps the control's own application object.
      EXPECT_EQ(Root().GetApplication().Object(), ObjectRef(host.app));
      host.app->StopPlayout(2);
      control.BravikEvent(Variant(stop));
      // Checked straight after the event, so the thread must have ended before BravikEvent
      // returns. The watcher object itself has to outlive the stop, since the pointer is used
      // here.
      EXPECT_FALSE(watcher->HasThread());
    }
  }
}

TEST_F(HostEventTest, SetupReloadRefreshesAnOpenPanelAndOpensNone) {
  HostFixture host;
  ServeMDIFrames(host);
  CVelMixerCtrl& control = InitializedControl(host);

  // No panel: the setup is reloaded and sent, and no panel opens.
  CreateMachineKey("\"HDelay\"=dword:00000302\r\n");
  // Drops what the root's start-up sent, so the count below covers the reload alone.
  board.ClearLog();
  control.BravikEvent(Variant(std::int32_t{10}));
  // The dword in the key is hexadecimal, so 00000302 must read back as 0x302.
  EXPECT_EQ(Root().GetSyncGen()->GetHDelay(), 0x302);
  EXPECT_EQ(CountSent("\\MX\\C\\"), 1u);
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 0u);

  ASSERT_TRUE(control.OnVelMixer(Variant()));
  ASSERT_EQ(hosted.size(), 1u);
  RecordingView& view = *windows.Live(hosted[0]->GetPanel())->view;
  // Opening the panel may already have invalidated the view, so only the difference is checked.
  const int before = view.invalidations;
  control.BravikEvent(Variant(std::int32_t{10}));
  EXPECT_EQ(view.invalidations, before + 1);
  // The one call comes from OnVelMixer above; the second reload reused the open panel.
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 1u);
}

TEST_F(HostEventTest, SceneReadSelectsTheLightWhenAnotherEffectIsSelected) {
  HostFixture host;
  CVelMixerCtrl& control = InitializedControl(host);
  // Lets the host call back into the control for each effect the timeline needs. The lambda holds
  // the control by reference, so the control must outlive these calls.
  host.app->RegisterPrimitiveServer(kControlProgId, [&control](ObjectRef app, ObjectRef access) {
    return control.CustomPrimitive("", Variant(app), Variant(access));
  });
  BravikApplication wrapper;
  wrapper.Attach(host.app);
  // Effects that do not start at frame 0, which a read would show at once.
  host.scene->SetInsertFrame(50);
  // Two adds give two nodes: one becomes the current effect and the other is the different one to
  // select.
  ASSERT_TRUE(Root().TimelineAdd(&wrapper));
  ASSERT_TRUE(Root().TimelineAdd(&wrapper));
  auto nodes = host.scene->Nodes();
  ASSERT_EQ(nodes.size(), 2u);
  ASSERT_NE(nodes[0]->Primitive(), nullptr);
  auto* current = dynamic_cast<CVelMixerPrimitive*>(nodes[0]->Primitive().get());
  ASSERT_NE(current, nullptr);
  // Makes the first node's effect current, so selecting nodes[0] is no change while nodes[1] is.
  Root().SetCurrentPrimitive(current, false);

  struct Case {
    const char* name;
    std::shared_ptr<sim::SimSceneNode> selected;
    std::size_t selects;
  };
  const Case cases[] = {
      {"nothing selected", nullptr, 0},
      {"the current effect", nodes[0], 0},
      {"another effect", nodes[1], 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the Select calls of earlier cases would be counted again.
    host.scene->ClearCalls();
    host.scene->SetActiveObject(c.selected);
    control.BravikEvent(Variant(std::int32_t{11}));
    auto selects = host.scene->CallsTo("Select");
    ASSERT_EQ(selects.size(), c.selects);
    if (c.selects) {
      EXPECT_EQ(selects[0].args.at(0), Text("Global Light"));
    }
  }
  // The root was given a plain pointer to an effect that the scene holds. The host is a local and
  // goes before the fixture's controls, so the pointer is dropped first.
  Root().SetCurrentPrimitive(nullptr, false);
}

// ------------------------------------------------------------ commands

class CommandTest : public ControlTest {};

// Commands match without regard to case but otherwise in full: "ZORVID SWAP" works, while a
// trailing space or the first word alone does nothing. Render and transfer set the pending flag
// with the link open or closed, yet report status 0.
TEST_F(CommandTest, SwapNeedsAnOpenLinkAndRenderCommandsOnlySetTheFlag) {
  struct Case {
    const char* command;
    bool linkOpen;
    std::int32_t status;
    bool swaps;
    bool renderPending;
  };
  const Case cases[] = {
      {"zorvid swap", false, 0, false, false},
      {"Zorvid Swap", false, 0, false, false},
      {"zorvid swap", true, 1, true, false},
      {"ZORVID SWAP", true, 1, true, false},
      {"Zorvid Render", true, 0, false, true},
      {"zorvid transfer", false, 0, false, true},
      {"Zorvid Swap ", true, 0, false, false},
      {"Zorvid", true, 0, false, false},
      {"", true, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.command + "\"" + (c.linkOpen ? " open" : " closed"));
    // Must come before the control is made, because the new root opens its link on the devices
    // present at that moment.
    board.SetPresentDevices(c.linkOpen ? std::set<int>{0} : std::set<int>{});
    CVelMixerCtrl control(windows);
    CVelMixer& root = Root();
    ASSERT_EQ(root.IsLinkOpen(), c.linkOpen);
    {
      std::lock_guard<MixerLock> guard(root.GetLock());
      // The setup changes the transition with the root's lock held and between LockUpdates and
      // UnlockUpdates; keep the pair balanced.
      root.LockUpdates(true);
      root.transition.SetEffect(kEffectFade);
      root.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 50);
      root.UnlockUpdates();
    }
    // Which output of the begin keyframe holds the 50 % layer.
    auto halfOn = [&root]() {
      CVelMixerKeyframe* begin = root.transition.FindKeyframe(0);
      // A level of 50 set through SetLevel reads back as a fade of 127.
      if (begin->GetOutput(1)->GetLayer(1)->GetFade() == 127) return 1;
      if (begin->GetOutput(2)->GetLayer(1)->GetFade() == 127) return 2;
      // 0 means that neither output holds the layer, which matches no expectation below.
      return 0;
    };
    ASSERT_EQ(halfOn(), 1);

    // What a swap sends, from a root on another board in the same state.
    SimBoard referenceBoard;
    // Built without an owner and on its own board, so it neither replaces the shared root nor adds
    // to the log under test.
    CVelMixer reference(nullptr, &referenceBoard);
    reference.LockUpdates(true);
    reference.transition.SetEffect(kEffectFade);
    reference.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 50);
    reference.UnlockUpdates();
    // Both boards are cleared just before their swap, so the byte comparison leaves out start-up
    // and setup traffic.
    referenceBoard.ClearLog();
    ASSERT_TRUE(reference.Swap());

    board.ClearLog();
    std::int32_t status = 42;
    control.OnCommand(c.command, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(root.GetRenderPending(), c.renderPending);
    // The swap moves the half-faded layer from output 1 to output 2; every other command leaves it
    // on 1.
    EXPECT_EQ(halfOn(), c.swaps ? 2 : 1);
    if (c.swaps) {
      EXPECT_FALSE(board.ReceivedBytes().empty());
      EXPECT_EQ(board.ReceivedBytes(), referenceBoard.ReceivedBytes());
    } else {
      EXPECT_TRUE(board.ReceivedBytes().empty());
    }
    // A null status changes nothing about what the command does.
    control.OnCommand("zorvid render", nullptr);
    EXPECT_TRUE(root.GetRenderPending());
  }
  board.SetPresentDevices({0});
}

// ------------------------------------------------------------ settings files

class SettingsTest : public ControlTest {};

TEST_F(SettingsTest, ReadAndRecordReportTheirResultEvenWithoutAStatus) {
  CVelMixerCtrl& control = AddControl();
  CVelMixer& root = Root();
  const std::string good = (dir / "good.set").string();
  const std::string missing = (dir / "missing.set").string();
  const std::string foreign = (dir / "foreign.set").string();
  WriteFileBytes(foreign, std::string("not a settings file"));
  // The parent folders do not exist, so the file cannot be created.
  const std::string unwritable = (dir / "no" / "such" / "dir.set").string();

  ASSERT_TRUE(root.transition.SetDuration(45));
  // With no status to look at, the existence of the file shows that the recording ran.
  control.OnRecord(good, nullptr);
  ASSERT_TRUE(std::filesystem::exists(good));

  struct Case {
    const char* name;
    bool read;  // OnRead or OnRecord
    std::string path;
    std::int32_t status;
  };
  // The order counts: the first row loads the file recorded above, and the last one overwrites it
  // with the state the failed rows left behind.
  const Case cases[] = {
      {"read a recorded file", true, good, 1},
      {"read an empty name", true, "", 0},
      {"read a missing file", true, missing, 0},
      {"read a foreign file", true, foreign, 0},
      {"record an empty name", false, "", 0},
      {"record into a missing folder", false, unwritable, 0},
      {"record again", false, good, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t status = 42;
    if (c.read)
      control.OnRead(c.path, &status);
    else
      control.OnRecord(c.path, &status);
    EXPECT_EQ(status, c.status);
  }

  // A null status still reads the file.
  ASSERT_TRUE(root.transition.SetDuration(120));
  control.OnRead(good, nullptr);
  // The duration was 120 just before, so 45 must come from the file. It also shows that the failed
  // reads changed nothing, because "record again" saved the duration after them.
  EXPECT_EQ(root.transition.GetDuration(), 45);
}

// ------------------------------------------------------------ the panel

class OpenPanelTest : public ControlTest {};

TEST_F(OpenPanelTest, AsksTheHostForAWindowSizedToThePanelAtTheStoredPosition) {
  struct Case {
    const char* name;
    std::optional<FramePoint> stored;
    std::int32_t x, y;
  };
  // The row without a position has to run first, since the second one writes a position that stays
  // stored. The negative y is passed on unchanged.
  const Case cases[] = {
      {"no stored position", std::nullopt, 800, 100},
      {"stored position", FramePoint{37, -12}, 37, -12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture host;
    ServeMDIFrames(host);
    CVelMixerCtrl& control = InitializedControl(host);
    if (c.stored) {
      ASSERT_TRUE(Root().WriteFramePos(*c.stored));
    }
    // Leaves only the windows made by the open below: index 0 is the measured panel and index 1
    // the hosted one.
    windows.created.clear();

    ASSERT_TRUE(control.OnVelMixer(Text("Tools|Video Mixer")));
    auto frames = host.app->CallsTo("MDIFrame");
    ASSERT_EQ(frames.size(), 1u);
    // The size comes from measuring the first panel and is repeated three times in the arguments.
    const Variant w(std::int32_t{618}), h(std::int32_t{402});
    EXPECT_EQ(frames[0].args, (std::vector<Variant>{Text("Palvo Control"), Variant(c.x),
                                                     Variant(c.y), w, h, w, h, w, h,
                                                     Text("Orvane.Quorlet.PalvoMDI.1")}));

    // The measured panel was a child of the main window and is gone; the
    // hosted one is a shown child of the new control with the host object.
    ASSERT_EQ(windows.created.size(), 2u);
    const FakeWindows::Panel& probe = windows.panels.at(windows.created[0]);
    EXPECT_EQ(probe.parent, windows.mainWindow);
    EXPECT_FALSE(probe.alive);
    EXPECT_FALSE(probe.hostAttached);
    ASSERT_EQ(hosted.size(), 1u);
    EXPECT_EQ(hosted[0]->GetPanel(), windows.created[1]);
    const FakeWindows::Panel& panel = windows.panels.at(windows.created[1]);
    EXPECT_EQ(panel.parent, hosted[0]->GetWindow());
    EXPECT_TRUE(panel.alive && panel.shown && panel.hostAttached);
    EXPECT_EQ(Root().GetPanel(), hosted[0]->GetPanelPresenter());
    // The measuring stored no position.
    FramePoint now;
    EXPECT_EQ(Root().ReadFramePos(&now), c.stored.has_value());
    // Destroys the hosted control while its host still lives, and lets the next case expect
    // exactly one again.
    hosted.clear();
  }
}

TEST_F(OpenPanelTest, FailuresOpenNothingAndOnlyAHostErrorFailsTheCall) {
  struct Case {
    const char* name;
    bool raise, failCreate, failMeasure, noHostedControl;
    bool callOk;
    // MDIFrame calls per attempt. It is 0 where creating or measuring fails, because the panel is
    // measured before the host is asked.
    std::size_t frames;
  };
  const Case cases[] = {
      {"MDIFrame raises", true, false, false, false, false, 1},
      {"the panel cannot be created", false, true, false, false, true, 0},
      {"the panel cannot be measured", false, false, true, false, true, 0},
      {"the host makes no control", false, false, false, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture host;
    // Without this the host accepts the MDIFrame call but no hosted control appears.
    if (!c.noHostedControl) ServeMDIFrames(host);
    if (c.raise) host.app->RaiseError("MDIFrame");
    windows.failCreate = c.failCreate;
    windows.failMeasure = c.failMeasure;
    CVelMixerCtrl& control = InitializedControl(host);
    // The handler's result tells only whether the host raised an error, whereas OpenPanel below is
    // false whenever no panel opened.
    EXPECT_EQ(control.OnVelMixer(Variant()), c.callOk);
    EXPECT_EQ(control.OpenPanel(), false);
    // Each case makes two attempts, so one frame per attempt gives 2 calls in the log.
    EXPECT_EQ(host.app->CallCount("MDIFrame"), 2 * c.frames);
    EXPECT_EQ(Root().GetPanel(), nullptr);
    // Destroyed panels stay in the map marked as not alive, so a measuring panel left open would
    // be found here.
    for (const auto& [handle, panel] : windows.panels) EXPECT_FALSE(panel.alive);
    windows.failCreate = windows.failMeasure = false;
    controls.clear();
  }
}

TEST_F(OpenPanelTest, ExecuteAttachesTheHostThenOpens) {
  HostFixture host;
  ServeMDIFrames(host);
  // This control was never initialised; Execute has to attach the host by itself.
  CVelMixerCtrl& control = AddControl();
  auto property = std::make_shared<sim::SimPropertyObject>();
  ASSERT_TRUE(control.Execute(host.app, property));
  EXPECT_EQ(control.GetApplication().Object(), ObjectRef(host.app));
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 1u);
  ASSERT_EQ(hosted.size(), 1u);
  EXPECT_EQ(Root().GetPanel(), hosted[0]->GetPanelPresenter());
  EXPECT_TRUE(property->Calls().empty());
  // Without an object the host attached before stays and opens the panel.
  ASSERT_TRUE(control.Execute(nullptr, nullptr));
  EXPECT_EQ(control.GetApplication().Object(), ObjectRef(host.app));
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 2u);
  // Each Execute asks for another frame, even though a panel is already open.
  EXPECT_EQ(hosted.size(), 2u);
  // A failing host fails the call.
  host.app->RaiseError("MDIFrame");
  EXPECT_FALSE(control.Execute(host.app, nullptr));
}

TEST_F(OpenPanelTest, PassingPanelsLeaveTheHostedPanelKnownToTheRoot) {
  HostFixture host;
  ServeMDIFrames(host);
  CVelMixerCtrl& control = InitializedControl(host);
  ASSERT_TRUE(control.OnVelMixer(Variant()));
  ASSERT_EQ(hosted.size(), 1u);
  CVelMixerMDIDlg* hostedPanel = hosted[0]->GetPanelPresenter();
  ASSERT_EQ(Root().GetPanel(), hostedPanel);

  // A second open measures a panel again and gives the new control the root.
  ASSERT_TRUE(control.OnVelMixer(Variant()));
  ASSERT_EQ(hosted.size(), 2u);
  EXPECT_EQ(Root().GetPanel(), hosted[1]->GetPanelPresenter());
  // Destroying the control whose panel the root knows clears the link; the root does not fall back
  // to the older panel, which is still open.
  hosted[1].reset();
  EXPECT_EQ(Root().GetPanel(), nullptr);

  // The click's modal panel runs on the root without owner, then the hosted
  // one is the root's panel again.
  hosted[0]->AttachRoot(&Root());
  {
    // The older panel is put back by hand, with the root's lock held, so that the click has a
    // hosted panel to return to.
    std::lock_guard<MixerLock> guard(Root().GetLock());
    Root().SetPanel(hostedPanel);
  }
  control.OnLeftButtonDown();
  ASSERT_EQ(windows.modalOwners.size(), 1u);
  EXPECT_EQ(windows.modalOwners[0], kNoWindow);
  ASSERT_EQ(windows.panelDuringModal.size(), 1u);
  // Recorded while the modal panel ran: the root knew a different panel for that time.
  EXPECT_NE(windows.panelDuringModal[0], hostedPanel);
  EXPECT_EQ(Root().GetPanel(), hostedPanel);
  EXPECT_EQ(host.app->CallCount("MDIFrame"), 2u);

  // With the hosted panel gone nothing is put back.
  hosted[0].reset();
  control.OnLeftButtonDown();
  EXPECT_EQ(Root().GetPanel(), nullptr);
}

TEST_F(OpenPanelTest, TheCaptionNamesTheRootsSettings) {
  EXPECT_EQ(AddControl().GetCaption(), "Palvo Settings");
}

// ------------------------------------------------------------ scene effects

class CustomPrimitiveTest : public ControlTest {};

TEST_F(CustomPrimitiveTest, MakesAnEffectOnlyFromTwoObjects) {
  HostFixture host;
  CVelMixerCtrl& control = InitializedControl(host);
  auto access = std::make_shared<sim::SimPrimAccess>();
  const Variant app = host.Object();
  const Variant acc = Variant(ObjectRef(access));
  struct Case {
    const char* name;
    Variant application, primAccess;
    bool made;
  };
  const Case cases[] = {
      {"two objects", app, acc, true},
      {"no application", Variant(), acc, false},
      {"a number for the application", Variant(std::int32_t{5}), acc, false},
      {"a text for the access object", app, Text("access"), false},
      {"an array for the access object", app, Variant(std::vector<double>{1.0}), false},
      {"neither", Variant(), Variant(), false},
  };
  // Counts the effects over the whole table, so the final check proves that exactly one row made
  // one.
  std::size_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef effect = control.CustomPrimitive("Palvo 1", c.application, c.primAccess);
    EXPECT_EQ(effect != nullptr, c.made);
    if (effect) {
      ++made;
      auto* primitive = dynamic_cast<CVelMixerPrimitive*>(effect.get());
      ASSERT_NE(primitive, nullptr);
      EXPECT_GE(primitive->GetNumber(), 1);
      EXPECT_EQ(primitive->application.Object(), ObjectRef(host.app));
      EXPECT_EQ(primitive->primitiveAccess.Object(), ObjectRef(access));
      // The root files effects under their number, which starts at 1.
      auto it = Root().primitives.find(primitive->GetNumber());
      ASSERT_NE(it, Root().primitives.end());
      EXPECT_EQ(it->second, primitive);
      // The root's entry must not keep the effect alive: dropping this reference has to destroy it
      // and remove the entry.
      effect.reset();
    }
    EXPECT_EQ(Root().primitives.size(), 0u) << "the effect went with its last reference";
  }
  EXPECT_EQ(made, 1u);
}

}  // namespace
}  // namespace palvo::test
