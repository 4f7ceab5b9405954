// The panel's window for the soak on systems without the Windows views: each
// control's state in memory, created when first named. Refreshes posted from
// the watchers wait until the host's thread serves them (TakeRefreshes), as
// the window's message would. Modal dialogs answer Cancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/dialog_view.h"

namespace palvo::soak {

// Setters write through controls[id], which makes an entry on first use, and getters go through
// Find, which makes none, so what the dialog code sets is what it later reads back. Calls about
// appearance, focus, title and position store nothing, and the queries beside them answer false.
// PostRefresh and TakeRefreshes share only an atomic counter; the control map has no lock, so all
// other access belongs on one thread.
class MemoryView : public DialogView {
 public:
  // Only HasWindow reads this; setting it to false leaves the stored control states as they are.
  bool window = true;

  // Whether a refresh was posted since the last call.
  bool TakeRefreshes() { return refreshes.exchange(0) > 0; }

  bool HasWindow() const override { return window; }
  void SetText(int id, const std::string& text) override { controls[id].text = text; }
  std::string GetText(int id) const override { return Find(id).text; }
  void SetCheck(int id, bool checked) override { controls[id].checked = checked; }
  bool GetCheck(int id) const override { return Find(id).checked; }
  void Show(int, bool) override {}
  void Enable(int, bool) override {}
  // The selection goes with the items, since its index would otherwise outlive them; text, check
  // mark and range stay.
  void ClearList(int id) override {
    controls[id].items.clear();
    controls[id].selection = -1;
  }
  void AddListItem(int id, const std::string& text, std::int32_t data) override {
    controls[id].items.emplace_back(text, data);
  }
  // An index outside the list clears the selection as well as returning false: with 3 items, 3 or
  // -1 leaves it at -1.
  bool SelectListItem(int id, int index) override {
    Control& c = controls[id];
    const bool inside = index >= 0 && index < static_cast<int>(c.items.size());
    c.selection = inside ? index : -1;
    return inside;
  }
  int GetListSelection(int id) const override { return Find(id).selection; }
  int GetListCount(int id) const override { return static_cast<int>(Find(id).items.size()); }
  // The bounds check lets a caller pass GetListSelection's -1 straight in and get 0.
  std::int32_t GetListItemData(int id, int index) const override {
    const Control& c = Find(id);
    return index >= 0 && index < static_cast<int>(c.items.size()) ? c.items[index].second : 0;
  }
  void SetRange(int id, int low, int high) override {
    controls[id].low = low;
    controls[id].high = high;
  }
  // Clamps to the range set at the time of the call, so SetRange comes first: 150 under the
  // default 0 to 100 is stored as 100.
  void SetPosition(int id, int position) override {
    Control& c = controls[id];
    c.position = position < c.low ? c.low : position > c.high ? c.high : position;
  }
  int GetPosition(int id) const override { return Find(id).position; }
  void SetSwatchColors(int, std::uint32_t, std::uint32_t) override {}
  void SetPushed(int, bool) override {}
  void SetButtonBitmap(int, int) override {}
  void SetFocus(int) override {}
  bool IsPointerOver(int) const override { return false; }
  bool IsCtrlDown() const override { return false; }
  bool HasCaption() const override { return false; }
  void SetTitle(const std::string&) override {}
  void InvalidateAll() override {}
  // Several posts before one TakeRefreshes merge into a single true, because the exchange resets
  // the count.
  void PostRefresh() override { ++refreshes; }
  void EndDialog(int) override {}
  bool CloseCaptionedAncestor() override { return false; }
  bool AlignWithCaptionedAncestor() override { return false; }
  bool GetHostFramePosition(FramePoint*) const override { return false; }
  bool ChooseColor(std::uint32_t*) override { return false; }
  bool RunSetupDialog(CVelMixer&) override { return false; }
  void RunRegisterDialog(CVelMixerUSB*) override {}

 private:
  struct Control {
    std::string text;
    bool checked = false;
    std::vector<std::pair<std::string, std::int32_t>> items;
    int selection = -1;
    int low = 0;
    int high = 100;
    int position = 0;
  };
  // An id never set reads as a default control: empty text, unchecked, no selection, position 0.
  const Control& Find(int id) const {
    static const Control none;
    auto it = controls.find(id);
    return it != controls.end() ? it->second : none;
  }

  std::map<int, Control> controls;
  std::atomic<int> refreshes{0};
};

}  // namespace palvo::soak
