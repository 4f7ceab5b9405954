// The About box of the module (dialog 1): the picture, the product and its
// maker, and the version line read from the module's version block.
#pragma once

#include <windows.h>

#include <string>

#include "version_line.h"

namespace palvo {

// The FileVersion and Comments entries of language block 040904b0 of the
// version information of the file at `path`; neither when the file has no
// version information or cannot be read.
ModuleVersionStrings ReadModuleVersionStrings(const std::wstring& path);

// Runs the About box modally over `owner` (may be null) until OK, Cancel or
// close. Returns the dialog's result (IDOK or IDCANCEL), -1 if the dialog
// could not be created.
INT_PTR ShowAboutBox(HWND owner);

}  // namespace palvo
