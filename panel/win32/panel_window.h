// The operator panel's window: template 203 around the panel presenter
// (panel/operator_panel.h), shown as a child of any window (the hosted
// panel) or as a modal popup with a caption.
//
// Either way the window owns its presenter: after the window is gone the
// presenter withdraws from the root and is deleted, so callers never delete
// a panel. Created and destroyed at once, a child panel measures the
// template's size.
#pragma once

#include <windows.h>

// SetResourceModule and ResourceModule: the module the templates come from.
#include "dialogs/win32/dialog_windows.h"

class CVelMixer;
class CVelMixerMDIDlg;

namespace palvo {

class BravikApplication;

// The panel's refresh message, posted from threads other than the panel's
// own: wParam 1, lParam the posting thread's id.
inline constexpr UINT WM_PANEL_REFRESH = WM_APP + 100;

// Creates the panel at once from template 203 as a child of `parent`, for
// `root` and the host's application object (may be null), on the calling
// thread, which becomes the panel's owner thread. The creator shows it.
// Null when the window could not be created.
HWND CreatePanelChild(HWND parent, CVelMixer* root, const BravikApplication* host);

// Runs the panel modally with `owner` (may be null) as its owner: the
// template is copied, its style turned into a popup with a caption and a
// system menu, and the dialog runs from the copy. Returns the dialog's
// result, or -1 when the template cannot be found, loaded or copied.
INT_PTR RunPanelModal(HWND owner, CVelMixer* root);

// The presenter of a panel window; null for any other window.
CVelMixerMDIDlg* PanelOf(HWND panel);

}  // namespace palvo
