#include "widgets/win32/color_btn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kWidth = 60;
constexpr int kHeight = 24;
// Colours no system colour of the default scheme uses, so a pixel of one of
// them can only come from the button.
constexpr COLORREF kFace = RGB(20, 160, 60);
constexpr COLORREF kText = RGB(200, 10, 30);
constexpr COLORREF kDcBackground = RGB(1, 2, 250);

// A 32-bit DIB selected into a memory device context, cleared to white.
class Canvas {
 public:
  Canvas() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, kWidth, kHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkColor(dc, kDcBackground);
    SetBkMode(dc, OPAQUE);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }

  HDC dc;

 private:
  HBITMAP bitmap;
  HGDIOBJ old;
};

// A top-level window holding one push button; WM_DRAWITEM goes to `swatch`,
// and the button's own erase and paint messages are counted.
struct ButtonWindow {
  static inline CColorBtn* swatch = nullptr;
  static inline int drawItems = 0;
  static inline int erases = 0;
  static inline WNDPROC buttonProc = nullptr;

  static LRESULT CALLBACK ParentProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DRAWITEM && swatch != nullptr) {
      ++drawItems;
      swatch->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }
  static LRESULT CALLBACK CountingButtonProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ERASEBKGND) ++erases;
    return CallWindowProcW(buttonProc, w, msg, wp, lp);
  }

  ButtonWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PalvoSwatchTestParent";
    RegisterClassW(&wc);
    parent = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                             200, 120, nullptr, nullptr, wc.hInstance, nullptr);
    button = CreateWindowExW(0, L"BUTTON", L"In 1", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10,
                             10, kWidth, kHeight, parent, reinterpret_cast<HMENU>(313),
                             wc.hInstance, nullptr);
    buttonProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingButtonProc)));
    drawItems = erases = 0;
  }
  ~ButtonWindow() {
    swatch = nullptr;
    DestroyWindow(parent);
  }

  // Paints whatever is pending and clears the counters.
  void Settle() {
    UpdateWindow(parent);
    UpdateWindow(button);
    drawItems = erases = 0;
  }

  HWND parent = nullptr;
  HWND button = nullptr;
};

DRAWITEMSTRUCT Item(HDC dc, HWND window, UINT state) {
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = 313;
  item.itemAction = ODA_DRAWENTIRE;
  item.itemState = state;
  item.hwndItem = window;
  item.hDC = dc;
  item.rcItem = RECT{0, 0, kWidth, kHeight};
  return item;
}

// Every pixel of the rectangle [x0, x1) x [y0, y1) has the colour.
bool AllAre(const Canvas& c, int x0, int y0, int x1, int y1, COLORREF colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (c.At(x, y) != colour) return false;
  return true;
}

int CountNot(const Canvas& c, int x0, int y0, int x1, int y1, COLORREF colour) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (c.At(x, y) != colour) ++n;
  return n;
}

// A window whose text is the caption; DrawItem reads it from the item.
struct Caption {
  explicit Caption(const wchar_t* text) {
    window = CreateWindowExW(0, L"STATIC", text, 0, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  }
  ~Caption() { DestroyWindow(window); }
  HWND window;
};

TEST(ColorBtnDraw, EdgeFaceAndFocusFollowTheItemState) {
  struct Case {
    UINT state;
    int outerTopLeft, innerTopLeft, outerBottomRight, innerBottomRight;  // COLOR_* indexes
    bool focus;
  };
  const Case cases[] = {
      {0, COLOR_3DLIGHT, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW, false},
      {ODS_FOCUS, COLOR_3DLIGHT, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW, true},
      {ODS_SELECTED, COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_3DLIGHT, false},
      {ODS_SELECTED | ODS_FOCUS, COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT,
       COLOR_3DLIGHT, true},
  };
  Caption empty(L"");
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "item state " << k.state);
    Canvas canvas;
    CColorBtn swatch;
    swatch.SetFaceColor(kFace);
    swatch.SetTextColor(kText);
    swatch.DrawItem(Item(canvas.dc, empty.window, k.state));

    const int midX = kWidth / 2, midY = kHeight / 2;
    // The two-pixel edge on all four sides.
    EXPECT_EQ(canvas.At(0, midY), GetSysColor(k.outerTopLeft));
    EXPECT_EQ(canvas.At(midX, 0), GetSysColor(k.outerTopLeft));
    EXPECT_EQ(canvas.At(1, midY), GetSysColor(k.innerTopLeft));
    EXPECT_EQ(canvas.At(midX, 1), GetSysColor(k.innerTopLeft));
    EXPECT_EQ(canvas.At(kWidth - 1, midY), GetSysColor(k.outerBottomRight));
    EXPECT_EQ(canvas.At(midX, kHeight - 1), GetSysColor(k.outerBottomRight));
    EXPECT_EQ(canvas.At(kWidth - 2, midY), GetSysColor(k.innerBottomRight));
    EXPECT_EQ(canvas.At(midX, kHeight - 2), GetSysColor(k.innerBottomRight));

    // Inside the edge only face pixels, except the focus rectangle exactly
    // 3 pixels in: its dotted lines are rows 3 and h-4, columns 3 and w-4.
    EXPECT_TRUE(AllAre(canvas, 2, 2, kWidth - 2, 3, kFace));
    EXPECT_TRUE(AllAre(canvas, 2, kHeight - 3, kWidth - 2, kHeight - 2, kFace));
    EXPECT_TRUE(AllAre(canvas, 2, 2, 3, kHeight - 2, kFace));
    EXPECT_TRUE(AllAre(canvas, kWidth - 3, 2, kWidth - 2, kHeight - 2, kFace));
    EXPECT_TRUE(AllAre(canvas, 4, 4, kWidth - 4, kHeight - 4, kFace));
    const int lines[4] = {CountNot(canvas, 3, 3, kWidth - 3, 4, kFace),
                          CountNot(canvas, 3, kHeight - 4, kWidth - 3, kHeight - 3, kFace),
                          CountNot(canvas, 3, 3, 4, kHeight - 3, kFace),
                          CountNot(canvas, kWidth - 4, 3, kWidth - 3, kHeight - 3, kFace)};
    for (int n : lines) {
      if (k.focus) {
        EXPECT_GT(n, 3) << "a dotted focus line";
      } else {
        EXPECT_EQ(n, 0);
      }
    }
  }
}

TEST(ColorBtnDraw, CaptionIsCentredInTheTextColourOnATransparentBackground) {
  Canvas canvas;
  CColorBtn swatch;
  swatch.SetFaceColor(kFace);
  swatch.SetTextColor(kText);
  Caption caption(L"In 1");
  swatch.DrawItem(Item(canvas.dc, caption.window, 0));

  // Text pixels are the text colour or a blend of it with the face; none is
  // the device context's background colour, which an opaque mode would paint.
  int left = kWidth, right = -1, top = kHeight, bottom = -1, textPixels = 0;
  for (int y = 2; y < kHeight - 2; ++y) {
    for (int x = 2; x < kWidth - 2; ++x) {
      COLORREF p = canvas.At(x, y);
      ASSERT_NE(p, kDcBackground) << x << "," << y;
      if (p == kFace) continue;
      if (p == kText) ++textPixels;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  ASSERT_GT(textPixels, 5);
  // Centred on both axes within the rounding of the glyph boxes.
  EXPECT_LE(std::abs((left + right) - (kWidth - 1)), 3) << left << ".." << right;
  EXPECT_LE(std::abs((top + bottom) - (kHeight - 1)), 4) << top << ".." << bottom;
}

// The panel gives a swatch without an input the system's button colours by
// index (top bit set), as OLE colours do; they paint as the system colours.
TEST(ColorBtnDraw, ColoursNamingASystemColourPaintInThatColour) {
  Canvas canvas;
  CColorBtn swatch;
  swatch.SetFaceColor(0x80000000u | COLOR_HIGHLIGHT);
  swatch.SetTextColor(0x80000000u | COLOR_HIGHLIGHTTEXT);
  Caption caption(L"OFF");
  swatch.DrawItem(Item(canvas.dc, caption.window, 0));
  const COLORREF face = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF text = GetSysColor(COLOR_HIGHLIGHTTEXT);
  ASSERT_NE(face, text);
  EXPECT_EQ(canvas.At(3, 3), face);
  EXPECT_GT(kWidth * kHeight - CountNot(canvas, 0, 0, kWidth, kHeight, text), 5);
  EXPECT_EQ(swatch.GetFaceColor(), 0x80000000u | COLOR_HIGHLIGHT);
}

TEST(ColorBtnAttach, RefusesNoWindowAndMakesAPushButtonOwnerDrawnInSystemColours) {
  CColorBtn swatch;
  EXPECT_FALSE(swatch.Attach(nullptr));
  EXPECT_EQ(swatch.GetSafeHwnd(), nullptr);

  ButtonWindow window;
  HWND gone = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD, 0, 0, 5, 5, window.parent, nullptr,
                              nullptr, nullptr);
  DestroyWindow(gone);
  EXPECT_FALSE(swatch.Attach(gone));

  swatch.SetFaceColor(kFace);
  swatch.SetTextColor(kText);
  ASSERT_TRUE(swatch.Attach(window.button));
  EXPECT_EQ(swatch.GetSafeHwnd(), window.button);
  LONG_PTR style = GetWindowLongPtrW(window.button, GWL_STYLE);
  EXPECT_EQ(style & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_EQ(swatch.GetFaceColor(), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(swatch.GetTextColor(), GetSysColor(COLOR_BTNTEXT));

  // From now on the button asks its parent to draw it.
  ButtonWindow::swatch = &swatch;
  window.drawItems = 0;
  InvalidateRect(window.button, nullptr, FALSE);
  UpdateWindow(window.button);
  EXPECT_GE(window.drawItems, 1);
}

TEST(ColorBtnColours, SettingAColourRepaintsTheWholeButtonWithoutErasing) {
  struct Case {
    const char* name;
    void (CColorBtn::*set)(COLORREF);
    COLORREF (CColorBtn::*get)() const;
  };
  const Case cases[] = {
      {"face", &CColorBtn::SetFaceColor, &CColorBtn::GetFaceColor},
      {"text", &CColorBtn::SetTextColor, &CColorBtn::GetTextColor},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ButtonWindow window;
    CColorBtn swatch;
    ASSERT_TRUE(swatch.Attach(window.button));
    ButtonWindow::swatch = &swatch;
    window.Settle();
    RECT pending{};
    ASSERT_FALSE(GetUpdateRect(window.button, &pending, FALSE));

    (swatch.*k.set)(RGB(1, 2, 3));
    EXPECT_EQ((swatch.*k.get)(), RGB(1, 2, 3));
    RECT client{};
    GetClientRect(window.button, &client);
    ASSERT_TRUE(GetUpdateRect(window.button, &pending, FALSE));
    EXPECT_TRUE(EqualRect(&pending, &client));
    UpdateWindow(window.button);
    EXPECT_EQ(window.erases, 0);
    EXPECT_GE(window.drawItems, 1);

    // The counter does see an erasing repaint.
    window.Settle();
    InvalidateRect(window.button, nullptr, TRUE);
    UpdateWindow(window.button);
    EXPECT_EQ(window.erases, 1);

    // Detached, the colour is only stored.
    swatch.Detach();
    window.Settle();
    (swatch.*k.set)(RGB(4, 5, 6));
    EXPECT_EQ((swatch.*k.get)(), RGB(4, 5, 6));
    EXPECT_FALSE(GetUpdateRect(window.button, &pending, FALSE));
  }
}

TEST(ColorBtnColours, DefaultsAreTheSystemButtonColours) {
  CColorBtn swatch;
  EXPECT_EQ(swatch.GetFaceColor(), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(swatch.GetTextColor(), GetSysColor(COLOR_BTNTEXT));
}

}  // namespace
