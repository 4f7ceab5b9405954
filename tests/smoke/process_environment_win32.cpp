#include "process_environment.h"

#include <stdlib.h>

namespace palvo {

// _putenv_s updates both the C runtime's copy and the process environment.
bool SetProcessEnvironment(const std::string& name, const std::string& value) {
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

}  // namespace palvo
