/*
 * Keeps a dialog's controls as records in a map, so that a test can read what a presenter did
 * without a window. Setters that alter a control go through Change, which creates the record when
 * needed and counts the call on the view and on the control. Getters go through Find, which
 * creates nothing, and fall back to a default for an unknown id. Text and focus hooks run after
 * the new state is stored, so a presenter called back reads the new value.
 */
#include "tests/support/recording_view.h"

#include <algorithm>

namespace palvo::test {

std::vector<std::string> RecordedControl::ItemTexts() const {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.first);
  return out;
}

RecordedControl& RecordingView::Change(int id) {
  ++mutations;
  RecordedControl& c = controls[id];
  ++c.changes;
  return c;
}

const RecordedControl* RecordingView::Find(int id) const {
  auto it = controls.find(id);
  return it == controls.end() ? nullptr : &it->second;
}

// Goes past Change on purpose of counting: mutations and changes stay at the number of presenter
// calls, while the operator's typing still reaches the text hook.
void RecordingView::Type(int id, const std::string& text) {
  controls[id].text = text;
  if (editIds.count(id) && onTextChanged) onTextChanged(id);
}

void RecordingView::SetText(int id, const std::string& text) {
  Change(id).text = text;
  if (editIds.count(id) && onTextChanged) onTextChanged(id);
}

std::string RecordingView::GetText(int id) const {
  const RecordedControl* c = Find(id);
  return c ? c->text : std::string();
}

void RecordingView::SetCheck(int id, bool checked) { Change(id).checked = checked; }

bool RecordingView::GetCheck(int id) const {
  const RecordedControl* c = Find(id);
  return c && c->checked;
}

void RecordingView::Show(int id, bool shown) { Change(id).shown = shown; }
void RecordingView::Enable(int id, bool enabled) { Change(id).enabled = enabled; }

void RecordingView::ClearList(int id) {
  RecordedControl& c = Change(id);
  c.items.clear();
  c.selection = -1;
}

void RecordingView::AddListItem(int id, const std::string& text, std::int32_t data) {
  Change(id).items.emplace_back(text, data);
}

bool RecordingView::SelectListItem(int id, int index) {
  // Change comes before the range check, so a refused selection counts as a change too and clears
  // the old one.
  RecordedControl& c = Change(id);
  if (index < 0 || index >= static_cast<int>(c.items.size())) {
    c.selection = -1;
    return false;
  }
  c.selection = index;
  return true;
}

int RecordingView::GetListSelection(int id) const {
  const RecordedControl* c = Find(id);
  return c ? c->selection : -1;
}

int RecordingView::GetListCount(int id) const {
  const RecordedControl* c = Find(id);
  return c ? static_cast<int>(c->items.size()) : 0;
}

std::int32_t RecordingView::GetListItemData(int id, int index) const {
  const RecordedControl* c = Find(id);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return -1;
  return c->items[index].second;
}

void RecordingView::SetRange(int id, int low, int high) {
  RecordedControl& c = Change(id);
  c.low = low;
  c.high = high;
  // std::clamp needs its bounds in order, and min and max supply that for a reversed range: with
  // low 100 and high 0, a position of 120 becomes 100.
  c.position = std::clamp(c.position, std::min(low, high), std::max(low, high));
}

void RecordingView::SetPosition(int id, int position) {
  RecordedControl& c = Change(id);
  c.position = std::clamp(position, std::min(c.low, c.high), std::max(c.low, c.high));
}

int RecordingView::GetPosition(int id) const {
  const RecordedControl* c = Find(id);
  return c ? c->position : 0;
}

void RecordingView::SetSwatchColors(int id, std::uint32_t face, std::uint32_t text) {
  RecordedControl& c = Change(id);
  c.face = face;
  c.textColor = text;
}

void RecordingView::SetPushed(int id, bool pushed) { Change(id).pushed = pushed; }
void RecordingView::SetButtonBitmap(int id, int bitmapResource) { Change(id).bitmap = bitmapResource; }

void RecordingView::SetFocus(int id) {
  ++mutations;
  const int old = focus;
  focus = id;
  // Id 0 stands for no focus and reports nothing, and neither does focusing the same control
  // again.
  if (old != 0 && old != id && onFocusLost) onFocusLost(old);
}

void RecordingView::SetTitle(const std::string& text) {
  ++mutations;
  title = text;
}

void RecordingView::PostRefresh() {
  // The thread id is stored before the atomic count goes up, so a test that has seen the new count
  // can read the id.
  lastPostThread = std::this_thread::get_id();
  ++refreshPosts;
}

bool RecordingView::CloseCaptionedAncestor() {
  if (!captionedAncestor) return false;
  ++closePosts;
  return true;
}

bool RecordingView::AlignWithCaptionedAncestor() {
  ++alignCalls;
  return captionedAncestor;
}

bool RecordingView::GetHostFramePosition(FramePoint* out) const {
  if (!hostFrame || !out) return false;
  *out = *hostFrame;
  return true;
}

bool RecordingView::ChooseColor(std::uint32_t* colour) {
  ++colorDialogs;
  // The start colour is kept before a choice overwrites it; without a choice the caller's colour
  // stays as it was.
  colorDialogStart = *colour;
  if (!colorChoice) return false;
  *colour = *colorChoice;
  return true;
}

bool RecordingView::RunSetupDialog(CVelMixer& mixer) {
  ++setupRuns;
  return onRunSetup ? onRunSetup(mixer) : false;
}

void RecordingView::RunRegisterDialog(CVelMixerUSB* link) {
  ++registerRuns;
  if (onRunRegisters) onRunRegisters(link);
}

}  // namespace palvo::test
