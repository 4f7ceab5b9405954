#include "color_btn.h"

#include <string>

namespace {

// A colour with the top bit set names a system colour by its index in the
// low byte (the form OLE colours use, and the panel's "no input" swatch):
// it is painted in the system's current colour of that index. A COLORREF
// proper never has that bit.
COLORREF Resolve(COLORREF colour) {
  return (colour & 0x80000000u) != 0 ? GetSysColor(static_cast<int>(colour & 0xFFu)) : colour;
}

}  // namespace

CColorBtn::CColorBtn()
    : textColor(GetSysColor(COLOR_BTNTEXT)), faceColor(GetSysColor(COLOR_BTNFACE)) {}

CColorBtn::~CColorBtn() = default;

bool CColorBtn::Attach(HWND button) {
  if (button == nullptr || !IsWindow(button)) return false;
  hwnd = button;
  // Owner drawing is a button type: a push button (type 0) becomes an
  // owner-drawn one (type 0xB). The button reads its type at every paint.
  SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) | BS_OWNERDRAW);
  InvalidateRect(hwnd, nullptr, TRUE);
  faceColor = GetSysColor(COLOR_BTNFACE);
  textColor = GetSysColor(COLOR_BTNTEXT);
  return true;
}

void CColorBtn::Detach() { hwnd = nullptr; }

void CColorBtn::SetTextColor(COLORREF colour) {
  textColor = colour;
  if (hwnd != nullptr && IsWindow(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
}

void CColorBtn::SetFaceColor(COLORREF colour) {
  faceColor = colour;
  if (hwnd != nullptr && IsWindow(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
}

void CColorBtn::DrawItem(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT r = item.rcItem;

  HBRUSH face = CreateSolidBrush(Resolve(faceColor));
  FillRect(dc, &r, face);
  DeleteObject(face);

  DrawEdge(dc, &r, (item.itemState & ODS_SELECTED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);

  // The caption is the window's text; an item without a window has none.
  HWND window = item.hwndItem;
  int length = window != nullptr ? GetWindowTextLengthW(window) : 0;
  if (length > 0) {
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(window, text.data(), length + 1);
    COLORREF oldText = ::SetTextColor(dc, Resolve(textColor));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), got, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SetBkMode(dc, oldMode);
    ::SetTextColor(dc, oldText);
  }

  if (item.itemState & ODS_FOCUS) {
    InflateRect(&r, -3, -3);
    DrawFocusRect(dc, &r);
  }
}
