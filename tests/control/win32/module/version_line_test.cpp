/*
 * Checks how the version line is put together from a file version and a comments string, first
 * with made-up strings and then with those read from the built module. The expected "2.0" and
 * "Build 126" must change along with the module's version resource.
 */
#include "version_line.h"

#include <gtest/gtest.h>

#include "about_box.h"
#include "module_test_support.h"

namespace palvo {
namespace {

struct VersionLineCase {
  const char* what;
  ModuleVersionStrings strings;
  const wchar_t* line;
};

TEST(VersionLine, JoinsFileVersionAndComments) {
  // A missing file version drops the "Version " prefix and the space after it; an empty one keeps
  // both, hence two spaces in the last row.
  const VersionLineCase cases[] = {
      {"both", {L"2.0", L"Build 126"}, L"Version 2.0 Build 126"},
      {"no comments", {L"2.0", std::nullopt}, L"Version 2.0 "},
      {"no file version", {std::nullopt, L"Build 126"}, L"Build 126"},
      {"no version information", {std::nullopt, std::nullopt}, L""},
      {"empty entries", {L"", L""}, L"Version  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildVersionLine(c.strings), c.line) << c.what;
  }
}

TEST(VersionLine, ReadsTheModulesVersionBlock) {
  const ModuleVersionStrings strings = ReadModuleVersionStrings(test::ModuleFile());
  EXPECT_EQ(strings.fileVersion, std::optional<std::wstring>(L"2.0"));
  EXPECT_EQ(strings.comments, std::optional<std::wstring>(L"Build 126"));
  EXPECT_EQ(BuildVersionLine(strings), L"Version 2.0 Build 126");
}

TEST(VersionLine, MissingFileHasNoVersionStrings) {
  for (const wchar_t* path : {L"", L"Z:\\no\\such\\folder\\PALVO.OCX"}) {
    const ModuleVersionStrings strings = ReadModuleVersionStrings(path);
    EXPECT_FALSE(strings.fileVersion.has_value());
    EXPECT_FALSE(strings.comments.has_value());
  }
}

}  // namespace
}  // namespace palvo
