// A dialog view that keeps every control's state in memory, for tests of the
// panel's and the dialogs' presenters. Controls come into being when first
// named. It behaves like the Win32 controls where the presenters rely on it:
// a list's selection outside its entries is cleared, a trackbar keeps its
// position inside its range, moving the focus reports the loss of focus of
// the control that had it, and setting an edit box's text reports a text
// change (through the hooks a test wires to the presenter).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/dialog_view.h"
#include "model/mixer.h"

namespace palvo::test {

struct RecordedControl {
  std::string text;
  bool checked = false;
  bool shown = true;
  bool enabled = true;
  std::vector<std::pair<std::string, std::int32_t>> items;
  int selection = -1;
  int low = 0;
  int high = 100;
  int position = 0;
  std::optional<std::uint32_t> face;
  std::optional<std::uint32_t> textColor;
  bool pushed = false;
  int bitmap = 0;
  // Calls that changed this control.
  int changes = 0;
  std::vector<std::string> ItemTexts() const;
};

class RecordingView : public DialogView {
 public:
  // --- what the test sets up ---
  bool window = true;
  bool caption = false;
  bool ctrlDown = false;
  int pointerOver = 0;
  // Edit boxes: SetText on these ids calls onTextChanged.
  std::set<int> editIds;
  std::function<void(int id)> onTextChanged;
  // Called with the id that had the focus when SetFocus moves it.
  std::function<void(int id)> onFocusLost;
  // The colour dialog's answer: a colour for OK, none for Cancel.
  std::optional<std::uint32_t> colorChoice;
  std::function<bool(CVelMixer&)> onRunSetup;
  std::function<void(CVelMixerUSB*)> onRunRegisters;
  bool captionedAncestor = false;
  std::optional<FramePoint> hostFrame;

  // --- what the presenter did ---
  std::map<int, RecordedControl> controls;
  int focus = 0;
  std::string title;
  int invalidations = 0;
  std::atomic<int> refreshPosts{0};
  std::atomic<int> mutations{0};
  std::thread::id lastPostThread;
  std::optional<int> endResult;
  int closePosts = 0;
  int alignCalls = 0;
  int colorDialogs = 0;
  std::optional<std::uint32_t> colorDialogStart;
  int setupRuns = 0;
  int registerRuns = 0;

  RecordedControl& At(int id) { return controls[id]; }
  // Whether the control is shown and enabled.
  bool Live(int id) { return At(id).shown && At(id).enabled; }
  // What the operator does: types into an edit box (reporting the text
  // change like the control), or moves the focus.
  void Type(int id, const std::string& text);

  // DialogView
  bool HasWindow() const override { return window; }
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) const override;
  void SetCheck(int id, bool checked) override;
  bool GetCheck(int id) const override;
  void Show(int id, bool shown) override;
  void Enable(int id, bool enabled) override;
  void ClearList(int id) override;
  void AddListItem(int id, const std::string& text, std::int32_t data) override;
  bool SelectListItem(int id, int index) override;
  int GetListSelection(int id) const override;
  int GetListCount(int id) const override;
  std::int32_t GetListItemData(int id, int index) const override;
  void SetRange(int id, int low, int high) override;
  void SetPosition(int id, int position) override;
  int GetPosition(int id) const override;
  void SetSwatchColors(int id, std::uint32_t face, std::uint32_t text) override;
  void SetPushed(int id, bool pushed) override;
  void SetButtonBitmap(int id, int bitmapResource) override;
  void SetFocus(int id) override;
  bool IsPointerOver(int id) const override { return window && pointerOver == id; }
  bool IsCtrlDown() const override { return ctrlDown; }
  bool HasCaption() const override { return caption; }
  void SetTitle(const std::string& text) override;
  void InvalidateAll() override { ++invalidations; }
  void PostRefresh() override;
  void EndDialog(int result) override { endResult = result; }
  bool CloseCaptionedAncestor() override;
  bool AlignWithCaptionedAncestor() override;
  bool GetHostFramePosition(FramePoint* out) const override;
  bool ChooseColor(std::uint32_t* colour) override;
  bool RunSetupDialog(CVelMixer& mixer) override;
  void RunRegisterDialog(CVelMixerUSB* link) override;

 private:
  RecordedControl& Change(int id);
  const RecordedControl* Find(int id) const;
};

}  // namespace palvo::test
