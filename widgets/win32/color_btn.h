// CColorBtn: a push button that paints itself as a coloured swatch with its
// caption centred on it. The panel's input and PGM buttons and the setup
// dialog's colour buttons are CColorBtns attached to the templates' buttons.
#pragma once

#include <windows.h>

class CColorBtn {
 public:
  CColorBtn();
  ~CColorBtn();
  CColorBtn(const CColorBtn&) = delete;
  CColorBtn& operator=(const CColorBtn&) = delete;

  // Attaches to an existing button control: gives it the owner-draw style
  // (BS_OWNERDRAW) and the system button colours. False for no window.
  bool Attach(HWND button);
  void Detach();
  HWND GetSafeHwnd() const { return hwnd; }

  // Store the colour and, when the window exists, repaint the whole button
  // without erasing.
  void SetTextColor(COLORREF colour);
  void SetFaceColor(COLORREF colour);
  COLORREF GetTextColor() const { return textColor; }
  COLORREF GetFaceColor() const { return faceColor; }

  // The owner-draw callback (the parent's WM_DRAWITEM for this button):
  // fills the item with the face colour, draws a sunken edge when selected
  // and a raised one otherwise, the caption centred on one line in the text
  // colour, and with the focus a focus rectangle 3 pixels inside.
  void DrawItem(const DRAWITEMSTRUCT& item);

 private:
  HWND hwnd = nullptr;
  COLORREF textColor;
  COLORREF faceColor;
};
