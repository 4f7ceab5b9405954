#include "dialogs/win32/dialog_view.h"

#include <commctrl.h>
#include <commdlg.h>

#include <array>

#include "dialogs/win32/dialog_windows.h"
#include "model/mixer.h"
#include "widgets/win32/color_btn.h"

namespace palvo {

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

ControlKind KindOf(HWND control) {
  if (!control) return ControlKind::Other;
  wchar_t name[64] = {};
  if (GetClassNameW(control, name, 64) <= 0) return ControlKind::Other;
  struct Entry {
    const wchar_t* name;
    ControlKind kind;
  };
  static const Entry kinds[] = {
      {WC_BUTTONW, ControlKind::Button},       {WC_EDITW, ControlKind::Edit},
      {WC_LISTBOXW, ControlKind::ListBox},     {WC_COMBOBOXW, ControlKind::ComboBox},
      {TRACKBAR_CLASSW, ControlKind::Trackbar}, {UPDOWN_CLASSW, ControlKind::UpDown},
  };
  for (const Entry& e : kinds)
    if (lstrcmpiW(name, e.name) == 0) return e.kind;
  return ControlKind::Other;
}

namespace {

std::wstring WindowText(HWND window) {
  if (!window) return {};
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

bool HasCaptionBit(HWND window) {
  return (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) != 0;
}

// The list messages of the control's class: list box or combo box.
struct ListMessages {
  UINT reset, add, setData, getData, setSel, getSel, count;
  LRESULT error;
};
const ListMessages* ListMessagesOf(HWND control) {
  static const ListMessages listBox{LB_RESETCONTENT, LB_ADDSTRING,  LB_SETITEMDATA, LB_GETITEMDATA,
                                    LB_SETCURSEL,    LB_GETCURSEL,  LB_GETCOUNT,    LB_ERR};
  static const ListMessages comboBox{CB_RESETCONTENT, CB_ADDSTRING, CB_SETITEMDATA, CB_GETITEMDATA,
                                     CB_SETCURSEL,    CB_GETCURSEL, CB_GETCOUNT,    CB_ERR};
  switch (KindOf(control)) {
    case ControlKind::ListBox: return &listBox;
    case ControlKind::ComboBox: return &comboBox;
    default: return nullptr;
  }
}

// The colour dialog's custom colours, kept for the whole program as the
// operator left them.
std::array<COLORREF, 16>& CustomColours() {
  static std::array<COLORREF, 16> colours = [] {
    std::array<COLORREF, 16> c;
    c.fill(RGB(255, 255, 255));
    return c;
  }();
  return colours;
}

}  // namespace

Win32DialogView::Win32DialogView(HWND window) : dialog(window) {}

Win32DialogView::~Win32DialogView() {
  for (HBITMAP b : bitmaps) DeleteObject(b);
}

void Win32DialogView::AddSwatch(int id, CColorBtn* button) { swatches[id] = button; }

void Win32DialogView::Forget() { dialog.store(nullptr); }

HWND Win32DialogView::Control(int id) const {
  HWND window = dialog.load();
  return window ? GetDlgItem(window, id) : nullptr;
}

bool Win32DialogView::HasWindow() const {
  HWND window = dialog.load();
  return window && IsWindow(window);
}

void Win32DialogView::SetText(int id, const std::string& text) {
  if (HWND c = Control(id)) SetWindowTextW(c, WideFromUtf8(text).c_str());
}

std::string Win32DialogView::GetText(int id) const { return Utf8FromWide(WindowText(Control(id))); }

void Win32DialogView::SetCheck(int id, bool checked) {
  if (HWND c = Control(id)) SendMessageW(c, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32DialogView::GetCheck(int id) const {
  HWND c = Control(id);
  return c && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32DialogView::Show(int id, bool shown) {
  if (HWND c = Control(id)) ShowWindow(c, shown ? SW_SHOW : SW_HIDE);
}

void Win32DialogView::Enable(int id, bool enabled) {
  if (HWND c = Control(id)) EnableWindow(c, enabled ? TRUE : FALSE);
}

void Win32DialogView::ClearList(int id) {
  HWND c = Control(id);
  if (const ListMessages* m = ListMessagesOf(c)) SendMessageW(c, m->reset, 0, 0);
}

void Win32DialogView::AddListItem(int id, const std::string& text, std::int32_t data) {
  HWND c = Control(id);
  const ListMessages* m = ListMessagesOf(c);
  if (!m) return;
  const std::wstring wide = WideFromUtf8(text);
  const LRESULT index = SendMessageW(c, m->add, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  if (index < 0) return;
  SendMessageW(c, m->setData, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
}

bool Win32DialogView::SelectListItem(int id, int index) {
  HWND c = Control(id);
  const ListMessages* m = ListMessagesOf(c);
  if (!m) return false;
  const LRESULT count = SendMessageW(c, m->count, 0, 0);
  if (index < 0 || index >= count) {
    // -1 clears the selection in both kinds of list.
    SendMessageW(c, m->setSel, static_cast<WPARAM>(-1), 0);
    return false;
  }
  return SendMessageW(c, m->setSel, static_cast<WPARAM>(index), 0) != m->error;
}

int Win32DialogView::GetListSelection(int id) const {
  HWND c = Control(id);
  const ListMessages* m = ListMessagesOf(c);
  if (!m) return -1;
  const LRESULT sel = SendMessageW(c, m->getSel, 0, 0);
  return sel < 0 ? -1 : static_cast<int>(sel);
}

int Win32DialogView::GetListCount(int id) const {
  HWND c = Control(id);
  const ListMessages* m = ListMessagesOf(c);
  if (!m) return 0;
  const LRESULT n = SendMessageW(c, m->count, 0, 0);
  return n < 0 ? 0 : static_cast<int>(n);
}

std::int32_t Win32DialogView::GetListItemData(int id, int index) const {
  HWND c = Control(id);
  const ListMessages* m = ListMessagesOf(c);
  if (!m || index < 0 || index >= GetListCount(id)) return -1;
  return static_cast<std::int32_t>(SendMessageW(c, m->getData, static_cast<WPARAM>(index), 0));
}

void Win32DialogView::SetRange(int id, int low, int high) {
  HWND c = Control(id);
  switch (KindOf(c)) {
    case ControlKind::Trackbar:
      SendMessageW(c, TBM_SETRANGEMIN, TRUE, low);
      SendMessageW(c, TBM_SETRANGEMAX, TRUE, high);
      break;
    case ControlKind::UpDown:
      SendMessageW(c, UDM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
      break;
    default: break;
  }
}

void Win32DialogView::SetPosition(int id, int position) {
  HWND c = Control(id);
  switch (KindOf(c)) {
    case ControlKind::Trackbar: SendMessageW(c, TBM_SETPOS, TRUE, position); break;
    case ControlKind::UpDown: SendMessageW(c, UDM_SETPOS32, 0, position); break;
    default: break;
  }
}

int Win32DialogView::GetPosition(int id) const {
  HWND c = Control(id);
  switch (KindOf(c)) {
    case ControlKind::Trackbar: return static_cast<int>(SendMessageW(c, TBM_GETPOS, 0, 0));
    case ControlKind::UpDown: {
      BOOL failed = FALSE;
      const LRESULT pos = SendMessageW(c, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&failed));
      return static_cast<int>(pos);
    }
    default: return 0;
  }
}

void Win32DialogView::SetSwatchColors(int id, std::uint32_t face, std::uint32_t text) {
  auto it = swatches.find(id);
  if (it == swatches.end() || !it->second || !Control(id)) return;
  // Colours that name a system colour go as they are: the button paints the
  // system's colour of the moment.
  it->second->SetFaceColor(face);
  it->second->SetTextColor(text);
}

void Win32DialogView::SetPushed(int id, bool pushed) {
  if (HWND c = Control(id)) SendMessageW(c, BM_SETSTATE, pushed ? TRUE : FALSE, 0);
}

void Win32DialogView::SetButtonBitmap(int id, int bitmapResource) {
  HWND c = Control(id);
  if (!c) return;
  HBITMAP bitmap = LoadBitmapW(ResourceModule(), MAKEINTRESOURCEW(bitmapResource));
  if (!bitmap) return;
  bitmaps.push_back(bitmap);
  SendMessageW(c, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

void Win32DialogView::SetFocus(int id) {
  if (HWND c = Control(id)) ::SetFocus(c);
}

bool Win32DialogView::IsPointerOver(int id) const {
  HWND c = Control(id);
  POINT p{};
  if (!c || !GetCursorPos(&p)) return false;
  return WindowFromPoint(p) == c;
}

bool Win32DialogView::IsCtrlDown() const { return GetKeyState(VK_CONTROL) < 0; }

bool Win32DialogView::HasCaption() const {
  HWND window = dialog.load();
  return window && HasCaptionBit(window);
}

void Win32DialogView::SetTitle(const std::string& title) {
  if (HWND window = dialog.load()) SetWindowTextW(window, WideFromUtf8(title).c_str());
}

void Win32DialogView::InvalidateAll() {
  if (HWND window = dialog.load()) InvalidateRect(window, nullptr, TRUE);
}

void Win32DialogView::PostRefresh() {
  if (HWND window = dialog.load())
    PostMessageW(window, kRefreshMessage, 1, static_cast<LPARAM>(GetCurrentThreadId()));
}

void Win32DialogView::EndDialog(int result) {
  if (HWND window = dialog.load()) ::EndDialog(window, result);
}

bool Win32DialogView::CloseCaptionedAncestor() {
  for (HWND w = dialog.load(); w; w = GetParent(w)) {
    if (HasCaptionBit(w)) return PostMessageW(w, WM_CLOSE, 0, 0) != FALSE;
  }
  return false;
}

bool Win32DialogView::AlignWithCaptionedAncestor() {
  HWND window = dialog.load();
  if (!window) return false;
  for (HWND w = GetParent(window); w; w = GetParent(w)) {
    if (!HasCaptionBit(w)) continue;
    RECT r{};
    if (!GetWindowRect(w, &r)) return false;
    POINT corner{r.left, r.top};
    // A child dialog is placed in its parent's client coordinates.
    if (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) MapWindowPoints(nullptr, GetParent(window), &corner, 1);
    return SetWindowPos(window, nullptr, corner.x, corner.y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
  }
  return false;
}

bool Win32DialogView::GetHostFramePosition(FramePoint* out) const {
  HWND w = dialog.load();
  for (int level = 0; level < 3 && w; ++level) w = GetParent(w);
  if (!w || !out) return false;
  // The position is kept in the client area of the host window's own parent
  // (the host's frame), where the host window is created next time; without
  // that parent there is nothing to keep it for.
  HWND parent = GetParent(w);
  if (!parent) return false;
  RECT r{};
  if (!GetWindowRect(w, &r)) return false;
  POINT corner{r.left, r.top};
  if (!ScreenToClient(parent, &corner)) return false;
  out->x = corner.x;
  out->y = corner.y;
  return true;
}

bool Win32DialogView::ChooseColor(std::uint32_t* colour) {
  if (!colour) return false;
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = dialog.load();
  cc.rgbResult = *colour;
  cc.lpCustColors = CustomColours().data();
  cc.Flags = CC_FULLOPEN | CC_ANYCOLOR | CC_RGBINIT;
  if (!ChooseColorW(&cc)) return false;
  *colour = cc.rgbResult;
  return true;
}

bool Win32DialogView::RunSetupDialog(CVelMixer& mixer) {
  return RunSetupDialogModal(dialog.load(), mixer) == IDOK;
}

void Win32DialogView::RunRegisterDialog(CVelMixerUSB* link) { RunRegisterDialogModal(dialog.load(), link); }

}  // namespace palvo
