// Where a POSIX system keeps the registry files, and who the user is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/file_registry.h"
#include "platform/system_paths.h"

namespace palvo {
namespace {

// Sets or clears an environment variable for one test and restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. An unset
    // variable leaves previous without a value, so the destructor can tell it from one set to an
    // empty string.
    if (const char* old = std::getenv(name)) previous = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (previous) {
      setenv(name, previous->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  // Only the pointer is kept, so the string must outlive the object; the tests pass literals.
  const char* name;
  std::optional<std::string> previous;
};

TEST(SystemPathsPosix, UserDirectoryFollowsXdgAndFallsBackToHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/xdg/config", "/home/op", "/xdg/config/palvo"},
      {nullptr, "/home/op", "/home/op/.config/palvo"},
      {"", "/home/op", "/home/op/.config/palvo"},
      {"relative/config", "/home/op", "/home/op/.config/palvo"},  // not absolute: ignored
  };
  for (const Case& c : cases) {
    // Both guards end with each pass, so no row sees the settings of the one before. A null xdg
    // unsets the variable while "" sets it to empty, and both must lead to .config under HOME.
    ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(UserConfigDirectory().string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  ScopedEnvironment xdg("XDG_CONFIG_HOME", "/xdg");
  // Only the user file follows XDG_CONFIG_HOME; the machine file stays under /etc.
  const FileRegistryPaths paths = FileRegistry::DefaultPaths();
  EXPECT_EQ(paths.user.string(), "/xdg/palvo/user.reg");
  EXPECT_EQ(paths.machine.string(), "/etc/palvo/machine.reg");
}

TEST(SystemPathsPosix, UserIdentifierIsTheUnixUserForm) {
  SecurityId sid;
  ASSERT_TRUE(CurrentUserSecurityId(&sid));
  // The last part is the real user id in decimal, so uid 1000 gives S-1-22-1-1000.
  EXPECT_EQ(FormatSecurityId(sid), "S-1-22-1-" + std::to_string(getuid()));
}

}  // namespace
}  // namespace palvo
