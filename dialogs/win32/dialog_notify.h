// How the Win32 dialogs turn their windows' messages into the presenters'
// notifications (dialogs/dialog_view.h).
#pragma once

#include <windows.h>

#include <optional>

#include "dialogs/dialog_view.h"

namespace palvo {

// The notification a WM_COMMAND carries, by the class of the control that
// sent it: a button's BN_CLICKED; a list box's LBN_SELCHANGE and
// LBN_KILLFOCUS; a combo box's CBN_SELCHANGE and CBN_KILLFOCUS; an edit box's
// EN_CHANGE and EN_KILLFOCUS. Anything else (other codes, menus and
// accelerators without a control) has none.
std::optional<Notify> NotifyOfCommand(WPARAM wParam, LPARAM lParam);

// A WM_HSCROLL or WM_VSCROLL from a trackbar: its id, the scroll code and the
// position the message carries. False for scroll bars and up-down controls.
struct TrackbarScroll {
  int id = 0;
  ScrollCode code = ScrollCode::EndTrack;
  int position = 0;
};
bool TrackbarScrollOf(WPARAM wParam, LPARAM lParam, TrackbarScroll* out);

// The common controls the templates use (trackbars, up-down controls);
// registered once per process.
void InitDialogControls();

}  // namespace palvo
