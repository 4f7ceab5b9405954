/*
 * Tests stdin's descriptor for a character device; _isatty may answer any nonzero value.
 */
#include <io.h>

#include <cstdio>

#include "cli/terminal.h"

namespace palvo {

bool StandardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }

}  // namespace palvo
