// The operator panel over a recording view and a mixer on the simulated
// board: what the controls show, what the board receives, and the refresh
// protocol across threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_host.h"
#include "panel/operator_panel.h"
#include "panel/panel_commands.h"
#include "tests/model/model_fixture.h"
#include "tests/support/recording_view.h"

namespace palvo::test {
namespace {

// Control ids of output n.
int D(int n) { return (n - 1) * 100; }
// Output 2's controls repeat output 1's ids 100 higher, so EnableCheck(1) is 302 and
// EnableCheck(2) is 402.
int EnableCheck(int n) { return 302 + D(n); }
int RouteList(int n) { return 303 + D(n); }
int Keyer(int n) { return 305 + D(n); }
int InputButton(int n, int i) { return 312 + D(n) + i; }
// Index 0 is the output's own level and 1 to 4 are its layers, so Slider(1, 0) is 317 and
// Slider(1, 4) is 321. The edits follow the same numbering from 322.
int Slider(int n, int i) { return 317 + D(n) + i; }
int Edit(int n, int i) { return 322 + D(n) + i; }
// Valid for layers 1 to 4 only. InputList(n, 0) would give 326 for output 1, which is already
// Edit(1, 4); index 0 has no input to choose.
int InputList(int n, int i) { return 326 + D(n) + i; }

constexpr int kEffectCheck = 502;
constexpr int kEffectList = 503;
constexpr int kDurationEdit = 505;
constexpr int kFrameSlider = 508;
constexpr int kPlay = 512;
constexpr int kSetup = 600;
constexpr int kTimelineAdd = 601;
constexpr int kSave = 602;
constexpr int kClose = 603;
constexpr int kTimelineUpdate = 604;
constexpr int kRecall = 605;

// Levels are stored in steps of 255, so a typed 50 comes back as 127/255, about 49.8 %. Rounding
// lets the tests compare whole percents, as the edits show them.
long Shown(const CVelMixerOutput* output, int layer) { return std::lround(output->GetLevel(layer)); }

class OperatorPanelTest : public MixerTest {
 protected:
  // Builds the root and a panel over the view, initialised, and forgets the
  // traffic so far.
  void Open(const BravikApplication* host = nullptr) {
    // A test that needs a special mixer, with the USB limit on or a damaged route, makes it before
    // calling Open, and Open then keeps that one.
    if (!mixer) MakeMixer();
    panel = std::make_unique<CVelMixerMDIDlg>(mixer.get(), host);
    for (int n = 1; n <= 2; ++n)
      for (int i = 0; i <= 4; ++i) view->editIds.insert(Edit(n, i));
    view->editIds.insert(kDurationEdit);
    // Edits report their text changes; the panel has nothing to do on them.
    view->onTextChanged = [this](int id) { panel->OnCommand(id, Notify::TextChanged); };
    // Level and duration edits are applied on this notification, not while typing. The hooks look
    // up the panel when they fire, so the focus may move only while a panel exists.
    view->onFocusLost = [this](int id) { panel->OnCommand(id, Notify::FocusLost); };
    panel->AttachView(view.get());
    // A fatal assertion in a helper leaves only the helper. The test body would go on after a
    // failed initialisation.
    ASSERT_TRUE(panel->OnInitDialog());
    // Counts of sent messages in the tests start from here, so traffic from building the mixer
    // never enters them.
    board.ClearLog();
  }

  // The argument picks the keyframe and is not a frame number: End stays 1 whether the duration is
  // 30 or 10. The lookup is repeated on each call, so no pointer is kept across a change of
  // effect.
  CVelMixerOutput* Begin(int n) { return mixer->transition.FindKeyframe(0)->GetOutput(n); }
  CVelMixerOutput* End(int n) { return mixer->transition.FindKeyframe(1)->GetOutput(n); }
  PanelCommands Commands() { return PanelCommands(*mixer); }

  // Only the notification is delivered. The control does not change itself, so a test that toggles
  // a check box writes its checked state first.
  void Click(int id) { panel->OnCommand(id, Notify::Clicked); }
  void Choose(int list, int index) {
    // The notification carries no index; the panel reads the selection back from the view. It must
    // therefore be in place before OnCommand.
    view->At(list).selection = index;
    panel->OnCommand(list, Notify::SelectionChanged);
  }
  // The operator types into an edit and moves the focus on.
  void TypeAndLeave(int id, const std::string& text) {
    view->SetFocus(id);
    view->Type(id, text);
    // Moving the focus to the Close button makes the edit lose it, which is what applies the text.
    // Focus alone does not press the button.
    view->SetFocus(kClose);
  }
  // Works because the list index equals the effect number for the three effects on offer: Cut 0,
  // Fade 1, Dissolve 2. An index of -1 stands for no selection.
  void SelectEffect(int effect) { Choose(kEffectList, effect); }
  // A drag of a slider by the mouse, as scroll notifications.
  void Drag(int id, const std::vector<int>& positions) {
    for (int p : positions) {
      // A real slider has moved before its scroll message arrives, so both the control and the
      // message get the value. The panel may read either.
      view->At(id).position = p;
      panel->OnVScroll(id, ScrollCode::ThumbTrack, p);
    }
  }

  // A fresh view and mixer for the next case of a table.
  void Reset() {
    // The panel holds plain pointers to the mixer and the view, so it goes first. The new view has
    // no hooks and no edit ids until the next Open installs them, and the mixer stays null until
    // Open or MakeMixer.
    panel.reset();
    mixer.reset();
    view = std::make_unique<RecordingView>();
  }

  // Declared before the panel because members are destroyed in reverse order: the panel must go
  // while the view it points to still exists. The mixer belongs to the base fixture and outlives
  // both.
  std::unique_ptr<RecordingView> view = std::make_unique<RecordingView>();
  std::unique_ptr<CVelMixerMDIDlg> panel;
};

TEST_F(OperatorPanelTest, InitialisationShowsTheModelRegistersAndSendsNothing) {
  // Made here rather than in Open, so that the test can see the mixer before a panel has
  // registered with it.
  MakeMixer();
  ASSERT_EQ(mixer->GetPanel(), nullptr);
  Open();
  EXPECT_EQ(mixer->GetPanel(), panel.get());
  EXPECT_EQ(panel->GetOwnerThread(), std::this_thread::get_id());
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(view->title, "") << "a panel without a caption gets no title";

  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(view->At(RouteList(n)).ItemTexts(),
              (std::vector<std::string>{"Mix", "Layer 1", "Layer 2", "Layer 3", "Layer 4"}));
    EXPECT_EQ(view->At(RouteList(n)).selection, 0);
    EXPECT_TRUE(view->At(EnableCheck(n)).checked);
    EXPECT_EQ(view->At(EnableCheck(n)).text, "Output " + std::to_string(n));
    for (int i = 0; i <= 4; ++i) {
      // Sliders hold the negated level: the range runs from -100 to 0, and a level of 100 sits at
      // position -100. The edits show the same level without the sign.
      EXPECT_EQ(view->At(Slider(n, i)).low, -100);
      EXPECT_EQ(view->At(Slider(n, i)).high, 0);
      EXPECT_EQ(view->At(Slider(n, i)).position, -100);
      EXPECT_EQ(view->At(Edit(n, i)).text, "100");
      EXPECT_TRUE(view->Live(Slider(n, i)));
    }
    // Starts at 1 because index 0, the output level, has a slider and an edit but no input button
    // or list.
    for (int i = 1; i <= 4; ++i) {
      const CVelMixerInput* input = mixer->GetInput(i);
      EXPECT_EQ(view->At(InputButton(n, i)).text, input->GetLabel());
      EXPECT_EQ(view->At(InputButton(n, i)).face, input->GetColor(0));
      EXPECT_EQ(view->At(InputButton(n, i)).textColor, input->GetColor(1));
      EXPECT_TRUE(view->At(InputButton(n, i)).pushed);
      EXPECT_FALSE(view->At(InputList(n, i)).shown);
      EXPECT_FALSE(view->At(InputList(n, i)).enabled);
    }
    EXPECT_EQ(view->At(Keyer(n)).text, "OFF");
    EXPECT_EQ(view->At(Keyer(n)).face, kButtonFaceColor);
    EXPECT_EQ(view->At(Keyer(n)).textColor, kButtonTextColor);
    EXPECT_FALSE(view->At(Keyer(n)).pushed);
  }
  EXPECT_EQ(view->At(kEffectList).ItemTexts(), (std::vector<std::string>{"Cut", "Fade", "Dissolve"}));
  EXPECT_EQ(view->At(kEffectList).selection, 0);
  EXPECT_TRUE(view->At(kEffectCheck).checked);
  EXPECT_EQ(view->At(kDurationEdit).text, "1");
  EXPECT_FALSE(view->At(kDurationEdit).enabled) << "a Cut has no duration to edit";
  EXPECT_FALSE(view->At(kFrameSlider).enabled);
  EXPECT_TRUE(view->Live(kPlay));
  EXPECT_EQ(view->At(kPlay).bitmap, 205);
  EXPECT_EQ(view->At(513).bitmap, 209);
  EXPECT_TRUE(view->At(794).checked);

  // Withdrawal leaves a panel that registered later in place.
  CVelMixerMDIDlg later(mixer.get());
  RecordingView laterView;
  later.AttachView(&laterView);
  // Initialising a second panel on the same mixer makes it the registered one, replacing the first
  // without an explicit withdrawal.
  ASSERT_TRUE(later.OnInitDialog());
  panel->OnWindowGone();
  EXPECT_EQ(mixer->GetPanel(), &later);
  EXPECT_FALSE(panel->HasWindow());
  // This panel is the registered one, so its withdrawal does clear the pointer. Only the panel the
  // mixer currently names may do that.
  later.OnWindowGone();
  EXPECT_EQ(mixer->GetPanel(), nullptr);
  // A panel whose window is gone refreshes nothing and handles nothing.
  const int mutations = view->mutations;
  panel->Refresh();
  Click(kPlay);
  // The refresh must neither touch a control nor fall back to posting a message, so both counters
  // are checked.
  EXPECT_EQ(view->mutations, mutations);
  EXPECT_EQ(view->refreshPosts, 0);
}

TEST_F(OperatorPanelTest, TitleNamesTheMixerOnlyWithACaption) {
  for (bool caption : {true, false}) {
    SCOPED_TRACE(caption);
    Reset();
    // Set between Reset and Open, since the title is written during initialisation. The fresh view
    // also keeps the title of the first pass from showing up in the second.
    view->caption = caption;
    Open();
    EXPECT_EQ(view->title, caption ? "Palvo Control" : "");
  }
}

TEST_F(OperatorPanelTest, TimelineButtonsNeedAHostThatWaitsForFrames) {
  struct Case {
    const char* name;
    bool attach;
    bool waits;
    bool throughSetHostObject;
    bool enabled;
  };
  const Case cases[] = {
      {"no host", false, true, false, false},
      {"host without WaitForNextFrame", true, false, false, false},
      {"host with WaitForNextFrame", true, true, false, true},
      {"handed over later", true, true, true, true},
      {"handed over later without WaitForNextFrame", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<sim::SimApplication>();
    // Taking the member away leaves an attached host that lacks the one method the timeline
    // buttons depend on. Being attached is not enough to enable them.
    if (!c.waits) app->RemoveMember("WaitForNextFrame");
    BravikApplication host;
    if (c.attach) host.Attach(app);
    Reset();
    // In the "no host" case the panel still gets a non-null pointer, to an application object with
    // nothing attached. The buttons must follow what the object can do, not whether a pointer was
    // given.
    Open(c.throughSetHostObject ? nullptr : &host);
    if (c.throughSetHostObject) {
      EXPECT_FALSE(view->At(kTimelineAdd).enabled);
      // The buttons must follow at once; the checks below come before the first RefreshAll.
      panel->SetHostObject(&host);
    }
    EXPECT_EQ(view->At(kTimelineAdd).enabled, c.enabled);
    EXPECT_EQ(view->At(kTimelineUpdate).enabled, c.enabled);
    panel->RefreshAll();
    // Save and Recall stay hidden and disabled in each case, even after a full redisplay and with
    // a host that can wait for frames.
    for (int id : {kSave, kRecall}) {
      EXPECT_FALSE(view->At(id).shown);
      EXPECT_FALSE(view->At(id).enabled);
    }
  }
}

TEST_F(OperatorPanelTest, TimelineAddAndUpdateAskTheHostsCurrentScene) {
  auto app = std::make_shared<sim::SimApplication>();
  auto canvas = std::make_shared<sim::SimCanvas>();
  auto scene = std::make_shared<sim::SimScene>();
  canvas->SetScene(scene);
  app->SetActiveCanvas(canvas);
  BravikApplication host;
  host.Attach(app);
  Open(&host);
  Click(kTimelineAdd);
  auto calls = scene->CallsTo("ProxyBasedPrimitive");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args.at(0), Variant("Palvo 1"));
  EXPECT_EQ(calls[0].args.at(1), Variant(kControlProgId));
  // Update looks for the selected scene object; none is selected here.
  scene->ClearCalls();
  Click(kTimelineUpdate);
  // Update asks the scene once for its selection. With nothing selected it stops there and must
  // not create an object as Add does.
  EXPECT_EQ(scene->CallCount("ActiveObject"), 1u);
  EXPECT_EQ(scene->CallCount("ProxyBasedPrimitive"), 0u);
  scene->Clear();
}

// A refresh asked for on another thread only posts the panel's message; the
// redisplay happens when the owner thread takes it.
TEST_F(OperatorPanelTest, RefreshOffTheOwnerThreadOnlyPosts) {
  Open();
  // Changing the model directly does not redisplay anything, so the panel still shows the Cut's
  // duration of 1. That leaves a visible difference for the refresh to remove.
  ASSERT_TRUE(mixer->transition.SetEffect(kEffectFade));
  ASSERT_TRUE(mixer->transition.SetPosition(30));
  const int mutations = view->mutations;
  std::thread::id worker;
  // Joined at once, so the counters are read only after the worker has finished and the test needs
  // no locking of its own.
  std::thread([&] {
    worker = std::this_thread::get_id();
    mixer->RefreshPanel(false);
  }).join();
  EXPECT_EQ(view->refreshPosts, 1);
  // The post itself runs on the asking thread; only the redisplay is moved to the owner.
  EXPECT_EQ(view->lastPostThread, worker);
  EXPECT_EQ(view->mutations, mutations) << "no control was touched off the owner thread";
  EXPECT_EQ(view->invalidations, 0);
  EXPECT_EQ(view->At(kDurationEdit).text, "1");

  // No message loop runs in the test, so it delivers the posted message itself, on the owner
  // thread. The returned 1 marks the message as handled.
  EXPECT_EQ(panel->OnRefreshMessage(), 1);
  EXPECT_EQ(view->At(kDurationEdit).text, "30");
  EXPECT_EQ(view->At(kFrameSlider).high, 30);
  EXPECT_EQ(view->At(kFrameSlider).position, 30);
  EXPECT_EQ(view->At(kEffectList).selection, kEffectFade);
  EXPECT_EQ(view->invalidations, 1);

  // On the owner thread a refresh redisplays at once; without a window it
  // does nothing at all.
  ASSERT_TRUE(mixer->transition.SetDuration(12));
  panel->Refresh();
  EXPECT_EQ(view->At(kDurationEdit).text, "12");
  EXPECT_EQ(view->invalidations, 2);
  EXPECT_EQ(view->refreshPosts, 1);
  // With the window gone, the direct path on the owner thread and the posting path on another
  // thread must both do nothing.
  view->window = false;
  const int before = view->mutations;
  panel->Refresh();
  std::thread([&] { panel->Refresh(); }).join();
  EXPECT_EQ(view->mutations, before);
  EXPECT_EQ(view->refreshPosts, 1);
  EXPECT_EQ(view->invalidations, 2);
}

TEST_F(OperatorPanelTest, EffectListShowsOnlyTheEffectsItOffers) {
  Open();
  const struct {
    int effect;
    int selection;
    bool timed;
  } cases[] = {{kEffectCut, 0, false},         {kEffectFade, 1, true},
               {kEffectDissolve, 2, true},     {kEffectSwap, -1, false},
               {kEffectSwapFade, -1, true},    {kEffectSwapDissolve, -1, true}};
  // The swap effects have no entry in the list, so the selection is cleared to -1 instead of
  // showing a wrong effect. Whether the duration controls are live depends on the effect, not on
  // its being listed: plain Swap is untimed like Cut, while the other two are timed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    ASSERT_TRUE(mixer->transition.SetEffect(c.effect));
    panel->RefreshAll();
    EXPECT_EQ(view->At(kEffectList).selection, c.selection);
    for (int id : {504, 505, 506, 507, 508, 510, 511}) EXPECT_EQ(view->At(id).enabled, c.timed) << id;
    EXPECT_TRUE(view->Live(kPlay));
  }
}

// Under Dissolve the layers of a pair add up to 100 %: a refresh pulls the
// even layer to the odd one, in the model too, and sends that once.
TEST_F(OperatorPanelTest, DissolveRefreshPullsThePairsTogether) {
  Open();
  SelectEffect(kEffectDissolve);
  ASSERT_EQ(mixer->transition.GetEffect(), kEffectDissolve);
  {
    CVelMixerKeyframePtr begin(mixer->transition.FindKeyframe(0));
    // Written straight to the model, which does not enforce the pairing, so 30 + 50 = 80 stays
    // until the refresh corrects it.
    begin->GetOutput(1)->SetLevel(1, 30.0f);
    begin->GetOutput(1)->SetLevel(2, 50.0f);
  }
  // Typing without a change of focus applies nothing. It only brings the edits in line with the
  // model, so the 70 seen below can come from the refresh alone.
  view->Type(Edit(1, 1), "30");
  view->Type(Edit(1, 2), "50");
  board.ClearLog();

  panel->RefreshAll();
  EXPECT_EQ(Shown(Begin(1), 1), 30);
  // The odd layer wins: layer 1 keeps its 30 and layer 2 becomes 100 - 30 = 70, replacing the 50.
  EXPECT_EQ(Shown(Begin(1), 2), 70);
  EXPECT_EQ(view->At(Edit(1, 1)).text, "30");
  EXPECT_EQ(view->At(Edit(1, 2)).text, "70");
  EXPECT_EQ(view->At(Slider(1, 2)).position, -70);
  // One burst: one preparation per output, with the new level in Begin's
  // state of output 1.
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
  ASSERT_TRUE(board.StateSlot(1));
  // Slot 1 holds Begin of output 1 and slot 2 Begin of output 2; slots 3 and 4 hold their Ends.
  // The arrays inside count from 0, so levels[1] is layer 2.
  EXPECT_EQ(board.StateSlot(1)->levels[1], PercentToFade(70.0f));

  board.ClearLog();
  panel->RefreshAll();
  EXPECT_TRUE(Sent().empty()) << "a pair that adds up is left alone";
}

TEST_F(OperatorPanelTest, DisabledOutputHidesItsGroupButTheCheckBox) {
  Open();
  // Output 2's layer 3 is choosing its input when the output goes off.
  view->pointerOver = InputButton(2, 3);
  Click(InputButton(2, 3));
  ASSERT_TRUE(view->Live(InputList(2, 3)));
  board.ClearLog();

  view->At(EnableCheck(2)).checked = false;
  Click(EnableCheck(2));
  EXPECT_FALSE(mixer->transition.GetFlag(kOutput2));
  EXPECT_TRUE(Sent().empty()) << "enabling an output marks nothing";
  EXPECT_TRUE(view->At(EnableCheck(2)).shown);
  EXPECT_FALSE(view->At(EnableCheck(2)).checked);
  EXPECT_EQ(view->At(EnableCheck(2)).text, "Output 2");
  // The group of output 2 is 401 and 403 to 431. Id 402 is left out because it is the check box,
  // which must stay visible to turn the output on again.
  std::vector<int> group = {401};
  for (int id = 403; id <= 431; ++id) group.push_back(id);
  for (int id : group) {
    EXPECT_FALSE(view->At(id).shown) << id;
    EXPECT_FALSE(view->At(id).enabled) << id;
  }
  EXPECT_TRUE(view->Live(Slider(1, 3))) << "output 1 stays as it was";

  // Back on: the sliders return, the lists stay closed.
  view->At(EnableCheck(2)).checked = true;
  Click(EnableCheck(2));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(view->Live(Slider(2, i))) << i;
    EXPECT_FALSE(view->At(InputList(2, i)).shown) << i;
  }
  // The closed list has nothing left to apply when a stray focus loss comes.
  view->At(InputList(2, 3)).selection = 0;
  // Entry 0 is OFF, so a list still waiting for its choice would set the route to 0. Hiding the
  // group ended the choice, and layer 3 keeps input 3.
  panel->OnCommand(InputList(2, 3), Notify::FocusLost);
  EXPECT_EQ(Begin(2)->GetRoute(3), 3);

  // The effect group follows its check box the same way.
  view->At(kEffectCheck).checked = false;
  Click(kEffectCheck);
  EXPECT_FALSE(mixer->transition.GetFlag(kEffectEnabledFlag));
  for (int id : {501, 503, 505, 508, 512, 513}) EXPECT_FALSE(view->At(id).shown) << id;
  EXPECT_TRUE(view->At(kEffectCheck).shown);
  EXPECT_TRUE(Sent().empty());
}

// The check boxes set flags that nothing is sent for.
TEST_F(OperatorPanelTest, CheckBoxesSetTheirFlagsWithoutSending) {
  Open();
  SelectEffect(kEffectFade);
  const struct {
    int id;
    std::function<bool(CVelMixer&)> flag;
  } cases[] = {
      {794, [](CVelMixer& m) { return m.transition.GetOutputMixOnRead(); }},
      {kEffectCheck, [](CVelMixer& m) { return m.transition.GetFlag(kEffectEnabledFlag); }},
      {EnableCheck(1), [](CVelMixer& m) { return m.transition.GetFlag(kOutput1); }},
      {EnableCheck(2), [](CVelMixer& m) { return m.transition.GetFlag(kOutput2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The flags start on, so switching off first is a real change, and ending with on leaves both
    // outputs and the effect enabled for the next case.
    for (bool on : {false, true}) {
      board.ClearLog();
      view->At(c.id).checked = on;
      Click(c.id);
      EXPECT_EQ(c.flag(*mixer), on);
      EXPECT_EQ(view->At(c.id).checked, on);
      EXPECT_TRUE(Sent().empty());
    }
  }
}

TEST_F(OperatorPanelTest, OnlyRealKeyframesCanBeEdited) {
  Open();
  // Choosing Fade also sets the duration to 30, which makes frames 0 and 30 the two keyframes and
  // the frames between them computed ones.
  SelectEffect(kEffectFade);  // layer 1..4 routed at 100 %: End fades them out
  ASSERT_EQ(mixer->transition.GetDuration(), 30);
  const struct {
    int frame;
    bool editable;
    const char* level;  // layer 1 of output 1 as shown
  } cases[] = {{10, false, "67"}, {30, true, "0"}, {0, true, "100"}, {29, false, "4"}};
  // Levels are interpolated in steps of 255. Frame 10 gives 255 * 20 / 30 = 170, shown as 67.
  // Frame 29 gives 8.5, taken as 9, which is 3.5 % and shows as 4; working in whole percents would
  // have shown 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    view->At(kFrameSlider).position = c.frame;
    panel->OnHScroll(kFrameSlider, ScrollCode::ThumbPosition, c.frame);
    ASSERT_EQ(mixer->transition.GetPosition(), c.frame);
    EXPECT_EQ(view->At(Edit(1, 1)).text, c.level);
    EXPECT_EQ(view->At(Slider(1, 1)).position, -std::stoi(c.level));
    for (int n = 1; n <= 2; ++n) {
      for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(view->At(Slider(n, i)).enabled, c.editable) << n << i;
        EXPECT_EQ(view->At(Edit(n, i)).enabled, c.editable) << n << i;
      }
      for (int i = 1; i <= 4; ++i) EXPECT_EQ(view->At(InputButton(n, i)).enabled, c.editable);
      EXPECT_EQ(view->At(Keyer(n)).enabled, c.editable);
      EXPECT_TRUE(view->Live(RouteList(n))) << "the route is the same all along";
    }
  }
  // Two are Begin and End. A Tween made to display an intermediate frame must not stay in the
  // list, where it would count as an editable keyframe.
  EXPECT_EQ(mixer->transition.keyframes.size(), 2u) << "no Tween is left behind";

  // The End of a swap effect cannot be edited either.
  ASSERT_TRUE(mixer->transition.SetEffect(kEffectSwapFade));
  // Stands on End, a real keyframe that would be editable under Fade. The controls are locked here
  // because of the effect, not the frame.
  ASSERT_TRUE(mixer->transition.SetPosition(mixer->transition.GetDuration()));
  panel->RefreshAll();
  EXPECT_FALSE(view->At(Edit(1, 1)).enabled);
  EXPECT_FALSE(view->At(Keyer(1)).enabled);
}

// The frame slider positions the transition on the board as it moves.
TEST_F(OperatorPanelTest, FrameSliderShowsFramesOnTheBoard) {
  Open();
  SelectEffect(kEffectFade);
  board.ClearLog();
  view->At(kFrameSlider).position = 12;
  EXPECT_TRUE(panel->OnHScroll(kFrameSlider, ScrollCode::ThumbTrack, 12));
  // One positioning message per output, each carrying frame 12. Without the limit each movement of
  // the slider sends such a pair.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\P\\1\\1\\12\\\\", "\\MX\\P\\2\\2\\12\\\\"}));
  // Not limited: the end of the drag does nothing, not even default handling.
  board.ClearLog();
  EXPECT_FALSE(panel->OnHScroll(kFrameSlider, ScrollCode::EndTrack, 0));
  EXPECT_TRUE(Sent().empty());

  // Limited: frames only display until the drag ends.
  ASSERT_TRUE(mixer->GetUSBLimits()->SetLimitEnabled(true));
  for (int f : {14, 16, 18}) {
    view->At(kFrameSlider).position = f;
    EXPECT_TRUE(panel->OnHScroll(kFrameSlider, ScrollCode::ThumbTrack, f));
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(mixer->transition.GetPosition(), 12);
  // The slider keeps the operator's position while the transition stays at 12. A redisplay from
  // the model during the drag would pull it back.
  EXPECT_EQ(view->At(kFrameSlider).position, 18);
  EXPECT_EQ(view->At(Edit(1, 1)).text, "60") << "the levels stay those of frame 12";
  // The position argument of EndTrack is 0, yet the transition goes to 18: the frame comes from
  // the slider itself.
  EXPECT_TRUE(panel->OnHScroll(kFrameSlider, ScrollCode::EndTrack, 0));
  EXPECT_EQ(mixer->transition.GetPosition(), 18);
  EXPECT_EQ(view->At(Edit(1, 1)).text, "40");
  // Only the last frame goes out; 14 and 16 were passed over. The level of 40 follows from 255 *
  // 12 / 30 = 102.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\P\\1\\1\\18\\\\", "\\MX\\P\\2\\2\\18\\\\"}));
  // Other horizontal scrolls only get the default handling.
  EXPECT_TRUE(panel->OnHScroll(kTimelineAdd, ScrollCode::ThumbTrack, 3));
  EXPECT_EQ(mixer->transition.GetPosition(), 18);
}

// A click from the mouse opens the layer's list; the space bar only gives
// the button its look back.
TEST_F(OperatorPanelTest, InputButtonOpensTheListOnlyForTheMouse) {
  Open();
  // Goes past the panel to the model, so the controls are out of date until the RefreshAll that
  // follows.
  ASSERT_TRUE(Commands().SetLayerInput(1, 4, 0));
  panel->RefreshAll();
  const struct {
    const char* name;
    int layer;
    bool mouse;
    bool pushed;  // the look restored from the keyboard
  } cases[] = {{"space bar on a routed layer", 2, false, true},
               {"space bar on a layer without input", 4, false, false},
               {"mouse", 2, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int button = InputButton(1, c.layer);
    // The panel tells mouse from keyboard by the control under the pointer. Placing it over
    // another control makes the same click count as the space bar.
    view->pointerOver = c.mouse ? button : Slider(2, 1);
    // Starting from the opposite look makes the restoration visible; otherwise the check would
    // pass even if the panel did nothing.
    view->At(button).pushed = !c.pushed;  // a click releases the look
    view->SetFocus(button);
    Click(button);
    EXPECT_EQ(view->At(InputList(1, c.layer)).shown, c.mouse);
    EXPECT_EQ(view->At(InputList(1, c.layer)).enabled, c.mouse);
    EXPECT_EQ(view->At(Slider(1, c.layer)).shown, !c.mouse);
    if (c.mouse) {
      // OFF takes index 0, so a list index is also the route number: layer 2 on input 2 selects
      // entry 2.
      std::vector<std::string> items = {"OFF"};
      for (int k = 1; k <= 4; ++k) items.push_back(mixer->GetInput(k)->GetLabel());
      EXPECT_EQ(view->At(InputList(1, c.layer)).ItemTexts(), items);
      EXPECT_EQ(view->At(InputList(1, c.layer)).selection, 2);
      // The list needs the focus because losing it is what ends the choice.
      EXPECT_EQ(view->focus, InputList(1, c.layer));
    } else {
      EXPECT_EQ(view->At(button).pushed, c.pushed);
      EXPECT_EQ(view->focus, button);
    }
  }
}

TEST_F(OperatorPanelTest, InputListAppliesItsSelectionWhenItLosesTheFocus) {
  const struct {
    const char* name;
    int choice;  // -2: leave without choosing
    int route;
    bool endRewritten;
  } cases[] = {{"mouse picks input 4", 4, 4, true},
               {"picks OFF", 0, 0, true},
               {"tabbed away without a choice", -2, 2, true},
               {"no entry selected", -1, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Open();
    SelectEffect(kEffectFade);
    // End's layer 2 holds another input than Begin's, as only a damaged
    // store would leave it.
    {
      CVelMixerKeyframePtr end(mixer->transition.FindKeyframe(1));
      // Begin keeps input 2 and End gets 3. The difference shows whether a choice is written to
      // both keyframes, even when it matches what Begin already has.
      ASSERT_TRUE(end->GetOutput(1)->SetRoute(2, 3, true));
    }
    board.ClearLog();
    view->pointerOver = InputButton(1, 2);
    Click(InputButton(1, 2));
    ASSERT_EQ(view->focus, InputList(1, 2));
    // Picking an entry closes the list by itself. With -1 there is nothing to apply, so the list
    // stays open until the focus is moved on.
    if (c.choice >= -1) {
      Choose(InputList(1, 2), c.choice);
      if (c.choice == -1) view->SetFocus(kClose);
    } else {
      // The list opened with Begin's input 2 selected. Leaving it applies that entry, so End's 3
      // becomes 2 and one preparation is sent although Begin does not change.
      view->SetFocus(kClose);
    }
    EXPECT_FALSE(view->At(InputList(1, 2)).shown);
    EXPECT_TRUE(view->At(Slider(1, 2)).shown);
    EXPECT_EQ(Begin(1)->GetRoute(2), c.route);
    EXPECT_EQ(End(1)->GetRoute(2), c.endRewritten ? c.route : 3);
    EXPECT_EQ(view->At(InputButton(1, 2)).pushed, c.route != 0);
    // A layer without input has no picture to fade, so its slider and edit are disabled, while the
    // input button stays the way to give it one.
    EXPECT_EQ(view->At(Slider(1, 2)).enabled, c.route != 0);
    EXPECT_EQ(view->At(Edit(1, 2)).enabled, c.route != 0);
    if (c.endRewritten) {
      // One preparation of output 1 with the route in both states.
      EXPECT_EQ(CountSent("\\MX\\B\\1\\"), 1u);
      ASSERT_TRUE(board.StateSlot(3));
      // Slot 3 is End of output 1 and slot 1 its Begin; routes[1] is layer 2. One preparation
      // carries both states, so the two changed keyframes must not cause two messages.
      EXPECT_EQ(board.StateSlot(3)->routes[1], c.route);
      EXPECT_EQ(board.StateSlot(1)->routes[1], c.route);
    } else {
      EXPECT_TRUE(Sent().empty());
    }
  }
}

// A redisplay that comes while the operator chooses an input (a scene effect
// taking over, say) leaves the list open over its hidden slider.
TEST_F(OperatorPanelTest, RefreshWhileChoosingAnInputKeepsTheListOpen) {
  Open();
  view->pointerOver = InputButton(2, 1);
  Click(InputButton(2, 1));
  ASSERT_TRUE(view->Live(InputList(2, 1)));
  EXPECT_EQ(panel->OnRefreshMessage(), 1);
  EXPECT_TRUE(view->Live(InputList(2, 1)));
  // The list takes the slider's place. A redisplay that showed the slider again would leave two
  // controls on the same spot.
  EXPECT_FALSE(view->At(Slider(2, 1)).shown);
  EXPECT_FALSE(view->At(Slider(2, 1)).enabled);
  EXPECT_TRUE(view->Live(Slider(2, 2)));
  // Moving the focus during a redisplay would end the choice and apply an entry the operator had
  // not picked.
  EXPECT_EQ(view->focus, InputList(2, 1));
  Choose(InputList(2, 1), 3);
  EXPECT_EQ(Begin(2)->GetRoute(1), 3);
  EXPECT_TRUE(view->Live(Slider(2, 1)));
  EXPECT_FALSE(view->At(InputList(2, 1)).shown);
}

// Routes without an entry in the input list come only from a damaged store:
// route 5 is the Program input, anything else shows as no input. Choosing
// from the list then leaves such a route alone.
TEST_F(OperatorPanelTest, StoredRoutesWithoutAListEntry) {
  const struct {
    int route;
    bool program;  // shown as the Program input, else as "OFF"
  } cases[] = {{5, true}, {7, false}, {-3, false}, {1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    Reset();
    // Made ahead of Open so the route is already in the model when the panel is first shown.
    MakeMixer();
    // A layer's record: version, route, fade.
    const std::string record = LeI32(0) + LeI32(c.route) + LeI32(255);
    ASSERT_TRUE(ReadImage(dir / "layer.bin", record, [&](Archive& a) {
      return Begin(1)->GetLayer(2)->Persist(kPersistArchiveRead, &a);
    }));
    // Reading accepts the number as it stands, so the panel has to cope with routes that its own
    // list could never produce.
    ASSERT_EQ(Begin(1)->GetRoute(2), c.route);
    Open();
    const int button = InputButton(1, 2);
    EXPECT_EQ(view->At(button).text, c.program ? mixer->GetInput(5)->GetLabel() : "OFF");
    EXPECT_EQ(view->At(button).pushed, c.program);
    EXPECT_EQ(view->At(Edit(1, 2)).enabled, c.program);
    EXPECT_EQ(view->At(Slider(1, 2)).enabled, c.program);

    view->pointerOver = button;
    Click(button);
    // The list holds OFF and inputs 1 to 4. Route 5 has no entry either, although the button can
    // name it, so nothing is selected and leaving the list applies nothing.
    EXPECT_EQ(view->At(InputList(1, 2)).selection, -1);
    view->SetFocus(kClose);
    EXPECT_EQ(Begin(1)->GetRoute(2), c.route);
    EXPECT_EQ(view->At(button).pushed, c.program);
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(OperatorPanelTest, KeyerButtonTogglesInEveryKeyframeFromTheMouseOnly) {
  Open();
  SelectEffect(kEffectFade);
  board.ClearLog();
  // No control lies under the pointer, so the click counts as coming from the keyboard.
  view->pointerOver = 0;
  // The keyer is off, so its proper look is released. The panel has to put that back without
  // switching the keyer.
  view->At(Keyer(2)).pushed = true;
  Click(Keyer(2));
  EXPECT_FALSE(view->At(Keyer(2)).pushed);
  EXPECT_FALSE(Begin(2)->IsKeyerOn());
  EXPECT_TRUE(Sent().empty());

  view->pointerOver = Keyer(2);
  Click(Keyer(2));
  EXPECT_TRUE(Begin(2)->IsKeyerOn());
  EXPECT_TRUE(End(2)->IsKeyerOn());
  const CVelMixerInput* program = mixer->GetInput(5);
  // While the keyer is on, its button takes the label and colours of input 5; while off it shows
  // "OFF" in the plain button colours.
  EXPECT_EQ(view->At(Keyer(2)).text, program->GetLabel());
  EXPECT_EQ(view->At(Keyer(2)).face, program->GetColor(0));
  EXPECT_TRUE(view->At(Keyer(2)).pushed);
  EXPECT_EQ(CountSent("\\MX\\B\\2\\"), 1u);
  EXPECT_EQ(board.StateSlot(2)->keyer, 1);
  // Slots 2 and 4 are Begin and End of output 2. A keyer set in only one of them would switch
  // during the transition.
  EXPECT_EQ(board.StateSlot(4)->keyer, 1);
  EXPECT_EQ(CountSent("\\MX\\B\\1\\"), 1u) << "both outputs are prepared in the same burst";
}

TEST_F(OperatorPanelTest, OutputRouteGoesIntoEveryKeyframe) {
  Open();
  SelectEffect(kEffectDissolve);
  board.ClearLog();
  Choose(RouteList(1), 3);
  // Route 0 is the output's own. List entry 0 is "Mix", so entry 3 means layer 3 alone.
  EXPECT_EQ(Begin(1)->GetRoute(0), 3);
  EXPECT_EQ(End(1)->GetRoute(0), 3);
  EXPECT_EQ(view->At(RouteList(1)).selection, 3);
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
  // A missing selection is refused and the list shows the route in use.
  board.ClearLog();
  Choose(RouteList(1), -1);
  EXPECT_EQ(Begin(1)->GetRoute(0), 3);
  EXPECT_EQ(view->At(RouteList(1)).selection, 3);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(OperatorPanelTest, LevelSliderSendsPerMovementOrOnceWhenLimited) {
  struct Case {
    const char* name;
    bool limited;
    std::size_t burstsDuringDrag;  // output 1 preparations
    bool endTrackHandled;
  };
  const Case cases[] = {{"limit off", false, 3, false}, {"limit on", true, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    MakeMixer();
    ASSERT_TRUE(mixer->GetUSBLimits()->SetLimitEnabled(c.limited));
    Open();
    // Three movements give three preparations of output 1 without the limit and none with it.
    Drag(Slider(1, 3), {-80, -70, -60});
    EXPECT_EQ(CountSent("\\MX\\B\\1\\"), c.burstsDuringDrag);
    EXPECT_EQ(view->At(Edit(1, 3)).text, "60");
    // With the limit on, the edit already reads 60 while the model keeps 100 until the drag ends.
    EXPECT_EQ(Shown(Begin(1), 3), c.limited ? 100 : 60);
    board.ClearLog();
    // Without the limit the last movement has already been applied, so the end of the drag is not
    // handled and nothing more is sent.
    EXPECT_EQ(panel->OnVScroll(Slider(1, 3), ScrollCode::EndTrack, 0), c.endTrackHandled);
    EXPECT_EQ(Shown(Begin(1), 3), 60);
    EXPECT_EQ(CountSent("\\MX\\B\\1\\"), c.limited ? 1u : 0u);
    if (c.limited) {
      ASSERT_TRUE(board.StateSlot(1));
      EXPECT_EQ(board.StateSlot(1)->levels[2], PercentToFade(60.0f));
    }

    // An arrow key: the slider has already moved itself by its line step.
    board.ClearLog();
    view->At(Slider(1, 3)).position = -59;
    // The 7777 is deliberately useless: the panel must take the level from the slider, which
    // stands at -59, and not from the message.
    EXPECT_TRUE(panel->OnVScroll(Slider(1, 3), ScrollCode::LineDown, 7777));
    EXPECT_EQ(view->At(Edit(1, 3)).text, "59");
    // With the limit on, a line step is only displayed, like a drag movement, and the model waits
    // at 60 for EndTrack.
    EXPECT_EQ(Shown(Begin(1), 3), c.limited ? 60 : 59);
  }
}

// Under Dissolve, a drag with the limit on still moves the partner in the
// model: the display-only path applies it.
TEST_F(OperatorPanelTest, LimitedDragUnderDissolveAppliesThePartner) {
  MakeMixer();
  ASSERT_TRUE(mixer->GetUSBLimits()->SetLimitEnabled(true));
  Open();
  SelectEffect(kEffectDissolve);
  Drag(Slider(1, 1), {-25});
  // During the drag the model briefly holds 100 and 75, which do not add up to 100. EndTrack
  // brings layer 1 to 25 and closes the gap.
  EXPECT_EQ(Shown(Begin(1), 1), 100) << "the dragged layer waits for the end";
  EXPECT_EQ(Shown(Begin(1), 2), 75);
  EXPECT_EQ(view->At(Edit(1, 2)).text, "75");
  panel->OnVScroll(Slider(1, 1), ScrollCode::EndTrack, 0);
  EXPECT_EQ(Shown(Begin(1), 1), 25);
  EXPECT_EQ(Shown(Begin(1), 2), 75);
}

TEST_F(OperatorPanelTest, LevelEditStoresWhatTheModelTakesAndShowsWhatWasTyped) {
  const struct {
    const char* name;
    int layer;
    const char* typed;
    const char* shown;  // the edit until the next redisplay
    std::int32_t fade;  // layer's stored level afterwards
    int slider;
  } cases[] = {{"over 100", 2, "150", "150", 255, -100},
               {"below 0", 2, "-20", "-20", 0, 0},
               {"letters in the first edit", 1, "abc", "0", 0, 0},
               {"digits then letters", 1, "12x", "0", 0, 0},
               {"too long for a number", 1, "99999999999", "0", 0, 0},
               {"blanks around", 3, " 65 ", "65", PercentToFade(65.0f), -65},
               {"output level", 0, "50", "50", 127, -50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Open();
    // Starting from 40 makes each typed value a real change, so one preparation is due in each
    // case.
    ASSERT_TRUE(Commands().SetLevel(1, c.layer, 40));
    panel->RefreshAll();
    board.ClearLog();
    TypeAndLeave(Edit(1, c.layer), c.typed);
    EXPECT_EQ(Begin(1)->GetLayer(c.layer)->GetFade(), c.fade);
    // Numbers outside the range stay as typed while the model takes the nearest limit: 150 is
    // stored as 255 and -20 as 0. Text that is not a number counts as 0 and is replaced by it.
    EXPECT_EQ(view->At(Edit(1, c.layer)).text, c.shown);
    EXPECT_EQ(view->At(Slider(1, c.layer)).position, c.slider);
    // One preparation of output 1 carrying the stored level.
    EXPECT_EQ(CountSent("\\MX\\B\\1\\"), 1u);
    ASSERT_TRUE(board.StateSlot(1));
    const SimOutputState state = *board.StateSlot(1);
    // The output's own level has a field of its own on the board. Layers 1 to 4 use levels[0] to
    // levels[3].
    EXPECT_EQ(c.layer == 0 ? state.outputLevel : state.levels[c.layer - 1], c.fade);
    // The next redisplay shows the stored level.
    panel->RefreshAll();
    // The text now comes from the stored value, so "150" turns into "100". A fade of 127 is 49.8 %
    // and still reads "50".
    EXPECT_EQ(view->At(Edit(1, c.layer)).text, std::to_string(std::lround(FadeToPercent(c.fade))));
  }
}

TEST_F(OperatorPanelTest, RetypingTheShownLevelChangesNothing) {
  Open();
  TypeAndLeave(Edit(2, 1), "50");
  // 50 % of 255 is 127.5, stored as 127. The edit shows this rounded back to 50, and leaving that
  // text in place must not count as a new level.
  ASSERT_EQ(Begin(2)->GetLayer(1)->GetFade(), 127);
  panel->RefreshAll();
  ASSERT_EQ(view->At(Edit(2, 1)).text, "50");
  board.ClearLog();
  TypeAndLeave(Edit(2, 1), "50");
  EXPECT_EQ(Begin(2)->GetLayer(1)->GetFade(), 127);
  EXPECT_TRUE(Sent().empty());
  // Leaving an edit without typing also leaves the level alone.
  view->SetFocus(Edit(2, 1));
  // The focus loss is reported here as well, so the panel has to compare the text with the level
  // shown and not rely on the notification alone.
  view->SetFocus(kClose);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(OperatorPanelTest, DurationEditKeepsARefusedValueUntilTheNextRefresh) {
  const struct {
    const char* typed;
    const char* shown;
    int duration;
    int rangeHigh;
    bool sends;
  } cases[] = {{"0", "0", 30, 0, false},     {"500", "500", 30, 500, false},
               {"-4", "-4", 30, -4, false},  {"x", "0", 30, 0, false},
               {"45", "45", 45, 45, true},   {"30", "30", 30, 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Reset();
    Open();
    SelectEffect(kEffectFade);
    view->At(kFrameSlider).position = 20;
    // Frame 20 lies inside both accepted durations, 30 and 45, so a change of duration has no
    // reason to move the transition.
    panel->OnHScroll(kFrameSlider, ScrollCode::ThumbPosition, 20);
    board.ClearLog();
    TypeAndLeave(kDurationEdit, c.typed);
    EXPECT_EQ(mixer->transition.GetDuration(), c.duration);
    EXPECT_EQ(view->At(kDurationEdit).text, c.shown);
    // The slider's range follows the number in the edit, even a refused one such as 500 or -4,
    // while the model stays at 30. The next redisplay restores both from the model.
    EXPECT_EQ(view->At(kFrameSlider).high, c.rangeHigh);
    // Typing 30 again is accepted but changes nothing, so only 45 causes traffic.
    EXPECT_EQ(!Sent().empty(), c.sends);
    EXPECT_EQ(mixer->transition.GetPosition(), 20);
    EXPECT_EQ(mixer->transition.keyframes.size(), 2u);
    panel->RefreshAll();
    EXPECT_EQ(view->At(kDurationEdit).text, std::to_string(c.duration));
    EXPECT_EQ(view->At(kFrameSlider).high, c.duration);
    EXPECT_EQ(view->At(kFrameSlider).position, 20);
  }
}

// A duration shorter than the frame the transition stands at moves the
// frame (and End) there; End may land where the panel shows a Tween.
TEST_F(OperatorPanelTest, ShorterDurationMovesEndOntoTheShownFrame) {
  Open();
  SelectEffect(kEffectFade);
  view->At(kFrameSlider).position = 10;
  panel->OnHScroll(kFrameSlider, ScrollCode::ThumbPosition, 10);
  // Frame 10 of 30 is a computed frame at this point, so its levels are locked. The same frame
  // becomes editable once End has moved onto it.
  ASSERT_FALSE(view->At(Edit(1, 1)).enabled);
  TypeAndLeave(kDurationEdit, "10");
  EXPECT_EQ(mixer->transition.GetDuration(), 10);
  EXPECT_EQ(mixer->transition.GetPosition(), 10);
  EXPECT_EQ(view->At(kFrameSlider).position, 10);
  EXPECT_TRUE(view->At(Edit(1, 1)).enabled) << "the frame is End now";
  // End of a Fade has layer 1 at 0, whereas the Tween shown before at this frame stood at about
  // 67.
  EXPECT_EQ(view->At(Edit(1, 1)).text, "0");
}

TEST_F(OperatorPanelTest, ChoosingAnEffectPresetsEndLevels) {
  struct Case {
    const char* name;
    std::function<void(PanelCommands&)> arrange;
    int effect;
    std::vector<long> begin;  // output 1, layers 1 and 2
    std::vector<long> end;
  };
  const std::vector<Case> cases = {
      {"Cut to Fade",
       [](PanelCommands& c) {
         c.SetLevel(1, 2, 40);
         // Without an input, layer 2 has nothing to fade out, so End keeps its 40. Layer 1 is
         // routed and goes from 100 to 0.
         c.SetLayerInput(1, 2, 0);
       },
       kEffectFade, {100, 40}, {0, 40}},
      {"Cut to Dissolve", [](PanelCommands& c) { c.SetLevel(1, 1, 30); }, kEffectDissolve,
       {30, 70}, {70, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Open();
    // Kept in a variable because arrange takes a reference that cannot bind to a temporary.
    PanelCommands commands = Commands();
    c.arrange(commands);
    // Brings the controls in line with the arranged model. The log is cleared only afterwards, so
    // the burst counted below comes from the choice of effect alone.
    panel->RefreshAll();
    board.ClearLog();
    SelectEffect(c.effect);
    EXPECT_EQ((std::vector<long>{Shown(Begin(1), 1), Shown(Begin(1), 2)}), c.begin);
    EXPECT_EQ((std::vector<long>{Shown(End(1), 1), Shown(End(1), 2)}), c.end);
    EXPECT_EQ(view->At(kEffectList).selection, c.effect);
    EXPECT_EQ(view->At(kDurationEdit).text, "30");
    EXPECT_EQ(view->At(kFrameSlider).high, 30);
    EXPECT_TRUE(view->At(kDurationEdit).enabled);
    // The transition still stands at frame 0, so the edits show Begin's levels and not the new
    // End.
    EXPECT_EQ(view->At(Edit(1, 1)).text, std::to_string(c.begin[0]));
    EXPECT_EQ(view->At(Edit(1, 2)).text, std::to_string(c.begin[1]));
    // One burst: one preparation per output.
    EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
    ASSERT_TRUE(board.StateSlot(3));
    EXPECT_EQ(board.StateSlot(3)->levels[0], End(1)->GetLayer(1)->GetFade());
    EXPECT_EQ(board.StateSlot(3)->levels[1], End(1)->GetLayer(2)->GetFade());
  }
}

TEST_F(OperatorPanelTest, ChoosingTheSameEffectLeavesEndAlone) {
  Open();
  SelectEffect(kEffectFade);
  // At frame 30 the edits belong to End, so the 60 typed next goes into End and not into Begin.
  view->At(kFrameSlider).position = 30;
  panel->OnHScroll(kFrameSlider, ScrollCode::ThumbPosition, 30);
  TypeAndLeave(Edit(1, 1), "60");
  ASSERT_EQ(Shown(End(1), 1), 60);
  board.ClearLog();
  // Treated as a new choice, this would preset End again and replace the operator's 60 with 0.
  SelectEffect(kEffectFade);
  EXPECT_EQ(Shown(End(1), 1), 60);
  EXPECT_TRUE(Sent().empty());
  // Nothing selected: the list goes back to the effect in use.
  SelectEffect(-1);
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectFade);
  EXPECT_EQ(view->At(kEffectList).selection, kEffectFade);
  EXPECT_TRUE(Sent().empty());
  // Back to Cut: frame 0, no duration to edit.
  SelectEffect(kEffectCut);
  // The transition stood at 30, which lies beyond a Cut's duration of 1, so it has to return to
  // the start.
  EXPECT_EQ(mixer->transition.GetPosition(), 0);
  EXPECT_EQ(view->At(kDurationEdit).text, "1");
  EXPECT_FALSE(view->At(kDurationEdit).enabled);
  EXPECT_FALSE(view->At(kFrameSlider).enabled);
}

TEST_F(OperatorPanelTest, PlayRunsTheTransitionAndRedisplays) {
  Open();
  SelectEffect(kEffectFade);
  board.ClearLog();
  const int invalidations = view->invalidations;
  Click(kPlay);
  // There is no frame number between the last two fields, unlike the positioning messages of the
  // frame slider. That is how a run is told from a jump to a frame.
  EXPECT_EQ(CountSent("\\MX\\P\\1\\1\\\\"), 1u);
  EXPECT_EQ(CountSent("\\MX\\P\\2\\2\\\\"), 1u);
  // The model stands at the end as soon as the click returns; it does not follow the run frame by
  // frame.
  EXPECT_EQ(mixer->transition.GetPosition(), 30);
  EXPECT_EQ(view->At(kFrameSlider).position, 30);
  EXPECT_EQ(view->At(Edit(1, 1)).text, "0") << "End's levels are shown";
  EXPECT_EQ(view->invalidations, invalidations + 1);

  board.ClearLog();
  // Changes the model without telling the panel. The box can lose its mark below only because the
  // next click redisplays the outputs too.
  ASSERT_TRUE(Commands().SetOutputEnabled(2, false));
  Click(513);
  // Button 513 takes the transition back to the start, while Play took it to the end.
  EXPECT_EQ(mixer->transition.GetPosition(), 0);
  EXPECT_EQ(view->At(kFrameSlider).position, 0);
  EXPECT_TRUE(view->At(EnableCheck(1)).checked);
  EXPECT_FALSE(view->At(EnableCheck(2)).checked);
}

TEST_F(OperatorPanelTest, SetupRunsTheDialogsWithoutTheMixerLock) {
  struct Case {
    const char* name;
    bool ctrl;
    bool ok;
    bool windowGoes;
    bool otherThread;
    int setupRuns, registerRuns, invalidations, posts;
    const char* label;  // output 1's check box afterwards
  };
  const Case cases[] = {
      {"Ctrl held", true, true, false, false, 0, 1, 0, 0, "Output 1"},
      {"OK", false, true, false, false, 1, 0, 1, 0, "Studio"},
      {"Cancel", false, false, false, false, 1, 0, 0, 0, "Output 1"},
      {"OK after the window went", false, true, true, false, 1, 0, 0, 0, "Output 1"},
      {"OK on another thread", false, true, false, true, 1, 0, 0, 1, "Output 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Open();
    view->ctrlDown = c.ctrl;
    bool lockFree = false;
    // Another thread takes the lock while the dialog waits for the operator.
    // It is joined once the click is over, so a lock held by mistake fails
    // the case instead of hanging it.
    std::thread other;
    // The attempt runs on a second thread because only that shows whether others can get the lock
    // while the dialog is open. The thread is left in the outer variable, since joining it here
    // could wait for a lock the click still holds.
    auto tryLock = [this, &other] {
      // Shared with the thread because the wait below may give up first. The promise must then
      // outlive this call.
      auto taken = std::make_shared<std::promise<void>>();
      std::future<void> done = taken->get_future();
      other = std::thread([this, taken] {
        std::lock_guard<MixerLock> guard(mixer->GetLock());
        taken->set_value();
      });
      return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };
    view->onRunSetup = [&](CVelMixer& m) {
      EXPECT_EQ(&m, mixer.get());
      lockFree = tryLock();
      // The label changes in the model in each setup case, even on Cancel. Whether the check box
      // shows it therefore tells whether a redisplay took place.
      m.setup.SetOutputLabel(1, "Studio");
      // The window can go while the dialog is open, so the panel has to look again once the dialog
      // returns, even after OK.
      if (c.windowGoes) view->window = false;
      return c.ok;
    };
    CVelMixerUSB* registersLink = nullptr;
    view->onRunRegisters = [&](CVelMixerUSB* link) {
      registersLink = link;
      lockFree = tryLock();
    };
    // Off the owner thread, OK may only post the refresh. The old label stays because no one
    // delivers the message here.
    if (c.otherThread)
      std::thread([&] { Click(kSetup); }).join();
    else
      Click(kSetup);
    // Joining a thread that was never started throws, which would happen if no dialog had run.
    if (other.joinable()) other.join();
    EXPECT_TRUE(lockFree);
    EXPECT_EQ(view->setupRuns, c.setupRuns);
    EXPECT_EQ(view->registerRuns, c.registerRuns);
    EXPECT_EQ(registersLink, c.ctrl ? &mixer->link : nullptr);
    EXPECT_EQ(view->invalidations, c.invalidations);
    EXPECT_EQ(view->refreshPosts, c.posts);
    EXPECT_EQ(view->At(EnableCheck(1)).text, c.label);
  }
}

TEST_F(OperatorPanelTest, CloseAsksTheNearestCaptionedWindow) {
  Open();
  Click(kClose);
  EXPECT_EQ(view->closePosts, 0) << "no window with a caption: nothing happens";
  view->captionedAncestor = true;
  Click(kClose);
  // The close is only posted, so the panel is not torn down in the middle of its own command.
  EXPECT_EQ(view->closePosts, 1);
  EXPECT_EQ(mixer->GetPanel(), panel.get()) << "the window closes, the panel stays until it is gone";
}

TEST_F(OperatorPanelTest, DestroyStoresTheHostWindowPositionOnlyWithAHost) {
  const struct {
    const char* name;
    bool host;
    bool frame;
    bool stored;
  } cases[] = {{"no host", false, true, false},
               {"no host window", true, false, false},
               {"host and frame", true, true, true}};  // last: it leaves the values stored
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    auto app = std::make_shared<sim::SimApplication>();
    BravikApplication host;
    host.Attach(app);
    Open(c.host ? &host : nullptr);
    // Given after Open because the position is read when the window is destroyed. The negative x
    // checks that the sign survives storing.
    if (c.frame) view->hostFrame = FramePoint{-12, 345};
    panel->OnDestroy();
    FramePoint read;
    EXPECT_EQ(mixer->ReadFramePos(&read), c.stored);
    if (c.stored) {
      EXPECT_EQ(read.x, -12);
      EXPECT_EQ(read.y, 345);
    }
    // Storing the position and withdrawing from the mixer are separate steps: OnDestroy does the
    // first, and the panel is unregistered after this one.
    panel->OnWindowGone();
    EXPECT_EQ(mixer->GetPanel(), nullptr);
  }
}

// Ids and notifications the panel has no command for change nothing.
TEST_F(OperatorPanelTest, StrayCommandsAndScrollsAreIgnored) {
  Open();
  SelectEffect(kEffectFade);
  board.ClearLog();
  // Mostly ids just outside the used ranges, plus some that exist without doing anything here,
  // such as the hidden 602 and 605. 327 is the input list of layer 1, which is closed and so has
  // no choice to apply.
  const int ids[] = {0,   -1,  1,   299, 300, 301, 304, 309, 313, 327, 331, 332, 399,
                     400, 431, 432, 499, 500, 509, 514, 599, 602, 605, 606, 793, 795, 100000};
  for (int id : ids) {
    for (Notify code :
         {Notify::Clicked, Notify::SelectionChanged, Notify::FocusLost, Notify::TextChanged}) {
      if (id == 313 && code == Notify::Clicked) continue;  // the input button's own command
      panel->OnCommand(id, code);
    }
    // The result is true because a scroll from anything but a level slider is left to default
    // handling.
    EXPECT_TRUE(panel->OnVScroll(id, ScrollCode::ThumbTrack, -50)) << id;
  }
  EXPECT_TRUE(Sent().empty());
  // Layer 1 still has input 1, so the notifications for its closed list 327 applied nothing.
  EXPECT_EQ(Begin(1)->GetRoute(1), 1);
  EXPECT_EQ(Shown(Begin(1), 1), 100);
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectFade);
  EXPECT_EQ(view->closePosts, 0);
  EXPECT_EQ(view->setupRuns + view->registerRuns, 0);
  // Display procedures called with numbers outside the panel do nothing.
  const int mutations = view->mutations;
  // Outputs run from 1 to 2 and layers from 0 to 4; input lists exist only for layers 1 to 4. The
  // calls below step just outside one of these ranges each.
  panel->RefreshOutput(0);
  panel->RefreshOutput(3);
  panel->RefreshLayer(1, 5);
  panel->RefreshLayer(1, -1);
  panel->ShowLayerInput(1, 0, 1, true);
  panel->ShowLayerInput(2, 5, 1, true);
  panel->SetLevelDisplay(3, 1, 10, true);
  panel->FillInputList(1, 0);
  EXPECT_EQ(view->mutations, mutations);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace palvo::test
