// The commands a board receives when the mixer starts with every setting at
// its default: video setup, HD setup, the Cut's preparation for both outputs
// and the plays at frame 0.
#pragma once

#include <string>
#include <vector>

namespace palvo::test {

inline const std::vector<std::string>& DefaultStartupTraffic() {
  static const std::vector<std::string> commands = {
      "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\",
      "\\MX\\H\\1080\\N\\6\\2\\\\",
      "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",
      "\\MX\\B\\1\\F\\1\\1\\1\\\\",
      "\\MX\\S\\2\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",
      "\\MX\\B\\2\\F\\1\\2\\2\\\\",
      "\\MX\\P\\1\\1\\0\\\\",
      "\\MX\\P\\2\\2\\0\\\\",
  };
  return commands;
}

}  // namespace palvo::test
