// The operator panel of `palvo panel`: a Win32 dialog, so only the Windows
// build shows it (panel_win32.cpp); elsewhere the command is refused before
// the mixer starts (panel_posix.cpp).
#pragma once

#include <iosfwd>

class CVelMixer;

namespace palvo {

// True when this build can show the operator panel; otherwise false after
// saying why on `err`.
bool OperatorPanelAvailable(std::ostream& err);

// Runs the operator panel modally on `mixer`, with no owner window and no
// host object, on the calling thread, until the operator closes it. 0 then;
// kExitCouldNotStart after saying on `err` why the panel could not be shown.
int RunOperatorPanel(CVelMixer& mixer, std::ostream& err);

}  // namespace palvo
