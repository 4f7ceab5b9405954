// Where the platform keeps per-user and per-machine settings, and who the
// current user is. One implementation per system, chosen by the build.
#pragma once

#include <filesystem>

#include "platform/registry.h"

namespace palvo {

// This user's settings directory for the mixer: $XDG_CONFIG_HOME/palvo, or
// ~/.config/palvo when that variable is unset or not absolute (POSIX);
// %APPDATA%\Palvo (Windows). Empty when no home directory can be found.
// Nothing is created.
std::filesystem::path UserConfigDirectory();

// The machine-wide settings directory: /etc/palvo (POSIX),
// %PROGRAMDATA%\Palvo (Windows). Empty when it cannot be determined.
std::filesystem::path MachineConfigDirectory();

// The security identifier of the user running this process. POSIX systems
// have none of their own; they use S-1-22-1-<uid>, the form Windows gives
// Unix users. False, with `out` unchanged, when it cannot be determined.
bool CurrentUserSecurityId(SecurityId* out);

}  // namespace palvo
