// The setup dialog over the recording view, with a mixer on the simulated
// board: what the dialog shows, what reaches the board while it is open, and
// what OK and Cancel leave in the model and the registry.
#include "dialogs/setup_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "link/commands.h"
#include "model/mixer.h"
#include "tests/support/files.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {
namespace {

// Command beginnings, matched as prefixes so that counting does not depend on the values that
// follow.
constexpr const char* kVideoSetup = "\\MX\\C\\";
constexpr const char* kHDSetup = "\\MX\\H\\";
constexpr const char* kRootKey = "Software\\Orvane\\Palvo";

// The edit boxes of template 204; their text changes reach the presenter.
const std::set<int> kEditBoxes = {715, 716, 717, 718, 719, 736, 737, 753, 763, 765, 793, 794};

// One value line of a registry export: HDelay with 2500 becomes "HDelay"=dword:000009c4 and a line
// end. The buffer leaves room for a name of 76 characters; a longer one would be cut.
std::string Dword(const char* name, std::uint32_t v) {
  char line[96];
  std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\r\n", name, v);
  return line;
}

// Every value of a setup, for comparing whole setups.
std::string Snapshot(CVelMixer& m) {
  // The separators keep neighbouring values apart, so 1 and 23 cannot read the same as 12 and 3.
  // The Cancel and OK tests compare setups through this text, so a setting that is not listed here
  // escapes them.
  std::ostringstream out;
  for (int n = 1; n <= 5; ++n) {
    const CVelMixerInput* in = m.GetInput(n);
    out << in->GetLabel() << '|' << in->GetColor(0) << '|' << in->GetColor(1) << '|'
        << in->GetShape() << ';';
  }
  const CVelMixerSyncGen* s = m.GetSyncGen();
  out << s->GetHDelay() << ',' << s->GetVDelay() << ',' << s->GetGenlock() << ','
      << s->GetVideoStandard() << ',' << s->GetAncillaryData(1) << ',' << s->GetAncillaryData(2)
      << ',' << s->GetHDStandard() << ',' << s->GetHDSharpness() << ';';
  out << m.setup.GetOutputLabel(1) << '|' << m.setup.GetOutputLabel(2) << ';';
  const CVelMixerUSBLimits* l = m.GetUSBLimits();
  out << l->IsLimitEnabled() << ',' << l->GetBlockSize() << ',' << l->GetDelay();
  return out.str();
}

// A scratch registry, a board, a root started on them, and the setup dialog
// over a recording view that reports text changes the way the edit controls
// do.
class SetupRig {
 public:
  struct Options {
    // Values of HKEY_LOCAL_MACHINE\Software\Orvane\Palvo, in the export
    // format; none: the key does not exist.
    std::optional<std::string> machineValues = "";
    // Device numbers on which the simulated board can be found.
    std::set<int> present = {0};
  };

  SetupRig() : SetupRig(Options{}) {}
  explicit SetupRig(const Options& options) {
    // The hive and the devices have to be in place before the mixer is built, because its
    // constructor reads the setup and brings up the board. An empty string still creates the key,
    // just without values.
    if (options.machineValues)
      WriteFileBytes(registry.Paths().machine,
                     std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\") +
                         kRootKey + "]\r\n" + *options.machineValues + "\r\n");
    board.SetPresentDevices(options.present);
    mixer = std::make_unique<CVelMixer>(nullptr, &board);
    // Drops what the mixer sent while starting, so that tests count from the dialog's opening.
    board.ClearLog();
  }
  // The dialog was given the mixer and the mixer the board, so the user goes before what it uses.
  ~SetupRig() {
    dialog.reset();
    mixer.reset();
  }

  // The template's list items and hidden group, then the dialog's
  // initialisation.
  void Open() {
    // The lists are filled before the initialisation because the dialog selects among the items of
    // 742 and 743 and replaces those of 783.
    for (const char* item : {"Analog", "Digital", "Free Run"}) view.AddListItem(742, item, 0);
    for (const char* item : {"NTSC", "PAL"}) view.AddListItem(743, item, 0);
    for (const char* item : {"1", "2", "3", "4"}) view.AddListItem(783, item, 0);
    for (int id : {792, 793, 794}) {
      view.At(id).shown = false;
      view.At(id).enabled = false;
    }
    // Set before the initialisation, so the texts the dialog itself writes come back to it as text
    // changes. The lambda looks up `dialog` when it is called; no text may change until the next
    // statement has created it.
    view.editIds = kEditBoxes;
    view.onTextChanged = [this](int id) { dialog->OnCommand(id, Notify::TextChanged); };
    dialog = std::make_unique<CVelMixerSetupDlg>(mixer.get());
    dialog->AttachView(&view);
    // A failed ASSERT leaves Open but not the test that called it, which then goes on with a
    // dialog that was not initialised.
    ASSERT_TRUE(dialog->OnInitDialog());
  }

  // What the operator does.
  void Click(int id) { dialog->OnCommand(id, Notify::Clicked); }
  // The box changes state before it notifies, because the dialog reads the new state from the view
  // and not from the notification.
  void Check(int id, bool on) {
    view.At(id).checked = on;
    Click(id);
  }
  // As with Check, the selection is in the view before the dialog hears of it.
  void Select(int id, int index) {
    view.At(id).selection = index;
    dialog->OnCommand(id, Notify::SelectionChanged);
  }
  // Reports a text change but no loss of focus; a test that needs the latter calls Leave as well.
  void Type(int id, const std::string& text) { view.Type(id, text); }
  void Leave(int id) { dialog->OnCommand(id, Notify::FocusLost); }
  void Ok() { dialog->OnOk(); }
  void Cancel() { dialog->OnCancel(); }
  // The trackbar moves itself before it notifies; the end of tracking
  // carries no position.
  void Scroll(int slider, ScrollCode code, int position) {
    view.At(slider).position = position;
    // A dialog that took the delay from this argument at the end of a drag would set it to 0; it
    // has to ask the view for the position.
    dialog->OnScroll(slider, code, code == ScrollCode::EndTrack ? 0 : position);
  }

  CVelMixer& Mixer() { return *mixer; }
  CVelMixerSyncGen& Sync() { return *mixer->GetSyncGen(); }

  // Searching backwards from position 0 can match at the very start and nowhere else, so a prefix
  // in the middle of a text does not count.
  std::size_t CountSent(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& text : board.CommandTexts())
      if (text.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  std::size_t VideoSetups() const { return CountSent(kVideoSetup); }

  // Gives the raw bytes of a value, or nullopt when the key or the value cannot be read. A string
  // loses its terminating null, a number stays as four bytes.
  std::optional<std::string> Query(RegKey root, const std::string& name) {
    RegKey key = kInvalidRegKey;
    if (registry.Registry().OpenKey(root, kRootKey, 0, &key) != RegStatus::Ok) return std::nullopt;
    std::string data(1024, '\0');
    // On entry the room in the buffer, on return the length of the data, which `resize` below cuts
    // to.
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    RegType type = RegType::None;
    const RegStatus status = registry.Registry().QueryValue(key, name, &type, data.data(), &size);
    // Closed before the status is looked at, so the key is released on both paths.
    registry.Registry().CloseKey(key);
    if (status != RegStatus::Ok) return std::nullopt;
    data.resize(size);
    // Limited to strings: a number such as 5 is stored as 05 00 00 00, and its zeros belong to the
    // value.
    if (type == RegType::String && !data.empty() && data.back() == '\0') data.pop_back();
    return data;
  }
  // Builds the number from its last byte down: E8 03 00 00 gives 0x3E8, which is 1000. Data that
  // is not exactly four bytes long gives nullopt. The unsigned cast keeps bytes from 0x80 up from
  // being extended with their sign.
  std::optional<std::uint32_t> QueryDword(RegKey root, const std::string& name) {
    const std::optional<std::string> raw = Query(root, name);
    if (!raw || raw->size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>((*raw)[i]);
    return v;
  }
  // Both hive files, as they are on disk.
  std::string RegistryFiles() const {
    return ReadFileBytes(registry.Paths().user) + "\n--\n" + ReadFileBytes(registry.Paths().machine);
  }

 private:
  // The mixer is not handed this registry, so it has to be in place before any mixer starts and
  // outlast it. Being the first member gives both.
  TempRegistry registry;

 public:
  SimBoard board;
  RecordingView view;

 private:
  std::unique_ptr<CVelMixer> mixer;
  std::unique_ptr<CVelMixerSetupDlg> dialog;
};

TEST(SetupDialog, StatusLineReadsTheLinkOnDeviceZeroAndPingsOnlyAnOpenLink) {
  struct Case {
    const char* name;
    std::set<int> present;
    bool pingFails;
    const char* status;
    int pings;
    // After the device list's selection changes.
    const char* statusAgain;
    // A total since the rig started, not a count for the second check alone: one ping on opening
    // and one on the selection make 2.
    int pingsAgain;
  };
  const Case cases[] = {
      {"no board", {}, false, "Not Connected", 0, "Not Connected", 0},
      {"a board on device 0", {0}, false, "Connected", 1, "Connected", 2},
      {"a board on device 1 only", {1}, false, "Not Connected", 0, "Not Connected", 0},
      {"the ping cannot be written", {0}, true, "Communications Error", 0, "Not Connected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig::Options options;
    options.present = c.present;
    SetupRig rig(options);
    // Injected after the mixer has started, so the first write it can hit is the dialog's ping.
    // That failure closes the link, which is why the second check reads "Not Connected" and tries
    // no further ping.
    if (c.pingFails) rig.board.InjectFault(SimFault{SimFault::Kind::Fail, SimFault::Target::Write});
    rig.Open();
    EXPECT_EQ(rig.view.GetText(786), c.status);
    EXPECT_EQ(rig.board.PingCount(), c.pings);
    // Choosing the same entry again still runs the status check anew.
    rig.Select(783, 0);
    EXPECT_EQ(rig.view.GetText(786), c.statusAgain);
    EXPECT_EQ(rig.board.PingCount(), c.pingsAgain);

    // Parentheses make this a count and a value: 2 gives two pings, 0 an empty list.
    std::vector<std::string> expected(static_cast<std::size_t>(c.pingsAgain), commands::kPing);
    EXPECT_EQ(rig.board.CommandTexts(), expected) << "the status check sends only pings";
    EXPECT_EQ(rig.board.OpenAttempts(), 0) << "the status check never probes for a board";
    // With the failing ping a write was at least tried, so the request total is not held to 0
    // there.
    if (c.pingsAgain == 0 && !c.pingFails) {
      EXPECT_EQ(rig.board.RequestTotal(), 0u);
    }
    if (c.pingFails) {
      EXPECT_FALSE(rig.Mixer().link.IsOpen(-1)) << "the failed ping closed the link";
    }
  }
}


// A setup read from the registry, with a horizontal delay beyond the
// slider's range and the transfer limit on: the dialog shows all of it, and
// the text changes its own display reports change nothing.
TEST(SetupDialog, InitialisationShowsTheSetupAndSendsOnlyThePing) {
  SetupRig::Options options;
  // Values a fresh setup does not have, such as 2500 where it has 769 and 64 where it has 20, so a
  // control that shows a default is noticed.
  options.machineValues = Dword("HDelay", 2500) + Dword("VDelay", 5) + Dword("Genlock", 0) +
                          Dword("Video Standard", 1) + Dword("Output1 AncillaryData", 0) +
                          Dword("Output2 AncillaryData", 1) + Dword("HD Standard", 4) +
                          Dword("HD Sharpness", 99) + Dword("USB Limit", 1) +
                          Dword("USB Block Size", 64) + Dword("USB Delay", 5) +
                          Dword("Input2 Shape", 1);
  SetupRig rig(options);
  CVelMixer& m = rig.Mixer();
  m.GetInput(3)->SetLabel("CAM 3");
  // Colours hold red in the lowest byte, then green, then blue: 0x0000FFFF is full red and green,
  // 0x00800000 is half blue.
  m.GetInput(1)->SetColor(0, 0x0000FFFF);  // yellow: dark caption
  m.GetInput(1)->SetColor(1, 0x00800000);  // dark blue: light caption
  m.setup.SetOutputLabel(2, "Air");
  // Taken after the edits above and before opening, so a difference at the end can come from the
  // dialog alone.
  const std::string before = Snapshot(m);
  rig.view.caption = true;
  rig.Open();
  RecordingView& v = rig.view;

  EXPECT_EQ(v.title, "Palvo Setup");
  EXPECT_EQ(v.alignCalls, 1);
  EXPECT_EQ(v.At(783).ItemTexts(), std::vector<std::string>{"1"}) << "whatever the template lists";
  EXPECT_EQ(v.GetListSelection(783), 0);
  EXPECT_EQ(v.GetText(786), "Connected");

  // Control numbers follow the input: input 3 has its label in 717, its colours on 722 and 727 and
  // its shape in 732. Input 5 has no shape box, hence the limit of 4.
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE("input " + std::to_string(n));
    const CVelMixerInput* in = m.GetInput(n);
    EXPECT_EQ(v.GetText(714 + n), in->GetLabel());
    EXPECT_EQ(v.At(719 + n).face, in->GetColor(0));
    EXPECT_EQ(v.At(724 + n).face, in->GetColor(1));
    if (n <= 4) {
      EXPECT_EQ(v.GetCheck(729 + n), n == 2);
    }
  }
  EXPECT_EQ(v.GetText(717), "CAM 3");
  EXPECT_EQ(v.At(720).textColor, 0x000000u);
  EXPECT_EQ(v.At(725).textColor, 0xFFFFFFu);
  EXPECT_EQ(v.GetText(736), "Output 1");
  EXPECT_EQ(v.GetText(737), "Air");
  EXPECT_FALSE(v.GetCheck(771));
  EXPECT_TRUE(v.GetCheck(772));

  EXPECT_EQ(v.GetListSelection(742), 0);
  EXPECT_EQ(v.GetListSelection(743), 1);
  struct Range {
    int id, low, high;
  };
  for (const Range& r : {Range{752, 0, 2000}, Range{754, 0, 2000}, Range{762, 0, 7},
                         Range{764, 0, 7}, Range{766, 0, 7}}) {
    EXPECT_EQ(v.At(r.id).low, r.low) << r.id;
    EXPECT_EQ(v.At(r.id).high, r.high) << r.id;
  }
  // The slider, the box and the model part ways here: 2000, 2500 and 2500. Writing the box reports
  // a text change, and a handler that took the slider's position then would cut the delay to 2000.
  EXPECT_EQ(v.GetPosition(752), 2000) << "the slider stops at its end";
  EXPECT_EQ(v.GetText(753), "2500");
  EXPECT_EQ(v.GetPosition(762), 5);
  EXPECT_EQ(v.GetText(763), "5");

  EXPECT_EQ(v.At(746).ItemTexts(),
            (std::vector<std::string>{"1080i 16:9", "1080i Crop", "1080i 4:3", "720p 16:9",
                                      "720p Crop"}));
  // The item data carries the number of the standard, which starts at 1, while list positions
  // start at 0. The stored 4 therefore selects position 3.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v.GetListItemData(746, i), i + 1);
  EXPECT_EQ(v.GetListSelection(746), 3);
  EXPECT_EQ(v.GetText(765), "99");

  EXPECT_TRUE(v.GetCheck(792));
  EXPECT_EQ(v.GetText(793), "64");
  EXPECT_EQ(v.GetText(794), "5");
  // Whether these controls are enabled follows the limit, which is on here; that they are hidden
  // does not.
  for (int id : {792, 793, 794}) EXPECT_FALSE(v.At(id).shown) << id;
  EXPECT_TRUE(v.At(793).enabled);
  EXPECT_TRUE(v.At(794).enabled);

  EXPECT_EQ(Snapshot(m), before) << "a delay beyond the slider is not clamped";
  // The whole list is compared, so a setup sent while the controls are being filled would fail the
  // test.
  EXPECT_EQ(rig.board.CommandTexts(), std::vector<std::string>{commands::kPing});
}

TEST(SetupDialog, WithoutCaptionsTheDialogKeepsItsPlaceAndTitle) {
  SetupRig rig;
  rig.view.caption = false;
  rig.view.captionedAncestor = false;
  rig.Open();
  // The view is asked to align the dialog here too, just as with captions; the title is what
  // differs.
  EXPECT_EQ(rig.view.alignCalls, 1);
  EXPECT_EQ(rig.view.title, "");
}

// Each hardware control applies at once: one video setup and one HD setup,
// with the new value, before OK; doing the same again sends nothing.
TEST(SetupDialog, HardwareControlsSendAtOnce) {
  struct Case {
    const char* name;
    std::function<void(SetupRig&)> act;
    // Applies the one expected change to copies of the setups the board held before the action.
    std::function<void(SimVideoSetup&, SimHdSetup&)> expect;
  };
  const Case cases[] = {
      {"genlock Free Run", [](SetupRig& r) { r.Select(742, 2); },
       [](SimVideoSetup& v, SimHdSetup&) { v.genlock = 'F'; }},
      {"genlock Analog", [](SetupRig& r) { r.Select(742, 0); },
       [](SimVideoSetup& v, SimHdSetup&) { v.genlock = 'A'; }},
      {"PAL", [](SetupRig& r) { r.Select(743, 1); },
       [](SimVideoSetup& v, SimHdSetup&) { v.lines = 625; }},
      {"shape of input 3", [](SetupRig& r) { r.Check(732, true); },
       [](SimVideoSetup& v, SimHdSetup&) { v.shape[2] = 1; }},
      {"ancillary data of output 2", [](SetupRig& r) { r.Check(772, true); },
       [](SimVideoSetup& v, SimHdSetup&) { v.ancillary[1] = 1; }},
      {"HD standard 720p Crop", [](SetupRig& r) { r.Select(746, 4); },
       [](SimVideoSetup&, SimHdSetup& h) { h.token = "720\\C\\6"; }},
      {"sharpness typed", [](SetupRig& r) { r.Type(765, "5"); },
       [](SimVideoSetup&, SimHdSetup& h) { h.sharpness = 5; }},
      {"vertical delay typed", [](SetupRig& r) { r.Type(763, "6"); },
       [](SimVideoSetup& v, SimHdSetup&) { v.verticalDelay = 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    rig.Open();
    // The mixer's start has already sent both setups, so there is something to copy. Starting from
    // the real state means that any field changed by accident fails the comparison below.
    ASSERT_TRUE(rig.board.VideoSetup() && rig.board.HdSetup());
    SimVideoSetup video = *rig.board.VideoSetup();
    SimHdSetup hd = *rig.board.HdSetup();
    c.expect(video, hd);
    rig.board.ClearLog();

    c.act(rig);
    const std::vector<std::string> sent = rig.board.CommandTexts();
    // A change sends both setups, the video one first, even when it touches a value of just one of
    // them.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind(kVideoSetup, 0), 0u);
    EXPECT_EQ(sent[1].rfind(kHDSetup, 0), 0u);
    EXPECT_EQ(rig.board.VideoSetup(), video);
    EXPECT_EQ(rig.board.HdSetup(), hd);

    rig.board.ClearLog();
    // The second run repeats the notification with the same value, so the new value has to be
    // compared with the one in force before sending.
    c.act(rig);
    EXPECT_TRUE(rig.board.CommandTexts().empty()) << "an equal value sends nothing";
  }
}

TEST(SetupDialog, FreeRunGoesOutAsTheLetterF) {
  SetupRig rig;
  rig.Open();
  rig.board.ClearLog();
  rig.Select(742, 2);
  // The whole text is pinned. In the first command F is the genlock, 769 and 2 are the horizontal
  // and vertical delay and 525 the lines; in the second the last 2 is the sharpness. Position 2 of
  // the genlock list goes out as a letter, not as its number.
  EXPECT_EQ(rig.board.CommandTexts(),
            (std::vector<std::string>{"\\MX\\C\\F\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\",
                                      "\\MX\\H\\1080\\N\\6\\2\\\\"}));
}

TEST(SetupDialog, ResetSendsTheHDResetAndChangesNoSetting) {
  SetupRig rig;
  rig.Open();
  const std::string before = Snapshot(rig.Mixer());
  rig.board.ClearLog();
  rig.Click(797);
  // An exact list, so setups sent again after the reset would fail here.
  EXPECT_EQ(rig.board.CommandTexts(), std::vector<std::string>{commands::kHDReset});
  EXPECT_EQ(Snapshot(rig.Mixer()), before);
}

// With the limit off every step of a drag applies and sends; with it on the
// box follows the drag and the delay goes out once, when tracking ends.
TEST(SetupDialog, DelaySlidersApplyPerStepOrOncePerDrag) {
  using Code = ScrollCode;
  struct Step {
    Code code;
    int position;
    std::size_t videoSetups;  // sent so far
  };
  struct Case {
    const char* name;
    int slider;
    bool limitAtStart;
    // The limit is off when the dialog opens and on when the drag starts, so a dialog that
    // remembered its state from the opening would send at each step.
    bool limitTurnedOn;  // through the limit checkbox, after opening
    std::vector<Step> steps;
  };
  // The limit off gives 1, 2, 3 for 770, 775, 780, and the end of tracking adds none because 780
  // is already in force. With the limit on the same drag gives 0, 0, 0 and then 1. Each key press
  // is a short drag with its own end, so two of them give two setups.
  const Case cases[] = {
      {"horizontal, limit off", 752, false, false,
       {{Code::ThumbTrack, 770, 1}, {Code::ThumbTrack, 775, 2}, {Code::ThumbTrack, 780, 3},
        {Code::EndTrack, 780, 3}}},
      {"horizontal, limit on", 752, true, false,
       {{Code::ThumbTrack, 770, 0}, {Code::ThumbTrack, 775, 0}, {Code::ThumbTrack, 780, 0},
        {Code::EndTrack, 780, 1}}},
      {"horizontal, limit turned on in the dialog", 752, false, true,
       {{Code::ThumbTrack, 770, 0}, {Code::ThumbPosition, 1500, 0}, {Code::EndTrack, 1500, 1}}},
      {"vertical by keyboard, limit on", 762, true, false,
       {{Code::LineDown, 3, 0}, {Code::EndTrack, 3, 1}, {Code::PageDown, 7, 1},
        {Code::EndTrack, 7, 2}}},
      {"vertical to its end, limit off", 762, false, false,
       {{Code::Bottom, 7, 1}, {Code::EndTrack, 7, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    rig.Mixer().GetUSBLimits()->SetLimitEnabled(c.limitAtStart);
    rig.Open();
    if (c.limitTurnedOn) rig.Check(792, true);
    rig.board.ClearLog();
    // The box of a delay slider has the next number: 753 for 752, 763 for 762.
    const int box = c.slider + 1;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.position);
      rig.Scroll(c.slider, step.code, step.position);
      // Following the drag means writing the box, which reports a text change like typing does.
      // Typed numbers are sent at once even with the limit on, so the dialog must not treat its
      // own writing as typing; the count on the next line would show it.
      EXPECT_EQ(rig.view.GetText(box), std::to_string(step.position));
      EXPECT_EQ(rig.VideoSetups(), step.videoSetups);
    }
    // Whichever way the steps were sent, the model and the board must both end at the last
    // position.
    const int last = c.steps.back().position;
    const std::optional<SimVideoSetup> video = rig.board.VideoSetup();
    ASSERT_TRUE(video);
    if (c.slider == 752) {
      EXPECT_EQ(rig.Sync().GetHDelay(), last);
      EXPECT_EQ(video->horizontalDelay, last);
    } else {
      EXPECT_EQ(rig.Sync().GetVDelay(), last);
      EXPECT_EQ(video->verticalDelay, last);
    }
  }
}

// What a number box's text does, typed or pasted: the delay boxes move their
// slider (which stops at its end) and apply the number as typed, the
// sharpness box shows 0 for an empty box, the hidden transfer-limit boxes
// take their numbers silently; text that is no number changes nothing.
TEST(SetupDialog, NumberBoxesApplyWhatIsTyped) {
  using Get = std::function<std::int32_t(CVelMixer&)>;
  const Get hDelay = [](CVelMixer& m) { return m.GetSyncGen()->GetHDelay(); };
  const Get vDelay = [](CVelMixer& m) { return m.GetSyncGen()->GetVDelay(); };
  const Get sharpness = [](CVelMixer& m) { return m.GetSyncGen()->GetHDSharpness(); };
  const Get blockSize = [](CVelMixer& m) { return m.GetUSBLimits()->GetBlockSize(); };
  const Get usbDelay = [](CVelMixer& m) { return m.GetUSBLimits()->GetDelay(); };
  struct Case {
    const char* name;
    bool limit;
    // A start of 2500 leaves the slider at its end, 2000. Typing 2000 then does not move the
    // slider, yet the delay has to change and be sent, so the number must be compared with the
    // model and not with the slider.
    std::int32_t startHDelay;
    int box;
    const char* text;
    Get value;
    std::int32_t expected;
    int slider;  // 0: the box has none
    int sliderPosition;
    const char* shown;  // the box's text afterwards
    // The expected number of video setups, and of HD setups too, since the two go out together.
    std::size_t videoSetups;
  };
  // An empty text has three outcomes: a delay box stays empty and counts as 0, the sharpness box
  // turns into "0", and a transfer-limit box keeps its old number, 20. A text has to be a number
  // throughout, so "12x" is refused whole rather than read as 12, and 99999999999 is refused
  // rather than wrapped to 32 bits.
  const Case cases[] = {
      {"2500 beyond the slider", false, 769, 753, "2500", hDelay, 2500, 752, 2000, "2500", 1},
      {"1000", false, 769, 753, "1000", hDelay, 1000, 752, 1000, "1000", 1},
      {"9 beyond the vertical slider", false, 769, 763, "9", vDelay, 9, 762, 7, "9", 1},
      {"an empty delay box counts as 0", false, 769, 753, "", hDelay, 0, 752, 0, "", 1},
      {"the delay already set", false, 769, 753, "769", hDelay, 769, 752, 769, "769", 0},
      {"letters", false, 769, 753, "abc", hDelay, 769, 752, 769, "abc", 0},
      {"digits then letters", false, 769, 753, "12x", hDelay, 769, 752, 769, "12x", 0},
      {"a minus sign", false, 769, 763, "-3", vDelay, 2, 762, 2, "-3", 0},
      {"beyond 32 bits", false, 769, 753, "99999999999", hDelay, 769, 752, 769, "99999999999", 0},
      {"limit on, a typed number", true, 769, 753, "1000", hDelay, 1000, 752, 1000, "1000", 1},
      {"limit on, typed where the slider stops", true, 2500, 753, "2000", hDelay, 2000, 752, 2000,
       "2000", 1},
      {"sharpness cleared", false, 769, 765, "", sharpness, 0, 0, 0, "0", 1},
      {"sharpness blanks", false, 769, 765, "  ", sharpness, 0, 0, 0, "0", 1},
      {"sharpness 5", false, 769, 765, "5", sharpness, 5, 0, 0, "5", 1},
      {"sharpness letters", false, 769, 765, "x", sharpness, 2, 0, 0, "x", 0},
      {"block size", false, 769, 793, "32", blockSize, 32, 0, 0, "32", 0},
      {"block size cleared", false, 769, 793, "", blockSize, 20, 0, 0, "", 0},
      {"transfer delay letters", false, 769, 794, "ms", usbDelay, 20, 0, 0, "ms", 0},
      {"transfer delay", false, 769, 794, "7", usbDelay, 7, 0, 0, "7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    // The limit and the delay are set before opening, so the dialog shows them from the start and
    // the case begins with slider and box in step.
    rig.Mixer().GetUSBLimits()->SetLimitEnabled(c.limit);
    rig.Sync().SetHDelay(c.startHDelay);
    rig.Open();
    rig.board.ClearLog();

    rig.Type(c.box, c.text);
    EXPECT_EQ(c.value(rig.Mixer()), c.expected);
    EXPECT_EQ(rig.view.GetText(c.box), c.shown);
    if (c.slider != 0) {
      EXPECT_EQ(rig.view.GetPosition(c.slider), c.sliderPosition);
    }
    // A cleared sharpness box is rewritten as "0", which reports a second text change. That one
    // finds 0 already in force, so the total stays 1.
    EXPECT_EQ(rig.VideoSetups(), c.videoSetups);
    EXPECT_EQ(rig.CountSent(kHDSetup), c.videoSetups);
    if (c.videoSetups != 0) {
      const std::optional<SimVideoSetup> video = rig.board.VideoSetup();
      const std::optional<SimHdSetup> hd = rig.board.HdSetup();
      ASSERT_TRUE(video && hd);
      // The board is held against the model, not the slider: for 2500 it must receive 2500
      // although the slider shows 2000.
      EXPECT_EQ(video->horizontalDelay, rig.Sync().GetHDelay());
      EXPECT_EQ(video->verticalDelay, rig.Sync().GetVDelay());
      EXPECT_EQ(hd->sharpness, rig.Sync().GetHDSharpness());
    }
  }
}

TEST(SetupDialog, LabelsTakeTheBoxTextWhenTheBoxLosesTheFocus) {
  SetupRig rig;
  rig.Open();
  rig.board.ClearLog();
  rig.Type(715, "CAM 1");
  rig.Type(736, "Stage");
  // Typing did report a text change; the label handler has to wait for the loss of focus.
  EXPECT_EQ(rig.Mixer().GetInput(1)->GetLabel(), "CH1") << "typing alone changes nothing";
  rig.Leave(715);
  rig.Leave(736);
  EXPECT_EQ(rig.Mixer().GetInput(1)->GetLabel(), "CAM 1");
  EXPECT_EQ(std::string(rig.Mixer().setup.GetOutputLabel(1)), "Stage");
  // An empty label is a value like any other, unlike an empty transfer-limit box, which is
  // ignored.
  rig.Type(719, "");
  rig.Leave(719);
  EXPECT_EQ(rig.Mixer().GetInput(5)->GetLabel(), "") << "an emptied box empties the label";
  EXPECT_TRUE(rig.board.CommandTexts().empty()) << "labels are never sent";
}

// A colour button opens the colour dialog at the input's colour; the choice
// shows on the button and stays with OK (saved per user) or goes with
// Cancel. A dismissed colour dialog changes nothing.
TEST(SetupDialog, ColourButtonsChooseTheInputsColours) {
  struct Case {
    const char* name;
    int button;
    int input;
    // 0 is the background and 1 the foreground, so 1 - which names the colour that must not
    // change.
    int which;
    // nullopt stands for a colour dialog closed without a choice.
    std::optional<std::uint32_t> choice;
    bool ok;
    const char* valueName;
  };
  // Background buttons are 719 plus the input, foreground buttons 724 plus the input: 729 belongs
  // to input 5, which the registry calls Program.
  const Case cases[] = {
      {"background of input 1, OK", 720, 1, 0, 0x000000FF, true, "Input1 BgColor"},
      {"foreground of Program, OK", 729, 5, 1, 0x0000FFFF, true, "Program FgColor"},
      {"background of input 3, Cancel", 722, 3, 0, 0x00123456, false, "Input3 BgColor"},
      {"colour dialog dismissed", 725, 1, 1, std::nullopt, true, "Input1 FgColor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    CVelMixerInput* input = rig.Mixer().GetInput(c.input);
    const std::uint32_t original = input->GetColor(c.which);
    const std::uint32_t other = input->GetColor(1 - c.which);
    rig.Open();
    rig.board.ClearLog();
    // Painting the button again in its old colour would leave `face` equal, so the dismissed case
    // compares the number of changes.
    const int swatchChanges = rig.view.At(c.button).changes;

    rig.view.colorChoice = c.choice;
    rig.Click(c.button);
    EXPECT_EQ(rig.view.colorDialogs, 1);
    EXPECT_EQ(rig.view.colorDialogStart, original);
    const std::uint32_t chosen = c.choice.value_or(original);
    EXPECT_EQ(input->GetColor(c.which), chosen);
    EXPECT_EQ(input->GetColor(1 - c.which), other);
    if (c.choice) {
      EXPECT_EQ(rig.view.At(c.button).face, chosen);
    } else {
      EXPECT_EQ(rig.view.At(c.button).changes, swatchChanges) << "the button is left as it was";
    }

    if (c.ok)
      rig.Ok();
    else
      rig.Cancel();
    const std::uint32_t kept = c.ok ? chosen : original;
    EXPECT_EQ(input->GetColor(c.which), kept);
    // Checked after Cancel as well: the original colour is already stored under the user's key
    // before the dialog saves anything.
    EXPECT_EQ(rig.QueryDword(kHkeyCurrentUser, c.valueName), kept);
    EXPECT_TRUE(rig.board.CommandTexts().empty()) << "colours are never sent";
  }
}

// The colour dialog waits for the operator with no level of the mixer lock
// held, even when the caller took one: another thread gets through.
class LockProbeView : public RecordingView {
 public:
  MixerLock* lock = nullptr;
  // A member and not a local, because the future of an async task waits for the task when it is
  // destroyed. As a local it would block inside ChooseColor while the lock is held, and the test
  // would hang instead of failing.
  std::future<void> probe;
  bool ChooseColor(std::uint32_t* colour) override {
    probe = std::async(std::launch::async, [this] { std::lock_guard<MixerLock> guard(*lock); });
    // The wait is bounded: a lock that is still held makes `passed` false after five seconds.
    passed = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return RecordingView::ChooseColor(colour);
  }
  // False from the start, so a click that never reaches the colour dialog fails the test too.
  bool passed = false;
};

TEST(SetupDialog, TheColourDialogRunsWithoutTheMixerLock) {
  for (bool callerHoldsLock : {false, true}) {
    SCOPED_TRACE(callerHoldsLock ? "the caller holds the lock" : "the caller holds nothing");
    // Declared before the mixer, which would otherwise read its setup from somewhere else than the
    // scratch registry.
    TempRegistry registry;
    SimBoard board;
    CVelMixer mixer(nullptr, &board);
    LockProbeView view;
    view.lock = &mixer.GetLock();
    view.colorChoice = 0x00ABCDEF;
    CVelMixerSetupDlg dialog(&mixer);
    dialog.AttachView(&view);
    ASSERT_TRUE(dialog.OnInitDialog());
    {
      // Deferred, so the guard owns nothing unless the next line locks it. When it does, the
      // handler has to take back the level it released, because the guard unlocks once at the end
      // of this block.
      std::unique_lock<MixerLock> guard(mixer.GetLock(), std::defer_lock);
      if (callerHoldsLock) guard.lock();
      dialog.OnCommand(721, Notify::Clicked);
    }
    // With the guard gone a probe that timed out can finish. Waiting on a future that was never
    // set is undefined, hence the check.
    if (view.probe.valid()) view.probe.wait();
    EXPECT_TRUE(view.passed);
    EXPECT_EQ(mixer.GetInput(2)->GetColor(0), 0x00ABCDEFu);
  }
}

// Cancel puts the setup back as it was when the dialog opened and the board
// ends up matching it, a shape flag included; one video setup carries the
// restored values, and nothing reaches the registry.
TEST(SetupDialog, CancelRestoresTheSetupOnTheBoardAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(SetupRig&)> edit;
    // 0 when the edits touched nothing that is sent to the board. Several edits still give 1: the
    // restored genlock, standard, vertical delay and sharpness travel together.
    std::size_t videoSetups;  // sent by Cancel
  };
  const Case cases[] = {
      {"nothing changed", [](SetupRig&) {}, 0},
      {"horizontal delay", [](SetupRig& r) { r.Type(753, "1000"); }, 1},
      {"horizontal delay dragged, limit on",
       [](SetupRig& r) {
         r.Check(792, true);
         r.Scroll(752, ScrollCode::ThumbTrack, 1200);
         r.Scroll(752, ScrollCode::EndTrack, 1200);
       },
       1},
      {"genlock, standard, vertical delay and sharpness",
       [](SetupRig& r) {
         r.Select(742, 2);
         r.Select(743, 1);
         r.Type(763, "6");
         r.Type(765, "");
       },
       1},
      {"shape of input 2", [](SetupRig& r) { r.Check(731, true); }, 1},
      {"HD standard and ancillary data",
       [](SetupRig& r) {
         r.Select(746, 2);
         r.Check(771, true);
       },
       1},
      {"labels, a colour and the transfer limits",
       [](SetupRig& r) {
         r.Type(715, "CAM");
         r.Leave(715);
         r.Type(737, "Air");
         r.Leave(737);
         r.view.colorChoice = 0x00102030;
         r.Click(724);
         r.Check(792, true);
         r.Type(793, "32");
         r.Type(794, "1");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    // Setup, files and board state are taken before opening, so changes made by the initialisation
    // would be found as well.
    const std::string setup = Snapshot(rig.Mixer());
    const std::string files = rig.RegistryFiles();
    const std::optional<SimVideoSetup> video = rig.board.VideoSetup();
    const std::optional<SimHdSetup> hd = rig.board.HdSetup();
    rig.Open();
    c.edit(rig);
    // The edits have sent their own setups by now; from here on the log holds what Cancel sends.
    rig.board.ClearLog();

    rig.Cancel();
    EXPECT_EQ(rig.view.endResult, 2);
    EXPECT_EQ(Snapshot(rig.Mixer()), setup);
    EXPECT_EQ(rig.VideoSetups(), c.videoSetups);
    EXPECT_EQ(rig.CountSent(kHDSetup), c.videoSetups);
    EXPECT_EQ(rig.board.VideoSetup(), video);
    EXPECT_EQ(rig.board.HdSetup(), hd);
    EXPECT_EQ(rig.RegistryFiles(), files);
  }
}

// OK takes the label boxes as they stand, focus lost or not, keeps the live
// setup and writes all of it to the registry; it sends nothing itself.
TEST(SetupDialog, OkSavesTheSetupToTheRegistry) {
  struct Value {
    RegKey root;
    const char* name;
    std::string data;  // a string's text, or four little-endian bytes
  };
  auto le = [](std::uint32_t v) {
    // Built from a list of characters, so zero bytes stay in the string; a C string would end at
    // the first one. 1000 gives E8 03 00 00.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  };
  struct Case {
    const char* name;
    std::function<void(SetupRig&)> edit;
    std::vector<Value> saved;
  };
  // The labels are typed without leaving their boxes, and "Output1 Label" is expected although
  // nobody touched it, since OK writes unchanged values too. The genlock is stored as its list
  // position, 2, but the HD standard as position plus one: position 1 is saved as 2.
  const Case cases[] = {
      {"labels still being typed",
       [](SetupRig& r) {
         r.Type(716, "CAM 2");
         r.Type(719, "PGM");
         r.Type(737, "Air");
       },
       {{kHkeyCurrentUser, "Input2 Label", "CAM 2"},
        {kHkeyCurrentUser, "Program Label", "PGM"},
        {kHkeyCurrentUser, "Output2 Label", "Air"},
        {kHkeyCurrentUser, "Output1 Label", "Output 1"}}},
      {"delay, genlock and HD standard",
       [](SetupRig& r) {
         r.Type(753, "1000");
         r.Select(742, 2);
         r.Select(746, 1);
       },
       {{kHkeyLocalMachine, "HDelay", le(1000)},
        {kHkeyLocalMachine, "Genlock", le(2)},
        {kHkeyLocalMachine, "HD Standard", le(2)}}},
      {"shape of input 4", [](SetupRig& r) { r.Check(733, true); },
       {{kHkeyLocalMachine, "Input4 Shape", le(1)}}},
      {"transfer limits through their hidden controls",
       [](SetupRig& r) {
         r.Check(792, true);
         r.Type(793, "32");
         r.Type(794, "7");
       },
       {{kHkeyLocalMachine, "USB Limit", le(1)},
        {kHkeyLocalMachine, "USB Block Size", le(32)},
        {kHkeyLocalMachine, "USB Delay", le(7)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupRig rig;
    rig.Open();
    c.edit(rig);
    rig.board.ClearLog();

    rig.Ok();
    EXPECT_EQ(rig.view.endResult, 1);
    // The edits reached the board when they were made, so OK has nothing left to send.
    EXPECT_EQ(rig.board.RequestTotal(), 0u);
    for (const Value& v : c.saved) EXPECT_EQ(rig.Query(v.root, v.name), v.data) << v.name;
    // A second mixer on its own board reads the same registry. Comparing whole snapshots also
    // catches a setting that the case's `saved` list does not name.
    SimBoard other;
    CVelMixer reloaded(nullptr, &other);
    EXPECT_EQ(Snapshot(reloaded), Snapshot(rig.Mixer())) << "a fresh start reads the same setup";
  }
}

// The transfer limits come from the registry into controls that never
// appear, and a setup without them in the registry closes with OK all the
// same.
TEST(SetupDialog, OkWithoutTheMachineKeyStillSavesPerUserAndCloses) {
  SetupRig::Options options;
  // No machine hive is written at all, which differs from the default empty string, where the key
  // exists without values.
  options.machineValues = std::nullopt;
  SetupRig rig(options);
  rig.Open();
  rig.Type(736, "Stage");
  rig.Type(753, "1000");
  rig.Ok();
  EXPECT_EQ(rig.view.endResult, 1);
  EXPECT_EQ(rig.Query(kHkeyCurrentUser, "Output1 Label"), "Stage");
  // The typed delay has nowhere to be stored: the key is not created, and the dialog still closes
  // with the result of OK.
  EXPECT_EQ(rig.Query(kHkeyLocalMachine, "HDelay"), std::nullopt);
  for (int id : {792, 793, 794}) EXPECT_FALSE(rig.view.At(id).shown) << id;
}

}  // namespace
}  // namespace palvo::test
