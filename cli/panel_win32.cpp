/*
 * Shows the operator panel as a modal Windows dialog once the common controls are registered. If
 * either step fails, the reason goes to `err` and the result is kExitCouldNotStart.
 */
#include "cli/panel.h"

#include <windows.h>

#include <commctrl.h>

#include <ostream>

#include "cli/command_line.h"
#include "panel/win32/panel_window.h"

namespace palvo {

bool OperatorPanelAvailable(std::ostream&) { return true; }

int RunOperatorPanel(CVelMixer& mixer, std::ostream& err) {
  // The panel's sliders are trackbars; the setup dialog it opens has
  // up-down controls.
  INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  if (!InitCommonControlsEx(&classes)) {
    err << "palvo: panel: the common controls (trackbars, up-down controls) cannot be "
           "registered (error "
        << GetLastError() << ")\n";
    return kExitCouldNotStart;
  }
  const INT_PTR result = RunPanelModal(nullptr, &mixer);
  // Only -1 counts as failure; any other dialog result ends in exit code 0.
  if (result == -1) {
    err << "palvo: panel: the operator panel cannot be shown: its dialog template is "
           "missing from the program or cannot be loaded\n";
    return kExitCouldNotStart;
  }
  return 0;
}

}  // namespace palvo
