// The operator panel's real window from template 203, hosted in test windows
// or run modally, driven with the messages a user's mouse and keyboard
// produce, on a mixer root that talks to the simulated board.
#include "panel/win32/panel_window.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_board.h"
#include "dialogs/win32/dialog_view.h"
#include "dialogs/win32/dialog_windows.h"
#include "sim/sim_host.h"
#include "panel/operator_panel.h"
#include "tests/link/mixer_rig.h"
#include "tests/support/win32/ui_fixture.h"

namespace palvo::test {
namespace {

// Control ids of template 203 (Output 1; Output 2 adds 100).
constexpr int kEnable = 302, kRoute = 303, kPgm = 305;
// Offset 0 is the output level, which has a slider and an edit; the input buttons and lists are
// used from offset 1. Output 2, layer 1 has its slider at 317 + 100 + 1 = 418.
constexpr int kInputButton = 312, kLevelSlider = 317, kLevelEdit = 322, kInputList = 326;  // + layer
// These controls belong to the panel as a whole, so the offset of 100 for Output 2 does not apply
// to them.
constexpr int kEffectEnable = 502, kEffect = 503, kDuration = 505, kFrame = 508, kPlay = 512, kSwap = 513;
constexpr int kSetup = 600, kTimelineAdd = 601, kSave = 602, kClose = 603, kTimelineUpdate = 604,
              kRecall = 605;

// Fixture for a panel on a fresh rig. Open() creates the hosted window, the helpers below send it
// input and then pump what that input posted, and the tests compare three views of the result: the
// controls, the mixer model and the board's state and log. Tests with a table call Reset() at the
// end of each case, so that no state carries over.
class PanelWindowTest : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so the window goes while the mixer
  // and the host windows it was given still exist.
  ~PanelWindowTest() override { ClosePanel(); }

  // May be called again after the window has gone: IsWindow skips a dead handle, and a null panel
  // leaves only the pumping.
  void ClosePanel() {
    if (panel && IsWindow(panel)) DestroyWindow(panel);
    panel = nullptr;
    PumpMessages();
  }
  // The next case of a table starts from a new root on a new board.
  void Reset() {
    // The window must go first: on destruction it withdraws from the mixer root and may store a
    // position there, and the root belongs to the rig.
    ClosePanel();
    // Without this line make_unique would build the new rig while the old one still existed.
    rig.reset();
    rig = std::make_unique<MixerRig>();
  }

  // The hosted panel, shown, with the start-up traffic forgotten.
  HWND Open(const BravikApplication* hostObject = nullptr) {
    // The result is checked with EXPECT because a fatal ASSERT cannot be used in a function that
    // returns a value.
    panel = CreatePanelChild(host.control, &rig->Mixer(), hostObject);
    EXPECT_NE(panel, nullptr);
    ShowWindow(panel, SW_SHOW);
    PumpMessages();
    // The mouse reaches only what lies on the screen.
    RECT r{};
    GetWindowRect(panel, &r);
    EXPECT_LE(r.bottom, GetSystemMetrics(SM_CYSCREEN));
    // Only the log is emptied. The state slots keep what start-up stored, which is how a test can
    // read route 1 from the board although nothing was sent since.
    rig->board.ClearLog();
    return panel;
  }

  // An id the panel does not have gives a null handle, and the queries below then answer "not
  // visible" and "not enabled".
  HWND Item(int id) const { return GetDlgItem(panel, id); }
  // IsWindowVisible also needs every ancestor to be shown, so this is false for all controls until
  // Open() has shown the panel.
  bool Visible(int id) const { return IsWindowVisible(Item(id)) != FALSE; }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  bool Live(int id) const { return Visible(id) && Enabled(id); }
  std::string Text(int id) const { return Utf8TextOf(Item(id)); }
  // Level sliders hold the negated percent, because a vertical trackbar has its minimum at the
  // top: -100 is 100 % and 0 is 0 %. The frame slider holds the plain frame number.
  int TrackPos(int id) const { return static_cast<int>(SendMessageW(Item(id), TBM_GETPOS, 0, 0)); }
  int TrackMin(int id) const { return static_cast<int>(SendMessageW(Item(id), TBM_GETRANGEMIN, 0, 0)); }
  int TrackMax(int id) const { return static_cast<int>(SendMessageW(Item(id), TBM_GETRANGEMAX, 0, 0)); }
  int ListCount(int id) const { return static_cast<int>(SendMessageW(Item(id), LB_GETCOUNT, 0, 0)); }
  // Gives -1 (LB_ERR) when nothing is selected; ComboSel below does the same with CB_ERR.
  int ListSel(int id) const { return static_cast<int>(SendMessageW(Item(id), LB_GETCURSEL, 0, 0)); }
  int ComboSel(int id) const { return static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0)); }
  std::vector<std::string> ComboItems(int id) const {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendMessageW(Item(id), CB_GETCOUNT, 0, 0));
    for (int k = 0; k < n; ++k) {
      // CB_GETLBTEXT does not know the size of the buffer, so an item must fit into 128 characters
      // with its terminator.
      wchar_t text[128] = {};
      SendMessageW(Item(id), CB_GETLBTEXT, k, reinterpret_cast<LPARAM>(text));
      out.push_back(Utf8FromWide(text));
    }
    return out;
  }

  // A click: with the mouse over the button, or pressed while the mouse is
  // elsewhere.
  void Click(int id, bool withMouse = true) {
    if (withMouse)
      PointAt(Item(id));
    else
      PointAway();
    // BM_CLICK leads to the same notification wherever the mouse is, so the pointer placed above
    // is what tells the two kinds of click apart. The call returns after the click has been
    // handled; if the click opens a modal dialog, that is after the dialog has closed.
    SendMessageW(Item(id), BM_CLICK, 0, 0);
    PumpMessages();
  }
  // The space bar on the focused button while the mouse is elsewhere.
  void PressSpace(int id) {
    PointAway();
    SetFocus(Item(id));
    // The lParam carries a repeat count of 1 and the space bar's scan code 0x39. The release adds
    // the two top bits, "was down" and "now up"; a button clicks on the release, so both messages
    // are needed.
    SendMessageW(Item(id), WM_KEYDOWN, VK_SPACE, 0x00390001);
    SendMessageW(Item(id), WM_KEYUP, VK_SPACE, 0xC0390001);
    PumpMessages();
  }
  // A key pressed and released on the focused control.
  void Key(int id, UINT key) {
    SetFocus(Item(id));
    // Sent straight to the control, past any message loop, so dialog navigation does not take the
    // key. The release goes to the same control even if handling the press moved the focus.
    SendMessageW(Item(id), WM_KEYDOWN, key, 1);
    SendMessageW(Item(id), WM_KEYUP, key, 0xC0000001);
    PumpMessages();
  }
  // A trackbar's scroll notification as the control sends it, with the thumb
  // already where the notification says.
  void Scroll(int id, int code, int position) {
    // TBM_SETPOS moves the thumb without notifying the parent, so the scroll message has to be
    // sent separately.
    SendMessageW(Item(id), TBM_SETPOS, TRUE, position);
    const UINT message = id == kFrame ? WM_HSCROLL : WM_VSCROLL;
    // The position travels in the upper 16 bits, so a negative one wraps: -90 is sent as 65446 and
    // has to be read back as a signed 16-bit value.
    SendMessageW(panel, message, MAKEWPARAM(code, static_cast<WORD>(position)),
                 reinterpret_cast<LPARAM>(Item(id)));
    PumpMessages();
  }
  // Text takes effect when the edit is left, so the focus must be in the edit while typing and
  // move away afterwards. Both the level edits and the duration edit work this way.
  void Type(int id, const std::string& text) {
    SetFocus(Item(id));
    TypeInto(Item(id), text);
    SetFocus(Item(kClose));  // the edit loses the focus
    PumpMessages();
  }

  // The board's record of output 1 in the Begin keyframe (state slot 1).
  SimOutputState Output1() const { return rig->board.StateSlot(1).value_or(SimOutputState{}); }
  // Counts the accepted texts that start with the prefix; rfind with position 0 looks nowhere
  // else. A prefix that ends in a separator after the slot number keeps slot 1 apart from a slot
  // such as 10.
  std::size_t Sent(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& text : rig->Accepted())
      if (text.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  // Held by pointer so that Reset() can replace the mixer and its board together.
  std::unique_ptr<MixerRig> rig = std::make_unique<MixerRig>();
  // Stays the same across Reset(); only the panel inside it is created anew.
  HostWindows host;
  // The panel last opened by Open(), or null. The modal tests leave it null and use the handle
  // their driver passes in, so Item() and the helpers built on it do not work there.
  HWND panel = nullptr;
};

TEST_F(PanelWindowTest, HostedPanelHasNoCaptionNoTitleAndTheTemplateSize) {
  Open();
  const LONG_PTR style = GetWindowLongPtrW(panel, GWL_STYLE);
  EXPECT_TRUE(style & WS_CHILD);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME; the check demands that neither is
  // set.
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_EQ(TextOf(panel), L"");
  EXPECT_EQ(GetParent(panel), host.control);
  EXPECT_EQ(PanelOf(panel)->GetOwnerThread(), std::this_thread::get_id());

  // The size is in dialog units. MapDialogRect turns it into pixels with the panel's own font, so
  // the comparison does not depend on the display's scaling.
  RECT expected{0, 0, 126, 360};
  ASSERT_TRUE(MapDialogRect(panel, &expected));
  RECT r{};
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.right - r.left, expected.right);
  EXPECT_EQ(r.bottom - r.top, expected.bottom);
}

TEST_F(PanelWindowTest, WindowOwnsThePresenterAndWithdrawsFromTheRoot) {
  // Created and destroyed at once, as for measuring: the root never keeps a
  // panel whose window is gone.
  HWND measured = CreatePanelChild(host.control, &rig->Mixer(), nullptr);
  ASSERT_NE(measured, nullptr);
  ASSERT_NE(PanelOf(measured), nullptr);
  // Creation alone registers the presenter with the root; the window has not been shown at this
  // point.
  EXPECT_EQ(rig->Mixer().GetPanel(), PanelOf(measured));
  EXPECT_EQ(PanelOf(host.control), nullptr);
  DestroyWindow(measured);
  EXPECT_EQ(rig->Mixer().GetPanel(), nullptr);
  EXPECT_EQ(PanelOf(measured), nullptr);
  // The root's refresh finds no panel to call.
  EXPECT_FALSE(rig->Mixer().RefreshPanel(false));
  // A hosted panel needs a parent.
  EXPECT_EQ(CreatePanelChild(nullptr, &rig->Mixer(), nullptr), nullptr);
  EXPECT_EQ(rig->Mixer().GetPanel(), nullptr);
}

TEST_F(PanelWindowTest, InitialisationFillsListsRangesAndButtons) {
  Open();
  // The offset of the output's control ids: 0 for Output 1, 100 for Output 2.
  for (int d : {0, 100}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(ComboItems(kRoute + d),
              (std::vector<std::string>{"Mix", "Layer 1", "Layer 2", "Layer 3", "Layer 4"}));
    EXPECT_EQ(ComboSel(kRoute + d), 0);
    for (int i = 0; i <= 4; ++i) {
      EXPECT_EQ(TrackMin(kLevelSlider + d + i), -100);
      EXPECT_EQ(TrackMax(kLevelSlider + d + i), 0);
      EXPECT_EQ(TrackPos(kLevelSlider + d + i), -100);  // 100 %
      EXPECT_EQ(Text(kLevelEdit + d + i), "100");
    }
    for (int i = 1; i <= 4; ++i) {
      EXPECT_FALSE(Visible(kInputList + d + i));
      EXPECT_FALSE(Enabled(kInputList + d + i));
      EXPECT_EQ(Text(kInputButton + d + i), "CH" + std::to_string(i));
      // A pushed input button means that the layer has an input; it is released when the route is
      // OFF.
      EXPECT_TRUE(IsPushed(Item(kInputButton + d + i)));
      // The swatches draw themselves.
      EXPECT_EQ(GetWindowLongPtrW(Item(kInputButton + d + i), GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
    }
    EXPECT_EQ(Text(kPgm + d), "OFF");
    EXPECT_FALSE(IsPushed(Item(kPgm + d)));
  }
  // The template lists six effects; the panel offers three.
  EXPECT_EQ(ComboItems(kEffect), (std::vector<std::string>{"Cut", "Fade", "Dissolve"}));
  EXPECT_EQ(ComboSel(kEffect), 0);
  EXPECT_TRUE(Live(kEffectEnable));
  EXPECT_FALSE(Enabled(kDuration));  // Cut has no duration
  for (int id : {kPlay, kSwap})
    EXPECT_NE(SendMessageW(Item(id), BM_GETIMAGE, IMAGE_BITMAP, 0), 0) << id;
  for (int id : {kSave, kRecall}) {
    EXPECT_FALSE(Visible(id)) << id;
    EXPECT_FALSE(Enabled(id)) << id;
  }
  EXPECT_TRUE(rig->Accepted().empty());
}

TEST_F(PanelWindowTest, TimelineButtonsNeedAHostThatOffersFrameWaits) {
  struct Case {
    const char* name;
    bool withHost;
    bool enabled;
  };
  for (const Case& c : {Case{"no host object", false, false}, Case{"host object", true, true}}) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<sim::SimApplication>();
    BravikApplication hostObject;
    hostObject.Attach(app);
    Open(c.withHost ? &hostObject : nullptr);
    EXPECT_EQ(Enabled(kTimelineAdd), c.enabled);
    EXPECT_EQ(Enabled(kTimelineUpdate), c.enabled);
    EXPECT_FALSE(Visible(kSave));
    // Closes the panel inside the loop body, while app and hostObject, whose address the panel was
    // given, are still alive.
    Reset();
  }
}

TEST_F(PanelWindowTest, DestroyingAHostedPanelStoresTheHostWindowPosition) {
  struct Case {
    const char* name;
    bool withHost;
  };
  for (const Case& c : {Case{"no host object: nothing stored", false}, Case{"host object", true}}) {
    SCOPED_TRACE(c.name);
    auto app = std::make_shared<sim::SimApplication>();
    BravikApplication hostObject;
    hostObject.Attach(app);
    Open(c.withHost ? &hostObject : nullptr);
    // The position is stored while the window is being destroyed, so it can be read only after
    // this call and before Reset() replaces the mixer that holds it.
    ClosePanel();
    FramePoint stored;
    EXPECT_EQ(rig->Mixer().ReadFramePos(&stored), c.withHost);
    if (c.withHost) {
      // The document window, three levels up, in its frame's client area.
      EXPECT_EQ(stored.x, HostWindows::kDocumentX);
      EXPECT_EQ(stored.y, HostWindows::kDocumentY);
    }
    Reset();
  }
}

TEST_F(PanelWindowTest, InputButtonOpensItsListOnlyForAMouseClick) {
  struct Case {
    const char* name;
    int how;  // 0 BM_CLICK with the mouse over, 1 BM_CLICK elsewhere, 2 space bar
    bool opens;
  };
  const Case cases[] = {
      {"mouse click", 0, true},
      {"click while the mouse is elsewhere", 1, false},
      {"space bar", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    const int layer = 2;
    if (c.how == 2)
      PressSpace(kInputButton + layer);
    else
      Click(kInputButton + layer, c.how == 0);
    EXPECT_EQ(Live(kInputList + layer), c.opens);
    // List and level slider exclude each other: while a layer's list is open its slider is not
    // usable.
    EXPECT_EQ(Live(kLevelSlider + layer), !c.opens);
    if (c.opens) {
      // OFF and the four inputs. The index in the list equals the route, so OFF is 0 and CH2 is 2.
      EXPECT_EQ(ListCount(kInputList + layer), 5);
      EXPECT_EQ(ListSel(kInputList + layer), 2);  // route 2: "CH2"
      EXPECT_EQ(GetFocus(), Item(kInputList + layer));
    } else {
      // The click released the button; it shows its input again.
      EXPECT_TRUE(IsPushed(Item(kInputButton + layer)));
    }
    // Opening the list sends nothing; a route goes out only when the list closes with a different
    // selection.
    EXPECT_TRUE(rig->Accepted().empty());
    Reset();
  }
}

TEST_F(PanelWindowTest, InputListAppliesItsSelectionWhenItLosesTheFocus) {
  struct Case {
    const char* name;
    UINT key;  // 0: the focus moves elsewhere without a choice
    int route;
    std::string label;
  };
  const Case cases[] = {
      {"arrow down picks the next input", VK_DOWN, 2, "CH2"},
      {"arrow up picks OFF", VK_UP, 0, "OFF"},
      {"leaving without a choice keeps the route", 0, 1, "CH1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Click(kInputButton + 1);
    ASSERT_TRUE(Live(kInputList + 1));
    // Layer 1 starts on route 1, so one step down selects 2 and one step up selects 0. Either way
    // the list closes by losing the focus, the same path as leaving it without a choice.
    if (c.key)
      Key(kInputList + 1, c.key);  // selection change: the focus goes to the button
    else
      SetFocus(Item(kClose));
    PumpMessages();
    EXPECT_FALSE(Live(kInputList + 1));
    EXPECT_EQ(Text(kInputButton + 1), c.label);
    EXPECT_EQ(IsPushed(Item(kInputButton + 1)), c.route != 0);
    // Without an input the level cannot be set.
    EXPECT_EQ(Live(kLevelSlider + 1), c.route != 0);
    EXPECT_EQ(Output1().routes[0], c.route);
    // Every keyframe takes the route; only a real change goes out.
    EXPECT_EQ(Sent("\\MX\\S\\1\\"), c.route != 1 ? 1u : 0u);
    Reset();
  }
}

TEST_F(PanelWindowTest, KeyerButtonTogglesOnlyForAMouseClick) {
  struct Case {
    const char* name;
    bool withMouse;
    int keyer;
  };
  for (const Case& c : {Case{"mouse", true, 1}, Case{"keyboard", false, 0}}) {
    SCOPED_TRACE(c.name);
    Open();
    Click(kPgm, c.withMouse);
    EXPECT_EQ(IsPushed(Item(kPgm)), c.keyer == 1);
    EXPECT_EQ(Text(kPgm), c.keyer ? "ON" : "OFF");
    EXPECT_EQ(Output1().keyer, c.keyer);
    // Switching the keyer on sends one text for this slot and an ignored click sends none, so the
    // expected count equals the keyer value.
    EXPECT_EQ(Sent("\\MX\\S\\1\\"), static_cast<std::size_t>(c.keyer));
    Reset();
  }
}

TEST_F(PanelWindowTest, LevelSliderDragSendsPerStepOrOnceWithTheUsbLimit) {
  struct Case {
    const char* name;
    bool limited;
    std::size_t duringDrag;
    std::size_t afterEnd;
  };
  for (const Case& c : {Case{"limit off", false, 3, 3}, Case{"limit on", true, 0, 1}}) {
    SCOPED_TRACE(c.name);
    // Set before the panel opens, on this case's rig only; Reset() brings a new rig for the next
    // case.
    rig->SetLimits(c.limited, 64, 0);
    Open();
    for (int position : {-90, -70, -50}) Scroll(kLevelSlider + 1, TB_THUMBTRACK, position);
    EXPECT_EQ(Text(kLevelEdit + 1), "50");
    EXPECT_EQ(Sent("\\MX\\S\\1\\"), c.duringDrag);
    Scroll(kLevelSlider + 1, TB_ENDTRACK, -50);
    // The log is not cleared after the drag, so the count is cumulative: 3 means the end of the
    // drag added nothing, 1 means it sent the single update that the limit had held back.
    EXPECT_EQ(Sent("\\MX\\S\\1\\"), c.afterEnd);
    // 50 % of 255 is 127.5, and the fraction is dropped.
    EXPECT_EQ(Output1().levels[0], 127);
    EXPECT_EQ(TrackPos(kLevelSlider + 1), -50);
    Reset();
  }
}

TEST_F(PanelWindowTest, ArrowKeysOnALevelSliderMoveByItsLineStep) {
  struct Case {
    const char* name;
    int layer;
    UINT key;
    int percent;
    int level;
  };
  const Case cases[] = {
      {"layer 3 down one step", 3, VK_DOWN, 99, 252},
      {"output level down one step", 0, VK_DOWN, 99, 252},
      // Already at the top: the position cannot rise further.
      {"layer 1 up at the top", 1, VK_UP, 100, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Key(kLevelSlider + c.layer, c.key);
    EXPECT_EQ(TrackPos(kLevelSlider + c.layer), -c.percent);
    EXPECT_EQ(Text(kLevelEdit + c.layer), std::to_string(c.percent));
    const SimOutputState out = Output1();
    // The output level has a field of its own; layer n is found at index n - 1. One step down
    // gives 99 % of 255 = 252.45, stored as 252.
    EXPECT_EQ(c.layer == 0 ? out.outputLevel : out.levels[c.layer - 1], c.level);
    Reset();
  }
}

TEST_F(PanelWindowTest, UnderDissolveALevelMovesItsPartnerLayer) {
  Open();
  // Each arrow key on the closed list selects the next effect at once, so the panel really passes
  // through Fade on its way to Dissolve.
  Key(kEffect, VK_DOWN);
  Key(kEffect, VK_DOWN);  // Cut -> Fade -> Dissolve
  ASSERT_EQ(rig->Mixer().transition.GetEffect(), 2);
  struct Case {
    const char* name;
    int layer, partner, percent;
  };
  const Case cases[] = {
      {"layer 1 moves layer 2", 1, 2, 30},
      {"layer 4 moves layer 3", 4, 3, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scroll(kLevelSlider + c.layer, TB_THUMBTRACK, -c.percent);
    EXPECT_EQ(Text(kLevelEdit + c.partner), std::to_string(100 - c.percent));
    // With layer 4 at 85 %, layer 3 shows 15 % and its slider stands at 85 - 100 = -15.
    EXPECT_EQ(TrackPos(kLevelSlider + c.partner), c.percent - 100);
    // Both reach the Begin keyframe and the board.
    const CVelMixerOutput* begin = rig->Mixer().GetCurrentKeyframe()->GetOutput(1);
    // A stored level has 255 steps for 100 %, so it rarely matches a whole percent: 76 of 255 is
    // 29.8 % for a typed 30. The board is compared with the stored value below, without a
    // tolerance.
    EXPECT_NEAR(begin->GetLevel(c.layer), c.percent, 0.5);
    EXPECT_NEAR(begin->GetLevel(c.partner), 100 - c.percent, 0.5);
    const SimOutputState out = Output1();
    EXPECT_EQ(out.levels[c.layer - 1], begin->GetLayer(c.layer)->GetFade());
    EXPECT_EQ(out.levels[c.partner - 1], begin->GetLayer(c.partner)->GetFade());
  }
}

TEST_F(PanelWindowTest, LevelEditAppliesWhatWasTypedWhenItLosesTheFocus) {
  struct Case {
    const char* name;
    int layer;
    std::string typed;
    int level;
    std::string shown;  // until the next redisplay
    int sliderPercent;
  };
  const Case cases[] = {
      {"in range", 2, "40", 102, "40", 40},
      {"above 100 is clamped by the model", 2, "150", 255, "150", 100},
      {"letters in the one free-text edit read as 0", 1, "abc", 0, "0", 0},
      {"negative", 4, "-5", 0, "-5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // The edit keeps the typed text, while the slider and the board take the value actually set:
    // "150" stays on show, the slider goes to -100 and the board gets 255.
    Type(kLevelEdit + c.layer, c.typed);
    EXPECT_EQ(Output1().levels[c.layer - 1], c.level);
    EXPECT_EQ(Text(kLevelEdit + c.layer), c.shown);
    EXPECT_EQ(TrackPos(kLevelSlider + c.layer), -c.sliderPercent);
    Reset();
  }
}

TEST_F(PanelWindowTest, OutputEnableShowsAndHidesTheWholeGroup) {
  Open();
  Click(kInputButton + 1);  // a list is open when the output goes off
  ASSERT_TRUE(Live(kInputList + 1));
  Click(kEnable);
  EXPECT_EQ(SendMessageW(Item(kEnable), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(Live(kEnable));
  // Plain kLevelEdit is the edit of the output level. The input list opened above has to disappear
  // with its group, although it was opened separately.
  for (int id : {301, kRoute, kPgm, kLevelSlider + 1, kLevelEdit, kInputButton + 4, 331, kInputList + 1})
    EXPECT_FALSE(Visible(id)) << id;
  EXPECT_TRUE(Live(kRoute + 100));
  Click(kEnable);
  // Layer 1's slider is expected back even though its list was open when the output went off:
  // enabling returns the layer to its closed state.
  for (int id : {301, kRoute, kPgm, kLevelSlider + 1, kLevelEdit, kInputButton + 4, 331})
    EXPECT_TRUE(Live(id)) << id;
  EXPECT_FALSE(Visible(kInputList + 1));
}

TEST_F(PanelWindowTest, RouteListSelectionSetsTheOutputRoute) {
  Open();
  Key(kRoute + 100, VK_DOWN);  // Output 2: Mix -> Layer 1
  EXPECT_EQ(ComboSel(kRoute + 100), 1);
  CVelMixerKeyframe* kf = rig->Mixer().GetCurrentKeyframe();
  // Fatal, because the next lines dereference the pointer.
  ASSERT_NE(kf, nullptr);
  // Index 0 is the route of the output itself, numbered like the list: 0 is Mix and 1 is Layer 1.
  // Output 1 must keep Mix.
  EXPECT_EQ(kf->GetOutput(2)->GetRoute(0), 1);
  EXPECT_EQ(kf->GetOutput(1)->GetRoute(0), 0);
}

TEST_F(PanelWindowTest, EffectDurationAndFrameControls) {
  Open();
  Key(kEffect, VK_DOWN);  // Cut -> Fade
  ASSERT_EQ(rig->Mixer().transition.GetEffect(), 1);
  // Read from the model instead of written as a number, so the refused cases below can expect
  // whatever duration the effect started with.
  const int duration = rig->Mixer().transition.GetDuration();
  EXPECT_EQ(Text(kDuration), std::to_string(duration));
  EXPECT_TRUE(Live(kDuration));
  EXPECT_TRUE(Live(kFrame));
  EXPECT_EQ(TrackMax(kFrame), duration);
  // Fade: layers with an input fade out to the End keyframe.
  EXPECT_EQ(rig->board.StateSlot(3).value_or(SimOutputState{}).levels[0], 0);

  struct Case {
    const char* name;
    std::string typed;
    int duration;  // what the transition keeps
    int rangeEnd;  // what the frame slider shows until the next full refresh
  };
  const Case cases[] = {
      {"zero is refused", "0", duration, 0},
      {"above 300 is refused", "500", duration, 500},
      {"accepted", "50", 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no Reset() in this loop, so the order of the cases matters: the refused values must
    // come while the first duration is in force, and the last case leaves the 50 frames that the
    // steps below rely on.
    Type(kDuration, c.typed);
    EXPECT_EQ(rig->Mixer().transition.GetDuration(), c.duration);
    EXPECT_EQ(Text(kDuration), c.typed);
    EXPECT_EQ(TrackMax(kFrame), c.rangeEnd);
  }

  // Between the keyframes the levels cannot be edited.
  rig->board.ClearLog();
  // 25 lies strictly between Begin at 0 and End at 50, so no keyframe is current and there is
  // nothing the levels could be written to.
  Scroll(kFrame, TB_THUMBTRACK, 25);
  EXPECT_EQ(rig->Mixer().transition.GetPosition(), 25);
  EXPECT_EQ(TrackPos(kFrame), 25);
  for (int id : {kLevelSlider + 1, kLevelEdit + 1, kInputButton + 1, kPgm, kLevelSlider})
    EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_EQ(rig->board.WhatIsOn(1).mode, SimOutputView::Mode::Frame);
  EXPECT_EQ(rig->board.WhatIsOn(1).frame, 25);
  // At the full duration the End keyframe is the current one. Its levels can be edited again, and
  // layer 1 shows the 0 that choosing Fade gave it.
  Scroll(kFrame, TB_THUMBTRACK, 50);  // End
  EXPECT_TRUE(Enabled(kLevelSlider + 1));
  EXPECT_EQ(Text(kLevelEdit + 1), "0");
}

TEST_F(PanelWindowTest, PlayAndSwapRunTheTransition) {
  struct Case {
    const char* name;
    int button;
    bool atEnd;      // where the frame position is left: the End, or 0
    bool swapped;    // Output 1's keyer, on before, is now Output 2's
  };
  const Case cases[] = {
      {"play", kPlay, true, false},
      {"swap", kSwap, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    Key(kEffect, VK_DOWN);  // Fade
    // The two keyers must differ beforehand, or an exchange of the outputs could not be seen.
    Click(kPgm);            // Output 1's keyer on
    ASSERT_EQ(Text(kPgm), "ON");
    const int duration = rig->Mixer().transition.GetDuration();
    rig->board.ClearLog();
    Click(c.button);
    // Each enabled output runs its transition.
    const std::vector<std::string> sent = rig->Accepted();
    // The complete text is looked for anywhere in the log, so the order of the outputs and other
    // traffic do not matter.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "\\MX\\P\\1\\1\\\\"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "\\MX\\P\\2\\2\\\\"), sent.end());
    // Play leaves the position at the End keyframe, and swap leaves it at frame 0 with the
    // outputs' contents exchanged.
    const int frame = c.atEnd ? duration : 0;
    EXPECT_EQ(rig->Mixer().transition.GetPosition(), frame);
    EXPECT_EQ(TrackPos(kFrame), frame);
    EXPECT_EQ(Text(kPgm), c.swapped ? "OFF" : "ON");
    EXPECT_EQ(Text(kPgm + 100), c.swapped ? "ON" : "OFF");
    Reset();
  }
}

TEST_F(PanelWindowTest, SwatchesPaintTheirFaceColour) {
  constexpr COLORREF kRed = RGB(200, 10, 10);
  // Set before Open(), so the panel already has the colour when it is first drawn.
  ASSERT_TRUE(rig->Mixer().GetInput(1)->SetColor(0, kRed));
  Open();
  struct Case {
    const char* name;
    int id;
    COLORREF face;
  };
  const Case cases[] = {
      {"layer 1 shows input 1", kInputButton + 1, kRed},
      {"keyer off shows the system button face", kPgm, GetSysColor(COLOR_BTNFACE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND button = Item(c.id);
    // RDW_UPDATENOW paints before the call returns, so the pixel read below belongs to this
    // drawing.
    RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    HDC dc = GetDC(button);
    // Inside the edge, clear of the centred caption.
    EXPECT_EQ(GetPixel(dc, 3, 3), c.face);
    ReleaseDC(button, dc);
  }
}

TEST_F(PanelWindowTest, EffectEnableHidesTheEffectGroup) {
  Open();
  Click(kEffectEnable);
  EXPECT_TRUE(Live(kEffectEnable));
  for (int id : {501, kEffect, kDuration, kFrame, kPlay, kSwap}) EXPECT_FALSE(Visible(id)) << id;
  EXPECT_TRUE(rig->Accepted().empty());
  Click(kEffectEnable);
  // kDuration and kFrame are left out: the effect is still Cut, for which they stay disabled even
  // when the group is visible.
  for (int id : {501, kEffect, kPlay, kSwap}) EXPECT_TRUE(Live(id)) << id;
}

TEST_F(PanelWindowTest, CloseOnAHostedPanelClosesTheNearestCaptionedAncestor) {
  Open();
  Click(kClose);
  EXPECT_EQ(HostWindows::CloseMessages(host.document), 1);
  EXPECT_EQ(HostWindows::CloseMessages(host.frame), 0);
  EXPECT_EQ(HostWindows::CloseMessages(panel), 0);
  // Close only passes a close message to the ancestor. The panel does not destroy itself, and it
  // is up to the host what follows.
  EXPECT_TRUE(IsWindow(panel));
}

TEST_F(PanelWindowTest, RefreshFromAnotherThreadIsPostedAndProcessedOnThePanelsThread) {
  struct Case {
    const char* name;
    int effect;
    int selection;  // the effect list's
  };
  const Case cases[] = {
      {"Dissolve", 2, 2},
      // The list offers no Swap effects: it shows nothing.
      {"Swap/Fade", 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // A change that does not come from the panel.
    ASSERT_TRUE(rig->Mixer().transition.SetEffect(c.effect));
    DWORD workerId = 0;
    std::thread worker([&] {
      workerId = GetCurrentThreadId();
      rig->Mixer().RefreshPanel(false);
    });
    // This thread handles no messages while it waits. A refresh that sent its message instead of
    // posting it would wait for this thread and the join would never return.
    worker.join();
    // Nothing was touched from the worker.
    EXPECT_EQ(ComboSel(kEffect), 0);
    EXPECT_FALSE(Enabled(kDuration));
    MSG msg;
    int posted = 0;
    // The filter takes out only refresh messages for this window, so the count shows that one call
    // posts exactly one.
    while (PeekMessageW(&msg, panel, WM_PANEL_REFRESH, WM_PANEL_REFRESH, PM_REMOVE)) {
      ++posted;
      EXPECT_EQ(msg.wParam, 1u);
      EXPECT_EQ(static_cast<DWORD>(msg.lParam), workerId);
      // DispatchMessageW returns the window procedure's result, so the value also shows that the
      // panel handled the message itself.
      EXPECT_EQ(DispatchMessageW(&msg), 1);
    }
    EXPECT_EQ(posted, 1);
    // -1 is CB_ERR, no selection; the other controls still follow the effect, so the duration
    // becomes usable in both cases.
    EXPECT_EQ(ComboSel(kEffect), c.selection);
    EXPECT_TRUE(Live(kDuration));
    Reset();
  }
}

TEST_F(PanelWindowTest, SetupButtonOpensTheRegistersWithCtrlAndTheSetupWithout) {
  struct Case {
    const char* name;
    bool ctrl;
    const wchar_t* title;
  };
  for (const Case& c : {Case{"Ctrl held", true, L"Palvo Registers"}, Case{"plain click", false, L"Palvo Setup"}}) {
    SCOPED_TRACE(c.name);
    Open();
    {
      // Must exist before the click: Click() does not return while the modal dialog is open, so
      // only the driver can press Cancel.
      ModalDriver driver(GetCurrentThreadId(), [](HWND dialog) {
        SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
      });
      std::unique_ptr<CtrlHeld> ctrl;
      // Ctrl has to be down while the click is handled. It is released straight after, so the
      // checks and the next case run without it.
      if (c.ctrl) ctrl = std::make_unique<CtrlHeld>();
      Click(kSetup);
      ctrl.reset();
      driver.Join();
      EXPECT_TRUE(driver.Found());
      EXPECT_FALSE(driver.Forced());
      EXPECT_EQ(driver.Title(), c.title);
    }
    // Cancel sends nothing.
    EXPECT_EQ(rig->board.PingCount(), c.ctrl ? 0 : 1);
    Reset();
  }
}

TEST_F(PanelWindowTest, SetupOkRefreshesThePanel) {
  Open();
  ModalDriver driver(GetCurrentThreadId(), [](HWND dialog) {
    // Input 1's label, committed by OK; the model keeps texts in UTF-8.
    SendMessageW(GetDlgItem(dialog, 715), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Kamera \u00DC"));
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  });
  // Returns only after the dialog has ended and the click has been handled, so the captions below
  // can be checked at once.
  Click(kSetup);
  driver.Join();
  ASSERT_TRUE(driver.Found());
  EXPECT_FALSE(driver.Forced());
  // U+00DC is the two bytes C3 9C in UTF-8, while the window texts are UTF-16; the label has to
  // survive the conversion in both directions.
  EXPECT_EQ(rig->Mixer().GetInput(1)->GetLabel(), "Kamera \xC3\x9C");
  EXPECT_EQ(TextOf(Item(kInputButton + 1)), L"Kamera \u00DC");
  // Layer 1 of Output 2 uses the same input, so one changed label shows up on the buttons of both
  // outputs.
  EXPECT_EQ(TextOf(Item(kInputButton + 101)), L"Kamera \u00DC");
}

TEST_F(PanelWindowTest, ModalPanelHasACaptionAndTheTitleAndEndsOnClose) {
  struct Case {
    const char* name;
    int how;  // 0 the Close button, 1 Esc, 2 the close box
  };
  const DWORD ui = GetCurrentThreadId();
  for (const Case& c : {Case{"Close button", 0}, Case{"Esc", 1}, Case{"close box", 2}}) {
    SCOPED_TRACE(c.name);
    // Filled by the driver's callback while the dialog is open and read only after Join(), since
    // the window is gone by the time RunPanelModal returns.
    struct Seen {
      std::wstring title;
      LONG_PTR style = 0;
      bool registered = false;
    } seen;
    ModalDriver driver(ui, [&](HWND dialog) {
      seen.title = TextOf(dialog);
      seen.style = GetWindowLongPtrW(dialog, GWL_STYLE);
      seen.registered = rig->Mixer().GetPanel() != nullptr;
      if (c.how == 0) {
        SendMessageW(GetDlgItem(dialog, kClose), BM_CLICK, 0, 0);
      } else if (c.how == 1) {
        // The key goes to the control with the focus, through the dialog's
        // own message loop.
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        // Asks for the focus of the dialog's thread by its id; GetFocus would report only the
        // focus of the calling thread.
        GetGUIThreadInfo(ui, &info);
        // Posted, not sent: the dialog's message loop turns Esc into IDCANCEL, and a sent message
        // would bypass that loop.
        PostMessageW(info.hwndFocus ? info.hwndFocus : dialog, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
      } else {
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
    });
    rig->board.ClearLog();
    const INT_PTR result = RunPanelModal(host.frame, &rig->Mixer());
    driver.Join();
    ASSERT_TRUE(driver.Found());
  EXPECT_FALSE(driver.Forced());
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(seen.title, L"Palvo Control");
    // Masked and compared for equality, because a plain test of the mask would pass with just one
    // of the bits set.
    EXPECT_EQ(seen.style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    EXPECT_FALSE(seen.style & WS_CHILD);
    EXPECT_TRUE(seen.registered);
    EXPECT_EQ(rig->Mixer().GetPanel(), nullptr);
    // The host window saw nothing of the panel's close.
    EXPECT_EQ(HostWindows::CloseMessages(host.frame), 0);
    EXPECT_TRUE(rig->Accepted().empty());
  }
}

TEST_F(PanelWindowTest, ModalPanelLevelDragReachesTheBoard) {
  ModalDriver driver(GetCurrentThreadId(), [](HWND dialog) {
    HWND slider = GetDlgItem(dialog, kLevelSlider + 101);  // Output 2, layer 1
    SendMessageW(slider, TBM_SETPOS, TRUE, -20);
    SendMessageW(dialog, WM_VSCROLL, MAKEWPARAM(TB_THUMBTRACK, static_cast<WORD>(-20)),
                 reinterpret_cast<LPARAM>(slider));
    // Sent after the scroll message has returned, so the level is already applied when the dialog
    // ends.
    SendMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(RunPanelModal(nullptr, &rig->Mixer()), IDCANCEL);
  driver.Join();
  ASSERT_TRUE(driver.Found());
  EXPECT_FALSE(driver.Forced());
  // Output 2 in the Begin keyframe: state slot 2.
  EXPECT_EQ(rig->board.StateSlot(2).value_or(SimOutputState{}).levels[0], 51);
}

TEST_F(PanelWindowTest, WindowsFailWithoutTheirTemplates) {
  // A module that holds none of the templates.
  SetResourceModule(GetModuleHandleW(L"ntdll.dll"));
  struct Case {
    const char* name;
    INT_PTR result;
  };
  // The windows are attempted here, while the array is being initialised. The results are kept and
  // checked only after the module has been restored.
  const Case cases[] = {
      {"modal panel", RunPanelModal(host.frame, &rig->Mixer())},
      {"hosted panel", CreatePanelChild(host.control, &rig->Mixer(), nullptr) ? INT_PTR(1) : INT_PTR(-1)},
      {"setup dialog", RunSetupDialogModal(host.frame, rig->Mixer())},
      {"register dialog", RunRegisterDialogModal(host.frame, &rig->Link())},
  };
  SetResourceModule(nullptr);
  for (const Case& c : cases) EXPECT_EQ(c.result, -1) << c.name;
  // An attempt that fails must not leave a presenter registered with the root.
  EXPECT_EQ(rig->Mixer().GetPanel(), nullptr);
  EXPECT_EQ(ResourceModule(), GetModuleHandleW(nullptr));
}

}  // namespace
}  // namespace palvo::test
