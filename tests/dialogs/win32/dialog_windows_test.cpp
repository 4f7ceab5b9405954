// The setup dialog (template 204) and the register dialog (template 1000)
// run modally on the test's thread and driven from a second thread with the
// messages their controls send, on a mixer root that talks to the simulated
// board.
#include "dialogs/win32/dialog_windows.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "dialogs/win32/dialog_view.h"
#include "model/mixer.h"
#include "tests/link/mixer_rig.h"
#include "tests/support/win32/ui_fixture.h"

namespace palvo::test {
namespace {

// What the driving thread does to a dialog's controls.
void Press(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
// CB_SETCURSEL changes the selection without telling the parent, so the CBN_SELCHANGE that a
// user's choice would raise is sent by hand. Both messages are sent, not posted: when Pick
// returns, the dialog has already handled the change.
void Pick(HWND dialog, int id, int index) {
  HWND combo = GetDlgItem(dialog, id);
  SendMessageW(combo, CB_SETCURSEL, index, 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}
// TBM_SETPOS moves the thumb silently, so the scroll message that a drag would cause follows it.
// Control 762 reports with WM_VSCROLL, the other sliders with WM_HSCROLL. The position travels in
// the high word of wParam and so has 16 bits.
void Slide(HWND dialog, int id, int code, int position) {
  HWND slider = GetDlgItem(dialog, id);
  SendMessageW(slider, TBM_SETPOS, TRUE, position);
  SendMessageW(dialog, id == 762 ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(position)),
               reinterpret_cast<LPARAM>(slider));
}
void Type(HWND dialog, int id, const std::string& text) {
  FocusControl(dialog, GetDlgItem(dialog, id));
  TypeInto(GetDlgItem(dialog, id), text);
}
std::string TextAt(HWND dialog, int id) { return Utf8TextOf(GetDlgItem(dialog, id)); }
int SliderAt(HWND dialog, int id) {
  return static_cast<int>(SendMessageW(GetDlgItem(dialog, id), TBM_GETPOS, 0, 0));
}

// Counts the accepted texts that begin with `prefix`: rfind from position 0 can match only at the
// start, so a prefix found later in a text does not count.
std::size_t CountSent(const MixerRig& rig, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& text : rig.Accepted())
    if (text.rfind(prefix, 0) == 0) ++n;
  return n;
}

// Runs a modal dialog on this thread while `drive` works it from another.
template <typename Run>
INT_PTR Drive(const wchar_t* title, Run&& run, std::function<void(HWND)> drive) {
  // The driver has to exist before run(), because run() blocks this thread in the modal loop until
  // the dialog ends. Join comes before the checks and before the return, so callers may read the
  // locals that `drive` filled without a lock.
  ModalDriver driver(GetCurrentThreadId(), std::move(drive));
  const INT_PTR result = run();
  driver.Join();
  EXPECT_TRUE(driver.Found());
  EXPECT_FALSE(driver.Forced());
  EXPECT_EQ(driver.Title(), title);
  return result;
}

INT_PTR DriveSetup(MixerRig& rig, HWND owner, std::function<void(HWND)> drive) {
  // Cleared just before the dialog opens, so that traffic from building the mixer root stays out
  // of the log. DriveRegisters does not do this; its callers clear the log themselves where they
  // check totals.
  rig.board.ClearLog();
  return Drive(L"Palvo Setup", [&] { return RunSetupDialogModal(owner, rig.Mixer()); }, std::move(drive));
}

// `link` may be null, which runs the dialog without a link.
INT_PTR DriveRegisters(CVelMixerUSB* link, HWND owner, std::function<void(HWND)> drive) {
  return Drive(L"Palvo Registers", [&] { return RunRegisterDialogModal(owner, link); }, std::move(drive));
}

// A new root on a second board over the same registry: what it loads and
// sends at start-up is what the dialog saved.
struct Reloaded {
  // The rig's root is destroyed before the second one is built, so the new root loads what the old
  // one left behind. After this the rig has no mixer: read whatever is needed from rig.Mixer()
  // first.
  explicit Reloaded(MixerRig& rig) {
    rig.DestroyMixer();
    mixer = std::make_unique<CVelMixer>(nullptr, &board);
  }
  ~Reloaded() { mixer.reset(); }
  // Declared before `mixer`, which holds its address: members are built in this order and
  // destroyed in reverse, so the board outlives the root.
  SimBoard board;
  std::unique_ptr<CVelMixer> mixer;
};

// Reads all entries of a combo box or a list box; `combo` must match the control, since the two
// classes use different messages. An error count of -1 skips the loop and gives an empty result.
// The text messages carry no buffer size, so entries must stay below 128 characters.
std::vector<std::string> ItemsOf(HWND control, bool combo) {
  std::vector<std::string> out;
  const int n = static_cast<int>(SendMessageW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
  for (int k = 0; k < n; ++k) {
    wchar_t text[128] = {};
    SendMessageW(control, combo ? CB_GETLBTEXT : LB_GETTEXT, k, reinterpret_cast<LPARAM>(text));
    out.push_back(Utf8FromWide(text));
  }
  return out;
}

// Returning FALSE leaves each message to the dialog manager's default handling, so the lists hold
// nothing that a dialog procedure put there.
INT_PTR CALLBACK PlainDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(TemplateLists, EntriesAreAddedUpToTheFirstMalformedOne) {
  struct Case {
    const char* name;
    int resource;
    bool ok;
    std::vector<std::string> combo, list;
  };
  // Every malformed resource still expects "Red": entries added before the bad one stay, and
  // nothing after it is added, so the list box remains empty. The missing resource expects both
  // lists empty, which also shows that creating the dialog adds no entries by itself.
  const Case cases[] = {
      {"well formed", 9001, true, {"Red", "Blue"}, {"Green"}},
      {"unknown message", 9002, false, {"Red"}, {}},
      {"length beyond the end", 9003, false, {"Red"}, {}},
      {"text without its zero", 9004, false, {"Red"}, {}},
      {"no end entry", 9005, false, {"Red"}, {}},
      {"no such resource", 9009, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog always comes from template 9001 and only the lists applied to it vary. Each case
    // gets a new window, so entries from an earlier case cannot add up.
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(9001), nullptr, PlainDialog, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ApplyTemplateLists(dialog, c.resource), c.ok);
    EXPECT_EQ(ItemsOf(GetDlgItem(dialog, 10), true), c.combo);
    EXPECT_EQ(ItemsOf(GetDlgItem(dialog, 11), false), c.list);
    DestroyWindow(dialog);
  }
}

TEST(SetupDialogWindow, StatusLineAndFixedLists) {
  struct Case {
    const char* name;
    std::set<int> present;
    std::string status;
    int pings;
  };
  const Case cases[] = {
      {"board on device 0", {0}, "Connected", 1},
      {"no board", {}, "Not Connected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig(c.present);
    HostWindows host;
    // Filled on the driving thread while the controls exist, and checked on the test's thread once
    // the dialog is gone.
    struct Seen {
      std::string status, device;
      int devices = 0;
      std::vector<bool> limitShown;
      POINT corner{};
    } seen;
    const INT_PTR result = DriveSetup(rig, host.frame, [&](HWND dialog) {
      RECT r{};
      GetWindowRect(dialog, &r);
      seen.corner = {r.left, r.top};
      seen.status = TextAt(dialog, 786);
      seen.device = TextAt(dialog, 783);
      seen.devices = static_cast<int>(SendDlgItemMessageW(dialog, 783, CB_GETCOUNT, 0, 0));
      for (int id : {792, 793, 794}) seen.limitShown.push_back(IsWindowVisible(GetDlgItem(dialog, id)) != FALSE);
      Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(seen.devices, 1);
    EXPECT_EQ(seen.device, "1");
    EXPECT_EQ(seen.limitShown, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(rig.board.PingCount(), c.pings);
    // Placed on the captioned window it was opened from.
    RECT frame{};
    GetWindowRect(host.frame, &frame);
    EXPECT_EQ(seen.corner.x, frame.left);
    EXPECT_EQ(seen.corner.y, frame.top);
  }
}

TEST(SetupDialogWindow, SpinsFollowTheSetupAndStepTheirBoxes) {
  MixerRig rig;
  HostWindows host;
  CVelMixerSyncGen& sync = *rig.Mixer().GetSyncGen();
  struct Spin {
    int id;
    int low, high, position;
  };
  // The positions are read from the sync generator before the dialog opens, so the spins are
  // compared with the setup and not with fixed numbers.
  const std::vector<Spin> expected = {
      {754, 0, 2000, sync.GetHDelay()},
      {764, 0, 7, sync.GetVDelay()},
      {766, 0, 7, sync.GetHDSharpness()},
  };
  std::vector<Spin> seen;
  std::string sharpness;
  DriveSetup(rig, host.frame, [&](HWND dialog) {
    for (const Spin& e : expected) {
      HWND spin = GetDlgItem(dialog, e.id);
      INT low = 0, high = 0;
      // The control writes the range through these two pointers. That works because the driving
      // thread belongs to the same process; the system does not marshal this message between
      // processes.
      SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
      seen.push_back({e.id, low, high, static_cast<int>(SendMessageW(spin, UDM_GETPOS32, 0, 0))});
    }
    // The arrow key in the sharpness box steps its spin, which writes the box.
    HWND box = GetDlgItem(dialog, 765);
    SendMessageW(box, WM_KEYDOWN, VK_UP, 1);
    // In a key-up message bits 30 and 31 are set (the key was down and is now released), and the
    // low word is the repeat count of 1.
    SendMessageW(box, WM_KEYUP, VK_UP, 0xC0000001);
    sharpness = TextAt(dialog, 765);
    Press(dialog, IDOK);
  });
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE(expected[k].id);
    EXPECT_EQ(seen[k].low, expected[k].low);
    EXPECT_EQ(seen[k].high, expected[k].high);
    EXPECT_EQ(seen[k].position, expected[k].position);
  }
  // One step up from the initial sharpness. That value must be below 7, the top of the spin's
  // range, for the step to have room.
  const int stepped = expected[2].position + 1;
  EXPECT_EQ(sharpness, std::to_string(stepped));
  EXPECT_EQ(rig.board.HdSetup().value_or(SimHdSetup{}).sharpness, stepped);
}

TEST(SetupDialogWindow, ChangesApplyAtOnceAndOkOrCancelDecidesWhatStays) {
  struct Case {
    const char* name;
    std::function<void(HWND)> end;
    int result;
    char genlock;       // on the board after the dialog
    std::string label;  // input 2's, as the next start-up loads it
  };
  // Taken here because the lambdas below run on the driving thread, where GetCurrentThreadId would
  // name the wrong thread.
  const DWORD ui = GetCurrentThreadId();
  const Case cases[] = {
      {"OK keeps and saves", [](HWND d) { Press(d, IDOK); }, IDOK, 'F', "CAM B"},
      {"Cancel restores", [](HWND d) { Press(d, IDCANCEL); }, IDCANCEL, 'D', "CH2"},
      {"the close box cancels", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL, 'D',
       "CH2"},
      {"Esc cancels",
       [ui](HWND d) {
         // The focus belongs to the dialog's thread, so it is asked for by thread id; cbSize must
         // be set or the call fails. Esc is posted because only a message fetched by the modal
         // loop is translated into IDCANCEL; a sent one would go straight to the control.
         GUITHREADINFO info{};
         info.cbSize = sizeof info;
         GetGUIThreadInfo(ui, &info);
         PostMessageW(info.hwndFocus ? info.hwndFocus : d, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
       },
       IDCANCEL, 'D', "CH2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    HostWindows host;
    char whileOpen = 0;
    const INT_PTR result = DriveSetup(rig, host.frame, [&](HWND dialog) {
      Pick(dialog, 742, 2);  // "Free Run"
      // Read before the dialog ends: the new genlock must already be on the board, whichever way
      // the dialog is closed afterwards.
      whileOpen = rig.board.VideoSetup().value_or(SimVideoSetup{}).genlock;
      Type(dialog, 716, "CAM B");
      c.end(dialog);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(whileOpen, 'F');
    EXPECT_EQ(rig.board.VideoSetup().value_or(SimVideoSetup{}).genlock, c.genlock);
    // The label is checked through a new root because it must have been saved, not just changed in
    // memory: "CAM B" after OK, and "CH2" after each way of cancelling.
    Reloaded next(rig);
    EXPECT_EQ(next.mixer->GetInput(2)->GetLabel(), c.label);
  }
}

TEST(SetupDialogWindow, DelaySliderDragSendsPerStepOrOnceWithTheUsbLimit) {
  struct Case {
    const char* name;
    bool limited;
    std::size_t duringDrag;
    std::size_t afterEnd;
  };
  // Three tracking steps, then the end of the drag. Without the limit each step sends, giving 3,
  // and the end adds none. With it the steps send nothing and the end sends once, giving 1. Both
  // cases leave 300 in the box and on the board.
  for (const Case& c : {Case{"limit off", false, 3, 3}, Case{"limit on", true, 0, 1}}) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.SetLimits(c.limited, 64, 0);
    HostWindows host;
    std::size_t during = 0;
    std::string box;
    DriveSetup(rig, host.frame, [&](HWND dialog) {
      for (int position : {100, 200, 300}) Slide(dialog, 752, TB_THUMBTRACK, position);
      during = CountSent(rig, "\\MX\\C\\");
      Slide(dialog, 752, TB_ENDTRACK, 300);
      box = TextAt(dialog, 753);
      Press(dialog, IDOK);
    });
    EXPECT_EQ(during, c.duringDrag);
    EXPECT_EQ(CountSent(rig, "\\MX\\C\\"), c.afterEnd);
    EXPECT_EQ(box, "300");
    EXPECT_EQ(rig.board.VideoSetup().value_or(SimVideoSetup{}).horizontalDelay, 300);
  }
}

TEST(SetupDialogWindow, NumberBoxesApplyAsTyped) {
  MixerRig rig;
  HostWindows host;
  int slider = 0;
  std::string sharpness;
  DriveSetup(rig, host.frame, [&](HWND dialog) {
    Type(dialog, 753, "2500");
    slider = SliderAt(dialog, 752);
    // An emptied box counts as 0: the box itself then shows "0", and the board receives sharpness
    // 0.
    Type(dialog, 765, "");
    sharpness = TextAt(dialog, 765);
    Press(dialog, IDOK);
  });
  // The slider stops at its range; the delay is applied as typed.
  EXPECT_EQ(slider, 2000);
  EXPECT_EQ(rig.board.VideoSetup().value_or(SimVideoSetup{}).horizontalDelay, 2500);
  EXPECT_EQ(sharpness, "0");
  EXPECT_EQ(rig.board.HdSetup().value_or(SimHdSetup{}).sharpness, 0);
}

TEST(SetupDialogWindow, ButtonsAndChecksSendAtOnce) {
  struct Case {
    const char* name;
    int id;
    std::function<bool(const SimBoard&)> sent;
  };
  // Inputs and outputs are numbered from 1 but the board's arrays from 0, so input 1 is shape[0]
  // and output 2 is ancillary[1].
  const Case cases[] = {
      {"HD reset", 797, [](const SimBoard& b) { return b.HdSetup().value_or(SimHdSetup{}).reset; }},
      {"shape of input 1", 730,
       [](const SimBoard& b) { return b.VideoSetup().value_or(SimVideoSetup{}).shape[0] == 1; }},
      {"ancillary data of output 2", 772,
       [](const SimBoard& b) { return b.VideoSetup().value_or(SimVideoSetup{}).ancillary[1] == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    HostWindows host;
    bool whileOpen = false;
    DriveSetup(rig, host.frame, [&](HWND dialog) {
      Press(dialog, c.id);
      whileOpen = c.sent(rig.board);
      Press(dialog, IDOK);
    });
    EXPECT_TRUE(whileOpen);
  }
}

TEST(SetupDialogWindow, ColourDialogChoiceIsKeptByOkAndUndoneByCancel) {
  struct Case {
    const char* name;
    int button;
    bool kept;
  };
  for (const Case& c : {Case{"OK saves", IDOK, true}, Case{"Cancel restores", IDCANCEL, false}}) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    HostWindows host;
    const ColorRef before = rig.Mixer().GetInput(1)->GetColor(0);
    const DWORD ui = GetCurrentThreadId();
    ColorRef chosen = 0;
    bool colourDialog = false;
    DriveSetup(rig, host.frame, [&](HWND dialog) {
      // The colour dialog is modal too: the click must not wait for it.
      PostMessageW(GetDlgItem(dialog, 720), BM_CLICK, 0, 0);
      HWND colours = nullptr;
      // Polls for up to about five seconds, as the posted click opens the dialog at some later
      // moment. If it never appears, the setup dialog is still closed below and the ASSERT after
      // the run reports it.
      for (int k = 0; k < 500 && !colours; ++k, Sleep(10)) colours = FindThreadDialog(ui, dialog);
      colourDialog = colours != nullptr;
      if (colours) {
        // Red, green and blue of the full dialog.
        TypeInto(GetDlgItem(colours, 706), "10");
        TypeInto(GetDlgItem(colours, 707), "20");
        TypeInto(GetDlgItem(colours, 708), "30");
        Press(colours, IDOK);
        // Waits, again bounded, for the colour dialog's window to disappear before the input's
        // colour is read.
        for (int k = 0; k < 500 && IsWindow(colours); ++k) Sleep(10);
      }
      chosen = rig.Mixer().GetInput(1)->GetColor(0);
      Press(dialog, c.button);
    });
    ASSERT_TRUE(colourDialog);
    EXPECT_EQ(chosen, RGB(10, 20, 30));
    EXPECT_EQ(rig.Mixer().GetInput(1)->GetColor(0), c.kept ? RGB(10, 20, 30) : before);
    // Built last, since it destroys the rig's root, which the check above still reads.
    Reloaded next(rig);
    EXPECT_EQ(next.mixer->GetInput(1)->GetColor(0), c.kept ? RGB(10, 20, 30) : before);
  }
}

TEST(RegisterDialogWindow, ReadShowsTheBlockInHex) {
  MixerRig rig;
  HostWindows host;
  std::vector<std::uint8_t> block;
  // Bytes 0 to 21 hold their own index and the last holds 0xFF, so a box showing the wrong byte is
  // noticed, as is a value that needs two digits.
  for (int k = 0; k < 23; ++k) block.push_back(static_cast<std::uint8_t>(k == 22 ? 0xFF : k));
  rig.board.SetRegisterBlock(block);
  std::vector<std::string> shown;
  const INT_PTR result = DriveRegisters(&rig.Link(), host.frame, [&](HWND dialog) {
    Type(dialog, 1014, "77");  // no block byte; shows what it held at the last SET
    Press(dialog, 1026);
    for (int id = 1001; id <= 1025; ++id) shown.push_back(TextAt(dialog, id));
    Press(dialog, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  // Boxes 1014 and 1020 hold no byte, so the numbering shifts after each: 1013 shows byte 12
  // ("c"), 1015 byte 13 ("d"), 1021 byte 18 ("12") and 1025 byte 22 ("ff"). The typed "77" gives
  // way to an empty text because SET was never pressed.
  const std::vector<std::string> expected = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                             "9", "a", "b",  "c",  "",   "d",  "e",  "f",  "10",
                                             "11", "",  "12", "13", "14", "15", "ff"};
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(CountSent(rig, "\\MX\\D\\"), 1u);
  EXPECT_EQ(CountSent(rig, "\\MX\\X\\"), 1u);
}

TEST(RegisterDialogWindow, SetSendsTheTypedBytes) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> typed;
    // Covers bytes 0 to 2 only; the other bytes are expected to be 0, apart from byte 22 when box
    // 1025 was typed into.
    std::vector<std::uint8_t> firstBytes;
  };
  const Case cases[] = {
      {"hex in any form", {{1001, "ff"}, {1002, "1F"}, {1003, "0x10"}}, {0xFF, 0x1F, 0x10}},
      {"low eight bits of a larger number", {{1001, "1ff"}}, {0xFF, 0, 0}},
      {"not a number gives 0; parsing stops at a bad digit", {{1001, "zz"}, {1002, "7g"}}, {0, 7, 0}},
      {"the last box is byte 22", {{1025, "42"}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    HostWindows host;
    rig.board.ClearLog();
    DriveRegisters(&rig.Link(), host.frame, [&](HWND dialog) {
      for (const auto& [id, text] : c.typed) Type(dialog, id, text);
      Press(dialog, 1027);
      Press(dialog, IDCANCEL);
    });
    std::vector<std::uint8_t> expected(23, 0);
    std::copy(c.firstBytes.begin(), c.firstBytes.end(), expected.begin());
    for (const auto& [id, text] : c.typed)
      if (id == 1025) expected[22] = 0x42;
    const std::vector<SimCommand> commands = rig.board.Commands();
    // Exactly one command: neither opening the dialog nor the Cancel after SET sends anything. It
    // is an ASSERT because the next lines index the first element.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].text, "\\MX\\U\\23\\\\");
    EXPECT_EQ(commands[0].payload, expected);
    // Cancel does not take SET back: the board still holds the sent block after the dialog was
    // cancelled.
    EXPECT_EQ(rig.board.RegisterBlock(), expected);
  }
}

TEST(RegisterDialogWindow, OkCancelAndAMissingLinkSendNothing) {
  struct Case {
    const char* name;
    bool withLink;
    std::vector<int> buttons;  // the last one ends the dialog
  };
  const Case cases[] = {
      {"OK", true, {IDOK}},
      {"Cancel", true, {IDCANCEL}},
      {"READ and SET without a link", false, {1026, 1027, IDOK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    HostWindows host;
    rig.board.ClearLog();
    const INT_PTR result = DriveRegisters(c.withLink ? &rig.Link() : nullptr, host.frame, [&](HWND dialog) {
      Type(dialog, 1001, "5");
      // Without a link, READ and SET are pressed while the dialog is open and must leave it
      // running, so that the final IDOK is what ends it and becomes the result.
      for (int id : c.buttons) Press(dialog, id);
    });
    EXPECT_EQ(result, c.buttons.back());
    EXPECT_EQ(rig.board.CommandTotal(), 0u);
    EXPECT_EQ(rig.board.RequestTotal(), 0u);
  }
}

}  // namespace
}  // namespace palvo::test
