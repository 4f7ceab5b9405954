// The version line of the About box, built from the module's version strings.
// Free of Windows headers: the strings are read by about_box.cpp.
#pragma once

#include <optional>
#include <string>

namespace palvo {

// The entries of the module's version block (language block 040904b0) that
// the line uses; an entry the block lacks is nullopt. A module without
// version information has neither.
struct ModuleVersionStrings {
  std::optional<std::wstring> fileVersion;
  std::optional<std::wstring> comments;
};

// "Version " + FileVersion + " " when FileVersion is present, followed by
// Comments when present: "Version 2.0 Build 126", "Version 2.0 ",
// "Build 126", or empty.
std::wstring BuildVersionLine(const ModuleVersionStrings& strings);

}  // namespace palvo
