#include "panel/win32/panel_window.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "dialogs/win32/dialog_notify.h"
#include "dialogs/win32/dialog_view.h"
#include "dialogs/win32/dialog_windows.h"
#include "panel/operator_panel.h"
#include "widgets/win32/color_btn.h"

namespace palvo {

// The view posts the panel's refresh message without seeing this header.
static_assert(Win32DialogView::kRefreshMessage == WM_PANEL_REFRESH);

namespace {

constexpr int kPanelTemplate = 203;
// The input buttons of layers 1..4 and the PGM button of each output.
constexpr std::array<int, 10> kSwatchIds = {313, 314, 315, 316, 305, 413, 414, 415, 416, 405};
// The window property that marks a panel window and leads to its parts.
constexpr const wchar_t* kPanelProperty = L"Palvo.OperatorPanel";


// What the creator hands to the dialog's initialisation.
struct PanelStart {
  CVelMixer* root = nullptr;
  const BravikApplication* host = nullptr;
  bool modal = false;
};

// Everything a panel window owns; deleted after the window is gone. The
// presenter goes first, then the view it used, then the swatches the view
// reached.
struct PanelWindow {
  bool modal = false;
  // From WM_DESTROY on, the controls are going: what they still report (a
  // focused list losing the focus) reaches no presenter.
  bool destroying = false;
  std::array<CColorBtn, kSwatchIds.size()> swatches;
  std::unique_ptr<Win32DialogView> view;
  std::unique_ptr<CVelMixerMDIDlg> presenter;
};

PanelWindow* WindowOf(HWND window) {
  return window ? static_cast<PanelWindow*>(GetPropW(window, kPanelProperty)) : nullptr;
}

BOOL InitPanel(HWND window, const PanelStart& start) {
  auto* w = new PanelWindow;
  w->modal = start.modal;
  SetPropW(window, kPanelProperty, w);
  w->view = std::make_unique<Win32DialogView>(window);
  for (std::size_t k = 0; k < kSwatchIds.size(); ++k) {
    if (w->swatches[k].Attach(GetDlgItem(window, kSwatchIds[k])))
      w->view->AddSwatch(kSwatchIds[k], &w->swatches[k]);
  }
  ApplyTemplateLists(window, kPanelTemplate);
  w->presenter = std::make_unique<CVelMixerMDIDlg>(start.root, start.host);
  w->presenter->AttachView(w->view.get());
  return w->presenter->OnInitDialog() ? TRUE : FALSE;
}

BOOL Result(HWND window, LRESULT result) {
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return InitPanel(window, *reinterpret_cast<const PanelStart*>(lParam));
  PanelWindow* w = WindowOf(window);
  if (!w) return FALSE;
  if (w->destroying && message != WM_NCDESTROY) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Esc (and a Cancel without a button) ends a modal panel; a hosted
      // panel stays.
      if (id == IDCANCEL && w->modal) {
        ::EndDialog(window, IDCANCEL);
        return TRUE;
      }
      if (std::optional<Notify> n = NotifyOfCommand(wParam, lParam)) w->presenter->OnCommand(id, *n);
      return TRUE;
    }
    case WM_VSCROLL:
    case WM_HSCROLL: {
      TrackbarScroll s;
      if (!TrackbarScrollOf(wParam, lParam, &s)) return FALSE;
      const bool byDefault = message == WM_VSCROLL ? w->presenter->OnVScroll(s.id, s.code, s.position)
                                                   : w->presenter->OnHScroll(s.id, s.code, s.position);
      // FALSE hands the message to the dialog's default handling.
      return byDefault ? FALSE : TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      for (std::size_t k = 0; k < kSwatchIds.size(); ++k) {
        if (static_cast<int>(item->CtlID) == kSwatchIds[k] && w->swatches[k].GetSafeHwnd()) {
          w->swatches[k].DrawItem(*item);
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_PANEL_REFRESH: return Result(window, w->presenter->OnRefreshMessage());
    case WM_CLOSE:
      if (!w->modal) return FALSE;
      ::EndDialog(window, IDCANCEL);
      return TRUE;
    case WM_DESTROY:
      w->presenter->OnDestroy();
      w->destroying = true;
      return FALSE;
    case WM_NCDESTROY:
      w->presenter->OnWindowGone();
      w->view->Forget();
      for (CColorBtn& b : w->swatches) b.Detach();
      RemovePropW(window, kPanelProperty);
      delete w;
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

HWND CreatePanelChild(HWND parent, CVelMixer* root, const BravikApplication* host) {
  InitDialogControls();
  const PanelStart start{root, host, false};
  return CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(kPanelTemplate), parent, PanelProc,
                            reinterpret_cast<LPARAM>(&start));
}

INT_PTR RunPanelModal(HWND owner, CVelMixer* root) {
  constexpr DWORD kKeep = 0x2F37FF7F;
  // WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME
  constexpr DWORD kPopup = 0x90C80080;
  HMODULE module = ResourceModule();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kPanelTemplate), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
  if (!found) return -1;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  // A DLGTEMPLATEEX header (dlgVer, signature 0xFFFF, helpID, exStyle,
  // style) or a plain DLGTEMPLATE (style first); either way a whole header
  // must be there to be changed. A megabyte is no template of ours.
  constexpr DWORD kLargestTemplate = 1u << 20;
  if (!bytes || size < 26 || size > kLargestTemplate) return -1;
  // Dialog templates are read as DWORD-aligned data.
  std::vector<DWORD> copy(size / sizeof(DWORD) + 1, 0);
  std::memcpy(copy.data(), bytes, size);
  auto* raw = reinterpret_cast<unsigned char*>(copy.data());
  std::uint16_t signature = 0;
  std::memcpy(&signature, raw + 2, sizeof signature);
  const std::size_t styleAt = signature == 0xFFFF ? 12 : 0;
  DWORD style = 0;
  std::memcpy(&style, raw + styleAt, sizeof style);
  style = (style & kKeep) | kPopup;
  std::memcpy(raw + styleAt, &style, sizeof style);

  InitDialogControls();
  const PanelStart start{root, nullptr, true};
  return DialogBoxIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()), owner, PanelProc,
                                 reinterpret_cast<LPARAM>(&start));
}

CVelMixerMDIDlg* PanelOf(HWND panel) {
  PanelWindow* w = WindowOf(panel);
  return w ? w->presenter.get() : nullptr;
}

}  // namespace palvo
