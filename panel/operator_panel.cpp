#include "panel/operator_panel.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include "model/keyframe_map.h"
#include "panel/panel_commands.h"

namespace {

using palvo::DialogView;
using palvo::MixerLock;
using palvo::Notify;
using palvo::ScrollCode;

// Template 203. Output controls are given for Output 1; Output 2's are 100
// higher (OutputOffset).
constexpr int kGroupBox = 301;
constexpr int kEnableCheck = 302;
constexpr int kRouteList = 303;
constexpr int kKeyerButton = 305;
constexpr int kInputButton = 312;  // + layer 1..4
constexpr int kLevelSlider = 317;  // + layer 0..4
constexpr int kLevelEdit = 322;    // + layer 0..4
constexpr int kInputList = 326;    // + layer 1..4
constexpr int kRouteStatic = 331;

constexpr int kEffectGroup = 501;
constexpr int kEffectCheck = 502;
constexpr int kEffectList = 503;
constexpr int kDurationStatic = 504;
constexpr int kDurationEdit = 505;
constexpr int kFrameSlider = 508;
constexpr int kEndStatic = 511;
constexpr int kPlayButton = 512;
constexpr int kSwapButton = 513;
constexpr int kMixOnReadCheck = 794;
constexpr int kSetupButton = 600;
constexpr int kTimelineAddButton = 601;
constexpr int kSaveButton = 602;
constexpr int kCloseButton = 603;
constexpr int kTimelineUpdateButton = 604;
constexpr int kRecallButton = 605;

constexpr int kPlayBitmap = 205;
constexpr int kSwapBitmap = 209;

constexpr int kProgramInput = 5;

// The controls of the Effect group below its check box; 509 is not in the
// template.
constexpr int kEffectControls[] = {503, 504, 505, 506, 507, 508, 510, 511, 512, 513};

constexpr const char* kRoutes[] = {"Mix", "Layer 1", "Layer 2", "Layer 3", "Layer 4"};
constexpr const char* kEffects[] = {"Cut", "Fade", "Dissolve"};

bool ValidOutput(int n) { return n == 1 || n == 2; }
int OutputOffset(int n) { return (n - 1) * 100; }

// An edit's text as a signed decimal: surrounding blanks allowed, nothing
// else; 0 for anything that is not such a number or does not fit.
int ReadSignedInteger(const std::string& text) {
  std::string_view s(text);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

int Saturate(long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace

CVelMixerMDIDlg::CVelMixerMDIDlg(CVelMixer* r, const palvo::BravikApplication* h) : root(r) {
  if (h) host = *h;
}

CVelMixerMDIDlg::~CVelMixerMDIDlg() {
  // A panel deleted without its window-gone event must not stay registered.
  if (!root) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  if (root->GetPanel() == this) root->SetPanel(nullptr);
}

void CVelMixerMDIDlg::AttachView(DialogView* v) { view = v; }

bool CVelMixerMDIDlg::HasWindow() const {
  DialogView* v = view.load();
  return v && v->HasWindow();
}

// ------------------------------------------------------------ lifecycle

bool CVelMixerMDIDlg::OnInitDialog() {
  ownerThread = std::this_thread::get_id();
  DialogView* v = view.load();
  if (!root || !v) return true;
  std::lock_guard<MixerLock> guard(root->GetLock());
  root->SetPanel(this);
  if (v->HasCaption()) v->SetTitle(root->GetName() + " Control");
  for (int n = 1; n <= 2; ++n) {
    const int d = OutputOffset(n);
    v->ClearList(kRouteList + d);
    for (const char* route : kRoutes) v->AddListItem(kRouteList + d, route, 0);
    for (int i = 0; i <= 4; ++i) v->SetRange(kLevelSlider + d + i, -100, 0);
    // The lists start hidden, whatever the window made of them.
    for (int i = 1; i <= 4; ++i) {
      v->Show(kInputList + d + i, false);
      v->Enable(kInputList + d + i, false);
      listOpen[n][i] = false;
    }
    RefreshOutput(n);
  }
  v->SetButtonBitmap(kPlayButton, kPlayBitmap);
  v->SetButtonBitmap(kSwapButton, kSwapBitmap);
  v->ClearList(kEffectList);
  for (const char* effect : kEffects) v->AddListItem(kEffectList, effect, 0);
  RefreshAll();
  EnableTimelineButtons();
  return true;
}

void CVelMixerMDIDlg::OnDestroy() {
  DialogView* v = view.load();
  if (!root || !v || !host.IsAttached()) return;
  palvo::FramePoint corner;
  if (!v->GetHostFramePosition(&corner)) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  root->WriteFramePos(corner);
}

void CVelMixerMDIDlg::OnWindowGone() {
  if (!root) {
    view = nullptr;
    return;
  }
  // Under the lock: a thread that found this panel through the root under
  // the lock finishes its Refresh before the view goes.
  std::lock_guard<MixerLock> guard(root->GetLock());
  // A later panel may have registered itself meanwhile; it stays.
  if (root->GetPanel() == this) root->SetPanel(nullptr);
  view = nullptr;
}

void CVelMixerMDIDlg::SetHostObject(const palvo::BravikApplication* h) {
  if (h)
    host = *h;
  else
    host.Detach();
  EnableTimelineButtons();
}

void CVelMixerMDIDlg::EnableTimelineButtons() {
  DialogView* v = view.load();
  if (!v) return;
  const bool timeline = host.IsAttached() && host.HasWaitForNextFrame();
  v->Enable(kTimelineAddButton, timeline);
  v->Enable(kTimelineUpdateButton, timeline);
  for (int id : {kSaveButton, kRecallButton}) {
    v->Show(id, false);
    v->Enable(id, false);
  }
}

// ------------------------------------------------------------ refresh

// Off the owner thread this touches no control and takes no lock; callers
// there reach the panel through the root under the mixer lock, which keeps
// the window from going meanwhile (OnWindowGone takes the lock).
void CVelMixerMDIDlg::Refresh() {
  DialogView* v = view.load();
  if (!v || !v->HasWindow()) return;
  if (!OnOwnerThread()) {
    // The window's controls belong to the owner thread; it redisplays when
    // it takes the message.
    v->PostRefresh();
    return;
  }
  RefreshAll();
  v->InvalidateAll();
}

int CVelMixerMDIDlg::OnRefreshMessage() {
  RefreshAll();
  if (DialogView* v = view.load()) v->InvalidateAll();
  return 1;
}

// ------------------------------------------------------------ display

void CVelMixerMDIDlg::RefreshAll() {
  DialogView* v = view.load();
  if (!root || !v) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  CVelMix& transition = root->transition;
  const bool en = transition.GetFlag(kEffectEnabledFlag);
  v->SetCheck(kEffectCheck, en);
  v->Show(kEffectGroup, en);
  v->Enable(kEffectGroup, en);
  for (int id : kEffectControls) {
    v->Show(id, en);
    v->Enable(id, en);
  }
  const bool timed = en && transition.IsTimedEffect();
  for (int id = kDurationStatic; id <= kEndStatic; ++id) v->Enable(id, timed);
  // The swap effects are not in the list: it then shows no selection.
  v->SelectListItem(kEffectList, transition.GetEffect());
  ShowDuration(transition.GetDuration(), false);
  ShowPosition(transition.GetPosition(), false);
  v->SetCheck(kMixOnReadCheck, transition.GetOutputMixOnRead());
}

void CVelMixerMDIDlg::RefreshOutput(int n) {
  DialogView* v = view.load();
  if (!root || !v || !ValidOutput(n)) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  CVelMixerOutput* output = current->GetOutput(n);
  const int d = OutputOffset(n);
  const bool en = output->IsEnabled();
  v->SetCheck(kEnableCheck + d, en);
  const char* label = root->setup.GetOutputLabel(n);
  v->SetText(kEnableCheck + d, label ? label : "");
  v->Show(kGroupBox + d, en);
  v->Enable(kGroupBox + d, en);
  for (int id = kRouteList + d; id <= kLevelEdit + d + 4; ++id) {
    // A layer choosing its input keeps its slider hidden under the list.
    const int layer = id - kLevelSlider - d;
    if (en && layer >= 1 && layer <= 4 && listOpen[n][layer]) continue;
    v->Show(id, en);
    v->Enable(id, en);
  }
  v->Show(kRouteStatic + d, en);
  v->Enable(kRouteStatic + d, en);
  if (!en) {
    for (int i = 1; i <= 4; ++i) {
      v->Show(kInputList + d + i, false);
      v->Enable(kInputList + d + i, false);
      listOpen[n][i] = false;
    }
  }
  v->SelectListItem(kRouteList + d, output->GetRoute(0));
  for (int i = 0; i <= 4; ++i) RefreshLayer(n, i);
  ShowKeyer(n, output->IsKeyerOn(), false);
  v->Enable(kKeyerButton + d, en && root->transition.CanEditKeyframe());
}

void CVelMixerMDIDlg::RefreshLayer(int n, int i) {
  DialogView* v = view.load();
  if (!root || !v || !ValidOutput(n) || i < 0 || i > 4) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  CVelMixerOutput* output = current->GetOutput(n);
  const int d = OutputOffset(n);
  const bool editable = output->IsEnabled() && root->transition.CanEditKeyframe();
  SetLevelDisplay(n, i, static_cast<int>(palvo::ShownPercent(output->GetLevel(i))), false);
  if (i >= 1) {
    ShowLayerInput(n, i, output->GetRoute(i), false);
    v->Enable(kInputButton + d + i, editable);
  } else {
    v->Enable(kLevelSlider + d, editable);
    v->Enable(kLevelEdit + d, editable);
  }
}

// Route 0 and routes without an input (only a damaged store holds them) show
// "OFF" in the system's button colours, not pushed.
void CVelMixerMDIDlg::ShowButtonFace(int id, int input) {
  DialogView* v = view.load();
  CVelMixerInput* source = (input >= 1 && input <= kProgramInput) ? root->GetInput(input) : nullptr;
  if (source) {
    v->SetSwatchColors(id, source->GetColor(0), source->GetColor(1));
    v->SetText(id, source->GetLabel());
  } else {
    v->SetSwatchColors(id, palvo::kButtonFaceColor, palvo::kButtonTextColor);
    v->SetText(id, "OFF");
  }
  v->SetPushed(id, source != nullptr);
}

void CVelMixerMDIDlg::ShowLayerInput(int n, int i, int route, bool apply) {
  DialogView* v = view.load();
  if (!root || !v || !ValidOutput(n) || i < 1 || i > 4) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int d = OutputOffset(n);
  ShowButtonFace(kInputButton + d + i, route);
  const bool hasInput = route >= 1 && route <= kProgramInput;
  const bool editable = current->GetOutput(n)->IsEnabled() && root->transition.CanEditKeyframe();
  if (!listOpen[n][i]) v->Enable(kLevelSlider + d + i, hasInput && editable);
  v->Enable(kLevelEdit + d + i, hasInput && editable);
  if (apply) palvo::PanelCommands(*root).SetLayerInput(n, i, route);
}

void CVelMixerMDIDlg::ShowKeyer(int n, bool on, bool apply) {
  DialogView* v = view.load();
  if (!root || !v || !ValidOutput(n)) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  ShowButtonFace(kKeyerButton + OutputOffset(n), on ? kProgramInput : 0);
  if (apply) palvo::PanelCommands(*root).SetKeyer(n, on);
}

void CVelMixerMDIDlg::SetLevelDisplay(int n, int i, int percent, bool apply) {
  ShowLevel(n, i, percent, apply ? LevelApply::Command : LevelApply::None);
}

void CVelMixerMDIDlg::ShowLevel(int n, int i, int percent, LevelApply how) {
  DialogView* v = view.load();
  if (!root || !v || !ValidOutput(n) || i < 0 || i > 4) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int d = OutputOffset(n);
  const bool dissolve = root->transition.GetEffect() == kEffectDissolve;
  v->SetText(kLevelEdit + d + i, std::to_string(percent));
  v->SetPosition(kLevelSlider + d + i, -std::clamp(percent, 0, 100));
  switch (how) {
    case LevelApply::Command:
      palvo::PanelCommands(*root).SetLevel(n, i, percent);
      break;
    case LevelApply::Direct:
      current->GetOutput(n)->SetLevel(i, static_cast<float>(percent));
      break;
    case LevelApply::None:
      break;
  }
  if (i >= 1 && dissolve) {
    // The pairs 1-2 and 3-4 add up to 100 %: the partner follows, in the
    // model too, even when this call only displays.
    const int partner = (i % 2 == 1) ? i + 1 : i - 1;
    const int rest = Saturate(100LL - percent);
    if (v->GetText(kLevelEdit + d + partner) != std::to_string(rest))
      ShowLevel(n, partner, rest, LevelApply::Direct);
  }
}

void CVelMixerMDIDlg::ShowDuration(int frames, bool apply) {
  DialogView* v = view.load();
  if (!root || !v) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  // One burst for the change and what the redisplay pulls along. No keyframe
  // is held while the duration changes: End cannot move onto a held Tween.
  palvo::UpdateBatch batch(*root);
  if (apply) palvo::PanelCommands(*root).SetDuration(frames);
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  // A refused value stays on display until the next full refresh.
  v->SetText(kDurationEdit, std::to_string(frames));
  v->SetRange(kFrameSlider, 0, frames);
  v->SetPosition(kFrameSlider, root->transition.GetPosition());
  RefreshOutput(1);
  RefreshOutput(2);
}

void CVelMixerMDIDlg::ShowPosition(int frame, bool apply) {
  DialogView* v = view.load();
  if (!root || !v) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  // The new frame goes to the board only while no update batch is open, so
  // it is set before any keyframe is taken.
  if (apply) palvo::PanelCommands(*root).SetFrame(frame);
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  v->SetPosition(kFrameSlider, frame);
  RefreshOutput(1);
  RefreshOutput(2);
}

void CVelMixerMDIDlg::FillInputList(int n, int i) {
  DialogView* v = view.load();
  if (!root || !v || !ValidOutput(n) || i < 1 || i > 4) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int list = kInputList + OutputOffset(n) + i;
  v->ClearList(list);
  v->AddListItem(list, "OFF", 0);
  for (int k = 1; k <= 4; ++k) {
    CVelMixerInput* input = root->GetInput(k);
    v->AddListItem(list, input ? input->GetLabel() : std::string(), k);
  }
  // The Program input (route 5) and damaged routes have no entry: nothing is
  // selected then.
  v->SelectListItem(list, current->GetOutput(n)->GetRoute(i));
  v->SetFocus(list);
}

// ------------------------------------------------------------ commands

void CVelMixerMDIDlg::OnCommand(int id, Notify code) {
  DialogView* v = view.load();
  if (!root || !v) return;
  std::lock_guard<MixerLock> guard(root->GetLock());
  palvo::PanelCommands commands(*root);
  const int n = (id >= 300 && id < 400) ? 1 : (id >= 400 && id < 500) ? 2 : 0;
  if (n != 0) {
    const int d = OutputOffset(n);
    const int local = id - d;
    if (local >= kInputButton + 1 && local <= kInputButton + 4) {
      if (code == Notify::Clicked) OnLayerInputButton(n, local - kInputButton);
    } else if (local >= kInputList + 1 && local <= kInputList + 4) {
      const int i = local - kInputList;
      if (code == Notify::SelectionChanged && listOpen[n][i])
        v->SetFocus(kInputButton + d + i);
      else if (code == Notify::FocusLost)
        OnInputListFocusLost(n, i);
    } else if (local >= kLevelEdit && local <= kLevelEdit + 4) {
      if (code == Notify::FocusLost) OnLevelEditFocusLost(n, local - kLevelEdit);
    } else if (local == kKeyerButton) {
      if (code == Notify::Clicked) OnKeyerButton(n);
    } else if (local == kEnableCheck) {
      if (code == Notify::Clicked) {
        commands.SetOutputEnabled(n, v->GetCheck(id));
        RefreshOutput(n);
      }
    } else if (local == kRouteList) {
      if (code == Notify::SelectionChanged) OnOutputRoute(n);
    }
    return;
  }
  switch (id) {
    case kEffectCheck:
      if (code != Notify::Clicked) return;
      commands.SetEffectEnabled(v->GetCheck(kEffectCheck));
      RefreshAll();
      return;
    case kEffectList:
      if (code == Notify::SelectionChanged) OnEffectChoice();
      return;
    case kDurationEdit:
      if (code == Notify::FocusLost) OnDurationEditFocusLost();
      return;
    case kPlayButton:
      // Play and swap refresh the panel through the root.
      if (code == Notify::Clicked) commands.Play();
      return;
    case kSwapButton:
      if (code == Notify::Clicked) commands.Swap();
      return;
    case kSetupButton:
      if (code == Notify::Clicked) OnSetup();
      return;
    case kTimelineAddButton:
      if (code == Notify::Clicked) root->TimelineAdd(&host);
      return;
    case kTimelineUpdateButton:
      if (code == Notify::Clicked) root->TimelineUpdate(&host);
      return;
    case kCloseButton:
      if (code == Notify::Clicked) v->CloseCaptionedAncestor();
      return;
    case kMixOnReadCheck:
      if (code == Notify::Clicked) commands.SetOutputMixOnRead(v->GetCheck(kMixOnReadCheck));
      return;
    default:
      return;
  }
}

void CVelMixerMDIDlg::OnLayerInputButton(int n, int i) {
  DialogView* v = view.load();
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int d = OutputOffset(n);
  const int route = current->GetOutput(n)->GetRoute(i);
  if (v->IsPointerOver(kInputButton + d + i)) {
    listOpen[n][i] = true;
    v->Show(kLevelSlider + d + i, false);
    v->Enable(kLevelSlider + d + i, false);
    v->Show(kInputList + d + i, true);
    v->Enable(kInputList + d + i, true);
    FillInputList(n, i);
  } else {
    // From the keyboard: the click only took the button's pushed look.
    v->SetPushed(kInputButton + d + i, route >= 1 && route <= kProgramInput);
  }
}

void CVelMixerMDIDlg::OnInputListFocusLost(int n, int i) {
  // A list that is not open has nothing to apply.
  if (!listOpen[n][i]) return;
  DialogView* v = view.load();
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int d = OutputOffset(n);
  const int selection = v->GetListSelection(kInputList + d + i);
  listOpen[n][i] = false;
  v->Show(kLevelSlider + d + i, true);
  v->Enable(kLevelSlider + d + i, true);
  v->Show(kInputList + d + i, false);
  v->Enable(kInputList + d + i, false);
  if (selection < 0)
    // Nothing chosen (a route with no entry in the list): the route stays.
    ShowLayerInput(n, i, current->GetOutput(n)->GetRoute(i), false);
  else
    ShowLayerInput(n, i, selection, true);
}

void CVelMixerMDIDlg::OnKeyerButton(int n) {
  DialogView* v = view.load();
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int button = kKeyerButton + OutputOffset(n);
  const bool on = current->GetOutput(n)->IsKeyerOn();
  if (v->IsPointerOver(button))
    ShowKeyer(n, !on, true);
  else
    v->SetPushed(button, on);
}

void CVelMixerMDIDlg::OnOutputRoute(int n) {
  DialogView* v = view.load();
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int list = kRouteList + OutputOffset(n);
  const int selection = v->GetListSelection(list);
  if (!palvo::PanelCommands(*root).SetOutputRoute(n, selection))
    // A refused or missing choice: the list goes back to the route in use.
    v->SelectListItem(list, current->GetOutput(n)->GetRoute(0));
  else
    v->SelectListItem(list, selection);
}

void CVelMixerMDIDlg::OnLevelEditFocusLost(int n, int i) {
  DialogView* v = view.load();
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  if (!current) return;
  const int typed = ReadSignedInteger(v->GetText(kLevelEdit + OutputOffset(n) + i));
  // Compared with the stored level, not the whole percent shown: retyping the
  // shown value applies it again, which stores the same level.
  if (static_cast<float>(typed) != current->GetOutput(n)->GetLevel(i))
    SetLevelDisplay(n, i, typed, true);
}

void CVelMixerMDIDlg::OnEffectChoice() {
  DialogView* v = view.load();
  // One burst; no keyframe is held while the effect changes, since the
  // change moves End and the frame position.
  palvo::UpdateBatch batch(*root);
  CVelMix& transition = root->transition;
  const int selection = v->GetListSelection(kEffectList);
  if (!palvo::PanelCommands(*root).ChooseEffect(selection))
    v->SelectListItem(kEffectList, transition.GetEffect());
  else
    v->SelectListItem(kEffectList, selection);
  CVelMixerKeyframePtr current(root->GetCurrentKeyframe());
  v->SetText(kDurationEdit, std::to_string(transition.GetDuration()));
  v->SetRange(kFrameSlider, 0, transition.GetDuration());
  v->SetPosition(kFrameSlider, transition.GetPosition());
  RefreshOutput(1);
  RefreshOutput(2);
  const bool timed = transition.GetFlag(kEffectEnabledFlag) && transition.IsTimedEffect();
  for (int id = kDurationStatic; id <= kEndStatic; ++id) v->Enable(id, timed);
}

void CVelMixerMDIDlg::OnDurationEditFocusLost() {
  DialogView* v = view.load();
  const int typed = ReadSignedInteger(v->GetText(kDurationEdit));
  if (typed == root->transition.GetDuration()) return;
  ShowDuration(typed, true);
}

void CVelMixerMDIDlg::OnSetup() {
  // The dialogs take the mixer lock per action themselves; it is not held
  // while they wait for the operator.
  MixerLock::Suspend unlocked(root->GetLock());
  DialogView* v = view.load();
  if (v->IsCtrlDown()) {
    v->RunRegisterDialog(root->GetLink());
    return;
  }
  if (!v->RunSetupDialog(*root)) return;
  // The window may have gone while the dialog ran.
  v = view.load();
  if (!v || !v->HasWindow()) return;
  if (OnOwnerThread()) {
    RefreshAll();
    v->InvalidateAll();
  } else {
    v->PostRefresh();
  }
}

// ------------------------------------------------------------ scrolls

bool CVelMixerMDIDlg::OnVScroll(int id, ScrollCode code, int position) {
  DialogView* v = view.load();
  if (!root || !v) return true;
  const int n = (id >= kLevelSlider && id <= kLevelSlider + 4)         ? 1
                : (id >= kLevelSlider + 100 && id <= kLevelSlider + 104) ? 2
                                                                         : 0;
  if (n == 0) return true;
  std::lock_guard<MixerLock> guard(root->GetLock());
  const int i = id - kLevelSlider - OutputOffset(n);
  // With the transfer limit on, a drag only displays and the level goes to
  // the board once, when the drag ends.
  const bool limited = root->GetUSBLimits()->IsLimitEnabled();
  if (code == ScrollCode::EndTrack) {
    if (!limited) return false;
    SetLevelDisplay(n, i, Saturate(-static_cast<long long>(v->GetPosition(id))), true);
    return true;
  }
  const int at = (code == ScrollCode::ThumbTrack || code == ScrollCode::ThumbPosition)
                     ? position
                     : v->GetPosition(id);
  SetLevelDisplay(n, i, Saturate(-static_cast<long long>(at)), !limited);
  return true;
}

bool CVelMixerMDIDlg::OnHScroll(int id, ScrollCode code, int position) {
  DialogView* v = view.load();
  if (!root || !v || id != kFrameSlider) return true;
  std::lock_guard<MixerLock> guard(root->GetLock());
  const bool limited = root->GetUSBLimits()->IsLimitEnabled();
  if (code == ScrollCode::EndTrack) {
    if (!limited) return false;
    ShowPosition(v->GetPosition(id), true);
    return true;
  }
  const int at = (code == ScrollCode::ThumbTrack || code == ScrollCode::ThumbPosition)
                     ? position
                     : v->GetPosition(id);
  ShowPosition(at, !limited);
  return true;
}
