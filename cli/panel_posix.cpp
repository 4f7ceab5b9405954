/*
 * Refuses the operator panel where there is no Win32: both functions write the same explanation,
 * and running the panel returns kExitCouldNotStart.
 */
#include "cli/panel.h"

#include <ostream>

#include "cli/command_line.h"

namespace palvo {

bool OperatorPanelAvailable(std::ostream& err) {
  err << "palvo: panel: the operator panel is a Windows dialog and needs the Windows build "
         "of palvo (palvo.exe); here, drive the mixer with 'run' or an interactive session\n";
  return false;
}

int RunOperatorPanel(CVelMixer&, std::ostream& err) {
  OperatorPanelAvailable(err);
  return kExitCouldNotStart;
}

}  // namespace palvo
