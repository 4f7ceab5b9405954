// Sets a variable in this process's environment, so that later lookups by the
// platform layer (std::getenv and the system's own calls) see it.
#pragma once

#include <string>

namespace palvo {

// True when the variable was set.
bool SetProcessEnvironment(const std::string& name, const std::string& value);

}  // namespace palvo
