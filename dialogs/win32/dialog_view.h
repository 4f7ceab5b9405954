// The dialog view (dialogs/dialog_view.h) over a real dialog window: every
// call becomes the control message of the control's window class, texts go
// through the wide API as UTF-16.
//
// The view belongs to the window it was made for: whoever creates the window
// creates the view in the dialog's initialisation and deletes it after the
// window is gone (WM_NCDESTROY), and calls Forget first. The bitmaps the view
// loads for buttons are deleted with the view. Swatch buttons are CColorBtns
// the window attached and owns; the view only reaches them by id.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dialogs/dialog_view.h"

class CColorBtn;

namespace palvo {

// UTF-8 <-> UTF-16. Invalid input converts with replacement characters.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

class Win32DialogView : public DialogView {
 public:
  // What PostRefresh posts: the panel's refresh message (WM_PANEL_REFRESH of
  // panel/win32/panel_window.h).
  static constexpr UINT kRefreshMessage = WM_APP + 100;

  explicit Win32DialogView(HWND dialog);
  ~Win32DialogView() override;
  Win32DialogView(const Win32DialogView&) = delete;
  Win32DialogView& operator=(const Win32DialogView&) = delete;

  // The swatch shown by control `id`; the caller keeps ownership and keeps
  // it alive as long as the view.
  void AddSwatch(int id, CColorBtn* button);
  // The window is going away: from now on every call does nothing.
  void Forget();
  HWND Window() const { return dialog.load(); }

  bool HasWindow() const override;
  void SetText(int id, const std::string& text) override;
  std::string GetText(int id) const override;
  void SetCheck(int id, bool checked) override;
  bool GetCheck(int id) const override;
  void Show(int id, bool shown) override;
  void Enable(int id, bool enabled) override;
  void ClearList(int id) override;
  void AddListItem(int id, const std::string& text, std::int32_t data = 0) override;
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
  bool IsPointerOver(int id) const override;
  bool IsCtrlDown() const override;
  bool HasCaption() const override;
  void SetTitle(const std::string& title) override;
  void InvalidateAll() override;
  void PostRefresh() override;
  void EndDialog(int result) override;
  bool CloseCaptionedAncestor() override;
  bool AlignWithCaptionedAncestor() override;
  bool GetHostFramePosition(FramePoint* out) const override;
  bool ChooseColor(std::uint32_t* colour) override;
  bool RunSetupDialog(CVelMixer& mixer) override;
  void RunRegisterDialog(CVelMixerUSB* link) override;

 private:
  HWND Control(int id) const;

  // Read from any thread by PostRefresh.
  std::atomic<HWND> dialog;
  std::map<int, CColorBtn*> swatches;
  std::vector<HBITMAP> bitmaps;
};

// The kind of a dialog control, from its window class.
enum class ControlKind { Other, Button, Edit, ListBox, ComboBox, Trackbar, UpDown };
ControlKind KindOf(HWND control);

}  // namespace palvo
