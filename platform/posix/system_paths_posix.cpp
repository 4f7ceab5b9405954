/*
 * Finds the user's and the machine's configuration directories and derives a security id from the
 * user's uid.
 */
#include "platform/system_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace palvo {

namespace {

std::filesystem::path HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // Reached when HOME is unset, empty or relative; the password database then has to give an
  // absolute path.
  const passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path UserConfigDirectory() {
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/')
    return std::filesystem::path(config) / "palvo";
  std::filesystem::path home = HomeDirectory();
  // Appending to an empty path would give a relative one, which changes meaning with the working
  // directory.
  if (home.empty()) return {};
  return home / ".config" / "palvo";
}

std::filesystem::path MachineConfigDirectory() { return "/etc/palvo"; }

bool CurrentUserSecurityId(SecurityId* out) {
  if (out == nullptr) return false;
  SecurityId sid;
  sid.revision = 1;
  sid.authority[5] = 22;
  // A uid of 1000 gives the sub-authorities 1 and 1000.
  sid.subAuthorities = {1, static_cast<std::uint32_t>(getuid())};
  sid.valid = true;
  *out = std::move(sid);
  return true;
}

}  // namespace palvo
