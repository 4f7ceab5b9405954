/*
 * Asks isatty about descriptor 0, so a pipe or file answers false.
 */
#include <unistd.h>

#include "cli/terminal.h"

namespace palvo {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

}  // namespace palvo
