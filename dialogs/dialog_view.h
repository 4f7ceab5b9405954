// What the presenters of the operator panel, the setup dialog and the
// register dialog see of their window: a dialog whose controls are reached
// by their ids. The Win32 view (dialogs/win32) is one implementation; the
// tests' recording view another.
//
// Every call is made on the thread that owns the window, except that
// PostRefresh may be called from any thread. A call naming a control the
// dialog lacks does nothing and reads back empty, unchecked, 0 or -1.
// Calls that change a control do not feed notifications back into the
// presenter, except that SetText on an edit box reports a text change
// (Notify::TextChanged) the way the edit control itself does.
#pragma once

#include <cstdint>
#include <string>

class CVelMixer;
class CVelMixerUSB;

namespace palvo {

struct FramePoint;

// The notifications the presenters act on, whatever the control's kind:
// a button clicked, a list's or combo box's selection changed, a control
// lost the keyboard focus, an edit box's text changed.
enum class Notify { Clicked, SelectionChanged, FocusLost, TextChanged };

// Trackbar scroll codes, with the values Windows gives them (TB_LINEUP ..
// TB_ENDTRACK).
enum class ScrollCode : int {
  LineUp = 0,
  LineDown = 1,
  PageUp = 2,
  PageDown = 3,
  ThumbPosition = 4,
  ThumbTrack = 5,
  Top = 6,
  Bottom = 7,
  EndTrack = 8,
};

// Colours are 0x00BBGGRR, as Windows stores them.
class DialogView {
 public:
  virtual ~DialogView() = default;

  // Whether the dialog's window exists.
  virtual bool HasWindow() const = 0;

  // Control texts. Texts are UTF-8 here; the view converts.
  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string GetText(int id) const = 0;
  // Check boxes.
  virtual void SetCheck(int id, bool checked) = 0;
  virtual bool GetCheck(int id) const = 0;
  virtual void Show(int id, bool shown) = 0;
  virtual void Enable(int id, bool enabled) = 0;

  // List boxes, drop-down lists and combo boxes. SelectListItem with an index
  // outside the entries clears the selection and returns false, as the
  // controls do. GetListSelection gives -1 for none.
  virtual void ClearList(int id) = 0;
  virtual void AddListItem(int id, const std::string& text, std::int32_t data = 0) = 0;
  virtual bool SelectListItem(int id, int index) = 0;
  virtual int GetListSelection(int id) const = 0;
  virtual int GetListCount(int id) const = 0;
  virtual std::int32_t GetListItemData(int id, int index) const = 0;

  // Trackbars and up-down controls, both redrawn. A trackbar keeps its
  // position inside its range, as the control does.
  virtual void SetRange(int id, int low, int high) = 0;
  virtual void SetPosition(int id, int position) = 0;
  virtual int GetPosition(int id) const = 0;

  // Colour swatch buttons and bitmap buttons.
  virtual void SetSwatchColors(int id, std::uint32_t face, std::uint32_t text) = 0;
  // The button's pushed look (BM_SETSTATE).
  virtual void SetPushed(int id, bool pushed) = 0;
  virtual void SetButtonBitmap(int id, int bitmapResource) = 0;

  virtual void SetFocus(int id) = 0;
  // Whether the window under the mouse cursor, at its current screen
  // position, is control `id`.
  virtual bool IsPointerOver(int id) const = 0;
  // Whether a Ctrl key is held down at this moment.
  virtual bool IsCtrlDown() const = 0;

  // The dialog window itself: whether its style has either bit of
  // WS_CAPTION, its title, a whole repaint with erasing.
  virtual bool HasCaption() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void InvalidateAll() = 0;
  // Posts the panel's refresh message (WM_PANEL_REFRESH, wParam 1, lParam
  // the calling thread's id) to the window. Any thread.
  virtual void PostRefresh() = 0;
  // Ends a modal dialog with `result` (1 OK, 2 Cancel).
  virtual void EndDialog(int result) = 0;
  // Posts WM_CLOSE to the first window, from the dialog up through its
  // parents, whose style has a bit of WS_CAPTION; false when there is none.
  virtual bool CloseCaptionedAncestor() = 0;
  // Moves the dialog, keeping its size, to the top-left corner of the first
  // window with a caption from its parent upward; false when there is none.
  virtual bool AlignWithCaptionedAncestor() = 0;
  // The top-left corner of the window three levels up (the host window
  // around a hosted panel), in the client coordinates of that window's
  // parent; false when one of these windows does not exist.
  virtual bool GetHostFramePosition(FramePoint* out) const = 0;

  // The colour dialog, fully open, any colour, starting at *colour; true
  // with the choice in *colour on OK, false (unchanged) on Cancel.
  virtual bool ChooseColor(std::uint32_t* colour) = 0;
  // Runs the setup dialog modally over this window; true when it ended with
  // OK.
  virtual bool RunSetupDialog(CVelMixer& mixer) = 0;
  // Runs the register dialog modally over this window.
  virtual void RunRegisterDialog(CVelMixerUSB* link) = 0;
};

}  // namespace palvo
