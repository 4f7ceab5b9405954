#include "statements/line_output.h"

#include <ostream>

namespace palvo {

void LineOutput::Lines(std::initializer_list<std::string_view> lines) {
  std::lock_guard<std::mutex> guard(mutex);
  for (std::string_view line : lines) stream << line << '\n';
  stream.flush();
}

void LineOutput::Lines(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> guard(mutex);
  for (const std::string& line : lines) stream << line << '\n';
  stream.flush();
}

}  // namespace palvo
