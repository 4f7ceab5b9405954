/*
 * Joins the version strings into one line, adding each part only when it is present.
 */
#include "version_line.h"

namespace palvo {

std::wstring BuildVersionLine(const ModuleVersionStrings& strings) {
  std::wstring line;
  if (strings.fileVersion) line += L"Version " + *strings.fileVersion + L" ";
  if (strings.comments) line += *strings.comments;
  return line;
}

}  // namespace palvo
