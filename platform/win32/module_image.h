// The image (DLL or program) that holds this code, and its string table.
// Everything linked into one image shares the answer, so the module's
// resources are found the same way by the ActiveX layer and the module.
#pragma once

#include <windows.h>

#include <string>

namespace palvo::win32 {

// The instance handle of the image that holds this code: the module's DLL, or
// the program it is linked into. Windows classes, dialogs, strings and
// version information come from it.
HINSTANCE ModuleInstance();

// String `id` of that image's string table into `text`; false (and `text`
// unchanged) when the table has no such string or it is empty.
bool LoadModuleString(UINT id, std::wstring& text);

}  // namespace palvo::win32
