#include "platform/system_text.h"

#include <cstdlib>

namespace palvo {

std::optional<std::filesystem::path> FilePathFromUtf8(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(std::string(name));
}

std::string FilePathToUtf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path PathFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  return std::filesystem::path(value);
}

bool ProgramArguments(int argc, char** argv, std::vector<std::string>* out, int* bad) {
  if (bad != nullptr) *bad = 0;
  out->assign(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  return true;
}

}  // namespace palvo
