#include "platform/default_registry.h"

#include <cstdlib>

#include "platform/file_registry.h"
#include "platform/win32/win32_registry.h"

namespace palvo {

std::unique_ptr<Registry> MakeDefaultRegistry(const std::filesystem::path& registryDir) {
  if (registryDir.empty()) return std::make_unique<Win32Registry>();
  const FileRegistryPaths paths = FileRegistry::PathsInDirectory(registryDir);
  return std::make_unique<FileRegistry>(paths.user, paths.machine);
}

Registry& DefaultSystemRegistry() {
  static const std::unique_ptr<Registry> registry = [] {
    // The wide form, so that a directory outside the ANSI code page works.
    const wchar_t* dir = _wgetenv(L"PALVO_REGISTRY_DIR");
    return MakeDefaultRegistry(dir != nullptr ? std::filesystem::path(dir)
                                              : std::filesystem::path());
  }();
  return *registry;
}

}  // namespace palvo
