/*
 * Sets variables through setenv, replacing any value the name already has.
 */
#include "process_environment.h"

#include <stdlib.h>

namespace palvo {

bool SetProcessEnvironment(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace palvo
