#include "dialogs/setup_dialog.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "model/mixer.h"

namespace {

using palvo::Notify;
using palvo::ScrollCode;

// Control ids of template 204.
constexpr int kDeviceList = 783;
constexpr int kStatusText = 786;
constexpr int kFirstInputLabel = 715;  // inputs 1..5
constexpr int kFirstBgButton = 720;    // inputs 1..5
constexpr int kFirstFgButton = 725;    // inputs 1..5
constexpr int kFirstShapeCheck = 730;  // inputs 1..4
constexpr int kFirstOutputLabel = 736;  // outputs 1, 2
constexpr int kFirstAncillaryCheck = 771;  // outputs 1, 2
constexpr int kGenlockList = 742;
constexpr int kStandardList = 743;
constexpr int kHDStandardList = 746;
constexpr int kSharpnessBox = 765;
constexpr int kSharpnessSpin = 766;
constexpr int kResetButton = 797;
constexpr int kLimitCheck = 792;
constexpr int kBlockSizeBox = 793;
constexpr int kLimitDelayBox = 794;

constexpr int kInputs = 5;
constexpr int kShapedInputs = 4;

// A delay's slider, its number box and spin, the range both offer, and the
// sync generator's accessors for it.
struct DelayControls {
  int slider;
  int box;
  int spin;
  int high;
  bool (CVelMixerSyncGen::*set)(std::int32_t);
  std::int32_t (CVelMixerSyncGen::*get)() const;
};

constexpr DelayControls kDelays[] = {
    {752, 753, 754, 2000, &CVelMixerSyncGen::SetHDelay, &CVelMixerSyncGen::GetHDelay},
    {762, 763, 764, 7, &CVelMixerSyncGen::SetVDelay, &CVelMixerSyncGen::GetVDelay},
};

const DelayControls* DelayOfSlider(int id) {
  for (const DelayControls& d : kDelays)
    if (d.slider == id) return &d;
  return nullptr;
}

const DelayControls* DelayOfBox(int id) {
  for (const DelayControls& d : kDelays)
    if (d.box == id) return &d;
  return nullptr;
}

// The HD upconverter's standards as combo box 746 lists them, with the
// standard's value as item data.
struct HDStandardItem {
  const char* text;
  std::int32_t value;
};

constexpr HDStandardItem kHDStandards[] = {
    {"1080i 16:9", 1}, {"1080i Crop", 2}, {"1080i 4:3", 3}, {"720p 16:9", 4}, {"720p Crop", 5},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The number in a number box: decimal digits, blanks around them allowed,
// within 32 bits. Any other text (only a paste can put it into these
// digits-only boxes; a minus sign included) is no number. An empty box is no
// number either; the callers decide what it counts as.
std::optional<std::int32_t> BoxNumber(const std::string& text) {
  const std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// A caption colour that stays readable on `face` (0x00BBGGRR): black on
// light faces, white on dark ones, by the face's luma.
std::uint32_t ReadableTextOn(std::uint32_t face) {
  const std::uint32_t r = face & 0xFF, g = (face >> 8) & 0xFF, b = (face >> 16) & 0xFF;
  return (299 * r + 587 * g + 114 * b) >= 128000 ? 0x000000u : 0xFFFFFFu;
}

int ColorButton(int input, int which) {
  return (which == 0 ? kFirstBgButton : kFirstFgButton) + input - 1;
}

}  // namespace

CVelMixerSetupDlg::CVelMixerSetupDlg(CVelMixer* m) : mixer(m) {}

void CVelMixerSetupDlg::AttachView(palvo::DialogView* v) { view = v; }

bool CVelMixerSetupDlg::OnInitDialog() {
  if (!view || !mixer) return false;
  std::lock_guard<palvo::MixerLock> guard(mixer->GetLock());
  // Without a captioned window above, the dialog keeps its default place.
  view->AlignWithCaptionedAncestor();
  if (view->HasCaption()) view->SetTitle(mixer->GetName() + " Setup");

  CVelMixerSetup& live = mixer->setup;
  backup.CopyFrom(live);
  initialised = true;

  view->ClearList(kDeviceList);
  view->AddListItem(kDeviceList, "1", 0);
  view->SelectListItem(kDeviceList, 0);
  ShowDeviceStatus(0);

  for (int n = 1; n <= kInputs; ++n) {
    const CVelMixerInput* input = live.GetInput(n);
    view->SetText(kFirstInputLabel + n - 1, input->GetLabel());
    ShowInputColor(n, 0);
    ShowInputColor(n, 1);
    if (n <= kShapedInputs) view->SetCheck(kFirstShapeCheck + n - 1, input->GetShape());
  }

  CVelMixerSyncGen* sync = live.GetSyncGen();
  for (int i = 1; i <= 2; ++i) {
    view->SetText(kFirstOutputLabel + i - 1, live.GetOutputLabel(i));
    view->SetCheck(kFirstAncillaryCheck + i - 1, sync->GetAncillaryData(i));
  }

  // The spins' positions are left alone: a spin that sets its box directly
  // would write its clamped position over a delay outside its range.
  for (const DelayControls& d : kDelays) {
    view->SetRange(d.slider, 0, d.high);
    view->SetRange(d.spin, 0, d.high);
  }
  view->SelectListItem(kStandardList, sync->GetVideoStandard());
  view->SelectListItem(kGenlockList, sync->GetGenlock());
  for (const DelayControls& d : kDelays) {
    const std::int32_t delay = (sync->*d.get)();
    view->SetPosition(d.slider, delay);
    view->SetText(d.box, std::to_string(delay));
  }

  // The transfer limits are kept and saved, but their controls never appear.
  CVelMixerUSBLimits* limits = live.GetUSBLimits();
  limitFlag = limits->IsLimitEnabled() ? 1 : 0;
  view->SetCheck(kLimitCheck, limitFlag != 0);
  view->Enable(kBlockSizeBox, limitFlag != 0);
  view->Enable(kLimitDelayBox, limitFlag != 0);
  view->SetText(kBlockSizeBox, std::to_string(limits->GetBlockSize()));
  view->SetText(kLimitDelayBox, std::to_string(limits->GetDelay()));
  for (int id : {kLimitCheck, kBlockSizeBox, kLimitDelayBox}) view->Show(id, false);

  view->ClearList(kHDStandardList);
  for (const HDStandardItem& item : kHDStandards)
    view->AddListItem(kHDStandardList, item.text, item.value);
  for (int i = 0; i < view->GetListCount(kHDStandardList); ++i)
    if (view->GetListItemData(kHDStandardList, i) == sync->GetHDStandard())
      view->SelectListItem(kHDStandardList, i);
  view->SetRange(kSharpnessSpin, 0, 7);
  view->SetText(kSharpnessBox, std::to_string(sync->GetHDSharpness()));
  return true;
}

void CVelMixerSetupDlg::ShowDeviceStatus(int device) {
  CVelMixerUSB* link = mixer->GetLink();
  const char* status = "Not Connected";
  if (link && link->IsOpen(device))
    status = link->SendPing() ? "Connected" : "Communications Error";
  view->SetText(kStatusText, status);
}

void CVelMixerSetupDlg::ShowInputColor(int input, int which) {
  const palvo::ColorRef colour = mixer->GetInput(input)->GetColor(which);
  view->SetSwatchColors(ColorButton(input, which), colour, ReadableTextOn(colour));
}

void CVelMixerSetupDlg::ChooseInputColor(int input, int which) {
  palvo::MixerLock& lock = mixer->GetLock();
  std::uint32_t colour = 0;
  {
    std::lock_guard<palvo::MixerLock> guard(lock);
    colour = mixer->GetInput(input)->GetColor(which);
  }
  bool chosen = false;
  {
    // The colour dialog waits for the operator: no level of the lock stays
    // held meanwhile, not even one a caller took.
    palvo::MixerLock::Suspend away(lock);
    chosen = view->ChooseColor(&colour);
  }
  if (!chosen) return;
  std::lock_guard<palvo::MixerLock> guard(lock);
  mixer->GetInput(input)->SetColor(which, colour);
  ShowInputColor(input, which);
}

bool CVelMixerSetupDlg::CommitLabel(int box) {
  std::string text = view->GetText(box);
  if (box >= kFirstInputLabel && box < kFirstInputLabel + kInputs) {
    CVelMixerInput* input = mixer->GetInput(box - kFirstInputLabel + 1);
    if (text != input->GetLabel()) input->SetLabel(std::move(text));
    return true;
  }
  if (box == kFirstOutputLabel || box == kFirstOutputLabel + 1) {
    const int i = box - kFirstOutputLabel + 1;
    const char* label = mixer->setup.GetOutputLabel(i);
    if (!label || text != label) mixer->setup.SetOutputLabel(i, std::move(text));
    return true;
  }
  return false;
}

void CVelMixerSetupDlg::OnCommand(int id, Notify code) {
  if (!view || !mixer) return;
  if (code == Notify::Clicked && id >= kFirstBgButton && id < kFirstFgButton + kInputs) {
    const int which = id < kFirstFgButton ? 0 : 1;
    ChooseInputColor(id - (which == 0 ? kFirstBgButton : kFirstFgButton) + 1, which);
    return;
  }

  std::lock_guard<palvo::MixerLock> guard(mixer->GetLock());
  CVelMixerSyncGen* sync = mixer->GetSyncGen();
  switch (code) {
    case Notify::FocusLost:
      CommitLabel(id);
      return;

    case Notify::Clicked:
      if (id >= kFirstShapeCheck && id < kFirstShapeCheck + kShapedInputs) {
        mixer->GetInput(id - kFirstShapeCheck + 1)->SetShape(view->GetCheck(id));
      } else if (id == kFirstAncillaryCheck || id == kFirstAncillaryCheck + 1) {
        sync->SetAncillaryData(id - kFirstAncillaryCheck + 1, view->GetCheck(id));
      } else if (id == kResetButton) {
        sync->ResetHD();
      } else if (id == kLimitCheck) {
        limitFlag = view->GetCheck(kLimitCheck) ? 1 : 0;
        view->Enable(kBlockSizeBox, limitFlag != 0);
        view->Enable(kLimitDelayBox, limitFlag != 0);
        mixer->GetUSBLimits()->SetLimitEnabled(limitFlag != 0);
      }
      return;

    case Notify::SelectionChanged:
      if (id == kDeviceList) {
        // The list holds device 1 alone, the link's device 0.
        const int selected = view->GetListSelection(kDeviceList);
        ShowDeviceStatus(selected < 0 ? 0 : selected);
      } else if (id == kGenlockList) {
        sync->SetGenlock(view->GetListSelection(kGenlockList));
      } else if (id == kStandardList) {
        sync->SetVideoStandard(view->GetListSelection(kStandardList));
      } else if (id == kHDStandardList) {
        const int selected = view->GetListSelection(kHDStandardList);
        if (selected >= 0) sync->SetHDStandard(view->GetListItemData(kHDStandardList, selected));
      }
      return;

    case Notify::TextChanged:
      if (DelayOfBox(id))
        OnDelayBox(id);
      else if (id == kSharpnessBox)
        OnSharpnessBox();
      else if (id == kBlockSizeBox || id == kLimitDelayBox)
        OnLimitBox(id);
      return;
  }
}

// With the limit flag clear every step of a drag applies; with it set the
// box follows the drag and the delay is applied once, when tracking ends, so
// that a throttled link carries one video setup per drag.
void CVelMixerSetupDlg::OnScroll(int id, ScrollCode code, int /*position*/) {
  const DelayControls* d = DelayOfSlider(id);
  if (!view || !mixer || !d) return;
  std::lock_guard<palvo::MixerLock> guard(mixer->GetLock());
  const int position = view->GetPosition(d->slider);
  sliderEcho = d->box;
  view->SetText(d->box, std::to_string(position));
  sliderEcho = 0;
  if (limitFlag == 0 || code == ScrollCode::EndTrack) (mixer->GetSyncGen()->*d->set)(position);
}

void CVelMixerSetupDlg::OnDelayBox(int box) {
  const DelayControls* d = DelayOfBox(box);
  const std::string text = view->GetText(box);
  std::optional<std::int32_t> number = Trimmed(text).empty() ? 0 : BoxNumber(text);
  if (!number) return;
  // Only the slider's own echo stops here: a number typed while the slider
  // happens to stand at it still applies (the delay may lie outside the
  // slider's range, where the slider stands at its end).
  if (limitFlag != 0 && sliderEcho == box && view->GetPosition(d->slider) == *number) return;
  view->SetPosition(d->slider, *number);
  (mixer->GetSyncGen()->*d->set)(*number);
}

void CVelMixerSetupDlg::OnSharpnessBox() {
  const std::string text = view->GetText(kSharpnessBox);
  if (Trimmed(text).empty()) {
    // Written only into an empty box, so the text change it reports ends
    // here on its second round.
    view->SetText(kSharpnessBox, "0");
    mixer->GetSyncGen()->SetHDSharpness(0);
    return;
  }
  if (std::optional<std::int32_t> number = BoxNumber(text))
    mixer->GetSyncGen()->SetHDSharpness(*number);
}

void CVelMixerSetupDlg::OnLimitBox(int box) {
  // An empty or garbled box changes nothing: a block size of 0 would fail
  // every limited write.
  std::optional<std::int32_t> number = BoxNumber(view->GetText(box));
  if (!number) return;
  CVelMixerUSBLimits* limits = mixer->GetUSBLimits();
  if (box == kBlockSizeBox)
    limits->SetBlockSize(*number);
  else
    limits->SetDelay(*number);
}

void CVelMixerSetupDlg::OnOk() {
  if (!view) return;
  if (mixer) {
    std::lock_guard<palvo::MixerLock> guard(mixer->GetLock());
    for (int n = 1; n <= kInputs; ++n) CommitLabel(kFirstInputLabel + n - 1);
    for (int i = 1; i <= 2; ++i) CommitLabel(kFirstOutputLabel + i - 1);
    // A registry that cannot be written is not reported; the dialog closes.
    mixer->setup.Persist(kPersistSave, nullptr);
  }
  view->EndDialog(1);
}

// The board ends up matching the restored setup: sync generator values go
// back through their setters, and a shape flag that changed while the dialog
// was open is set back through SetShape too (the setup's copy alone would
// restore it without sending). One batch carries it all as one video setup.
void CVelMixerSetupDlg::OnCancel() {
  if (!view) return;
  if (mixer && initialised) {
    std::lock_guard<palvo::MixerLock> guard(mixer->GetLock());
    mixer->LockUpdates(true);
    for (int n = 1; n <= kShapedInputs; ++n)
      mixer->GetInput(n)->SetShape(backup.GetInput(n)->GetShape());
    mixer->setup.CopyFrom(backup);
    mixer->UnlockUpdates();
  }
  view->EndDialog(2);
}
