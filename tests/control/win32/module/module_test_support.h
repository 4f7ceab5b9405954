// Helpers of the module suite: the module's path as Windows sees it, regsvr32
// runs, and registry read-back under HKEY_CLASSES_ROOT.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace palvo::test {

// PALVO.OCX of this build, as a path on Wine's Z: drive.
std::wstring ModuleFile();

// Runs Wine's regsvr32 with `options` ("/s", "/u /s") on PALVO.OCX and returns
// its exit status, or -1 if it could not be run.
int RunRegsvr32(const std::wstring& options);

// The string value `name` (empty: the default value) of HKCR\`key`; nullopt
// when the key or the value is missing or is not a string.
std::optional<std::wstring> ClassesValue(const std::wstring& key, const std::wstring& name = L"");

bool ClassesKeyExists(const std::wstring& key);

}  // namespace palvo::test
