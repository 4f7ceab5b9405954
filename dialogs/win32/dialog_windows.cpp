/*
 * Runs the setup and register dialogs modally and passes their window messages to presenters. Each
 * run keeps a ModalDialog on the stack and hands its address to DialogBoxParamW; InitModal stores
 * it in DWLP_USER, and later messages get it back through DialogOf. Control notifications and
 * trackbar scrolls are translated into Notify and TrackbarScroll values before a presenter sees
 * them. When the window dies, ForgetWindow cuts the view and swatches loose while the stack object
 * still exists. The module that supplies the resources is a single process-wide atomic.
 */
#include "dialogs/win32/dialog_windows.h"

#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "dialogs/register_dialog.h"
#include "dialogs/setup_dialog.h"
#include "dialogs/win32/dialog_notify.h"
#include "dialogs/win32/dialog_view.h"
#include "widgets/win32/color_btn.h"

namespace palvo {

// A notification code has meaning only with the control's class: 4 is CBN_KILLFOCUS from a combo
// box but LBN_SETFOCUS from a list box, so the class is looked up first. Menu and accelerator
// commands carry no control handle and give nullopt, as do codes not listed here.
std::optional<Notify> NotifyOfCommand(WPARAM wParam, LPARAM lParam) {
  HWND control = reinterpret_cast<HWND>(lParam);
  if (!control) return std::nullopt;
  const UINT code = HIWORD(wParam);
  switch (KindOf(control)) {
    case ControlKind::Button:
      if (code == BN_CLICKED) return Notify::Clicked;
      break;
    case ControlKind::ListBox:
      if (code == LBN_SELCHANGE) return Notify::SelectionChanged;
      if (code == LBN_KILLFOCUS) return Notify::FocusLost;
      break;
    case ControlKind::ComboBox:
      if (code == CBN_SELCHANGE) return Notify::SelectionChanged;
      if (code == CBN_KILLFOCUS) return Notify::FocusLost;
      break;
    case ControlKind::Edit:
      if (code == EN_CHANGE) return Notify::TextChanged;
      if (code == EN_KILLFOCUS) return Notify::FocusLost;
      break;
    default: break;
  }
  return std::nullopt;
}

// Scroll bars send the same messages, so the sender's class is checked and `out` stays untouched
// for anything but a trackbar. A high word of 0xFFF6 becomes position -10. Windows supplies a
// position only with the thumb codes; with the others the high word is 0.
bool TrackbarScrollOf(WPARAM wParam, LPARAM lParam, TrackbarScroll* out) {
  HWND control = reinterpret_cast<HWND>(lParam);
  if (!control || KindOf(control) != ControlKind::Trackbar) return false;
  out->id = GetDlgCtrlID(control);
  out->code = static_cast<ScrollCode>(LOWORD(wParam));
  // The position travels as 16 bits; the level trackbars run below zero.
  out->position = static_cast<short>(HIWORD(wParam));
  return true;
}

void InitDialogControls() {
  // The initialiser runs once per process, even when threads race here, and a failure is not
  // retried.
  static const bool done = [] {
    INITCOMMONCONTROLSEX init{};
    init.dwSize = sizeof init;
    init.dwICC = ICC_BAR_CLASSES | ICC_UPDOWN_CLASS;
    return InitCommonControlsEx(&init) != FALSE;
  }();
  (void)done;
}

bool ApplyTemplateLists(HWND dialog, int templateId) {
  constexpr UINT kAddComboString = 0x0403;
  constexpr UINT kAddListString = 0x0401;
  HMODULE module = ResourceModule();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(240));
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const auto* bytes = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
  if (!bytes) return false;
  // Reads a little-endian WORD byte by byte, because a text of odd length leaves the next entry
  // unaligned. It checks no bounds; the loop does that first.
  auto word = [bytes](std::size_t at) {
    return static_cast<unsigned>(bytes[at] | (bytes[at + 1] << 8));
  };
  std::size_t at = 0;
  while (at + 2 <= size) {
    const unsigned id = word(at);
    if (id == 0) return true;
    if (at + 8 > size) return false;
    const unsigned message = word(at + 2);
    const std::uint32_t length =
        static_cast<std::uint32_t>(word(at + 4)) | (static_cast<std::uint32_t>(word(at + 6)) << 16);
    // The header check above keeps `at` within `size`, so `size - at` below cannot wrap. An entry
    // for "Cut" has length 4 with its zero and takes 12 bytes in all.
    at += 8;
    if (message != kAddComboString && message != kAddListString) return false;
    // The text, with its terminating zero, must lie inside the resource.
    if (length == 0 || length > size - at || bytes[at + length - 1] != 0) return false;
    const char* text = reinterpret_cast<const char*>(bytes + at);
    // The resource's message numbers are not the values of CB_ADDSTRING and LB_ADDSTRING, so they
    // are mapped. The text is stored as single bytes, which calls for the A function.
    SendDlgItemMessageA(dialog, static_cast<int>(id), message == kAddComboString ? CB_ADDSTRING : LB_ADDSTRING,
                        0, reinterpret_cast<LPARAM>(text));
    at += length;
  }
  // No terminating entry.
  return false;
}

namespace {

constexpr int kSetupTemplate = 204;
constexpr int kRegisterTemplate = 1000;
constexpr int kFirstSwatch = 720;  // 720..724 background, 725..729 foreground

// What a modal dialog's window holds while it runs; it lives on the stack of
// the function that runs the dialog.
template <typename Presenter, typename Argument>
struct ModalDialog {
  Argument argument;
  std::optional<Presenter> presenter;
  std::unique_ptr<Win32DialogView> view;
  std::array<CColorBtn, 10> swatches;
  int swatchCount = 0;
};

using SetupDialog = ModalDialog<CVelMixerSetupDlg, CVelMixer*>;
using RegisterDialog = ModalDialog<CVelMixerRegsDlg, CVelMixerUSB*>;

template <typename Dialog>
Dialog* DialogOf(HWND window) {
  return reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
}

// Runs inside WM_INITDIALOG. The pointer is stored first and the presenter built last, so a
// notification arriving while swatches attach and lists fill finds no presenter and is dropped by
// the window procedure. A TRUE result lets Windows set the default focus.
template <typename Dialog>
BOOL InitModal(HWND window, LPARAM lParam, int templateId, int swatchCount) {
  auto* d = reinterpret_cast<Dialog*>(lParam);
  SetWindowLongPtrW(window, DWLP_USER, lParam);
  d->view = std::make_unique<Win32DialogView>(window);
  d->swatchCount = swatchCount;
  for (int k = 0; k < swatchCount; ++k) {
    const int id = kFirstSwatch + k;
    if (d->swatches[k].Attach(GetDlgItem(window, id))) d->view->AddSwatch(id, &d->swatches[k]);
  }
  ApplyTemplateLists(window, templateId);
  d->presenter.emplace(d->argument);
  d->presenter->AttachView(d->view.get());
  return d->presenter->OnInitDialog() ? TRUE : FALSE;
}

template <typename Dialog>
BOOL DrawSwatch(Dialog* d, LPARAM lParam) {
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
  // Control 720 is index 0 and 729 is index 9. A smaller id turns negative and is refused.
  const int k = static_cast<int>(item->CtlID) - kFirstSwatch;
  if (k < 0 || k >= d->swatchCount || !d->swatches[k].GetSafeHwnd()) return FALSE;
  d->swatches[k].DrawItem(*item);
  return TRUE;
}

// Called on WM_NCDESTROY, the last message a window gets. The view object itself stays, so the
// presenter's pointer to it remains valid while the calls do nothing.
template <typename Dialog>
void ForgetWindow(Dialog* d) {
  if (d->view) d->view->Forget();
  for (CColorBtn& b : d->swatches) b.Detach();
}

INT_PTR CALLBACK SetupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return InitModal<SetupDialog>(window, lParam, kSetupTemplate, 10);
  SetupDialog* d = DialogOf<SetupDialog>(window);
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no pointer is stored yet.
  if (!d || !d->presenter) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // OK and Cancel end the dialog whatever the presenter did: the close
      // box and Esc arrive as Cancel.
      if (id == IDOK && HIWORD(wParam) == BN_CLICKED) {
        d->presenter->OnOk();
        ::EndDialog(window, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
        d->presenter->OnCancel();
        ::EndDialog(window, IDCANCEL);
        return TRUE;
      }
      if (std::optional<Notify> n = NotifyOfCommand(wParam, lParam)) d->presenter->OnCommand(id, *n);
      return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      TrackbarScroll s;
      if (!TrackbarScrollOf(wParam, lParam, &s)) return FALSE;
      d->presenter->OnScroll(s.id, s.code, s.position);
      return TRUE;
    }
    case WM_DRAWITEM: return DrawSwatch(d, lParam);
    case WM_NCDESTROY: ForgetWindow(d); return FALSE;
    default: return FALSE;
  }
}

INT_PTR CALLBACK RegisterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return InitModal<RegisterDialog>(window, lParam, kRegisterTemplate, 0);
  RegisterDialog* d = DialogOf<RegisterDialog>(window);
  if (!d || !d->presenter) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Both buttons reach the presenter as a plain click, and the id becomes the dialog's result.
      if ((id == IDOK || id == IDCANCEL) && HIWORD(wParam) == BN_CLICKED) {
        d->presenter->OnCommand(id, Notify::Clicked);
        ::EndDialog(window, id);
        return TRUE;
      }
      if (std::optional<Notify> n = NotifyOfCommand(wParam, lParam)) d->presenter->OnCommand(id, *n);
      return TRUE;
    }
    case WM_NCDESTROY: ForgetWindow(d); return FALSE;
    default: return FALSE;
  }
}

}  // namespace

INT_PTR RunSetupDialogModal(HWND owner, CVelMixer& mixer) {
  InitDialogControls();
  // DialogBoxParamW returns only after the window is destroyed, so this stack object outlives the
  // messages that use it.
  SetupDialog dialog{&mixer, {}, {}, {}, 0};
  return DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(kSetupTemplate), owner, SetupProc,
                         reinterpret_cast<LPARAM>(&dialog));
}

INT_PTR RunRegisterDialogModal(HWND owner, CVelMixerUSB* link) {
  InitDialogControls();
  RegisterDialog dialog{link, {}, {}, {}, 0};
  return DialogBoxParamW(ResourceModule(), MAKEINTRESOURCEW(kRegisterTemplate), owner, RegisterProc,
                         reinterpret_cast<LPARAM>(&dialog));
}

namespace {
std::atomic<HMODULE> resourceModule{nullptr};
}  // namespace

void SetResourceModule(HMODULE module) { resourceModule.store(module); }

HMODULE ResourceModule() {
  // Null stands for the default, so SetResourceModule(nullptr) brings back the program's own
  // module.
  HMODULE module = resourceModule.load();
  return module ? module : GetModuleHandleW(nullptr);
}

}  // namespace palvo
