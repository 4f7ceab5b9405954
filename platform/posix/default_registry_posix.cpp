/*
 * Builds a file-backed registry over either the default paths or the files of one directory, and
 * keeps one process-wide instance of it.
 */
#include "platform/default_registry.h"

#include <cstdlib>

#include "platform/file_registry.h"

namespace palvo {

std::unique_ptr<Registry> MakeDefaultRegistry(const std::filesystem::path& registryDir) {
  const FileRegistryPaths paths = registryDir.empty()
                                      ? FileRegistry::DefaultPaths()
                                      : FileRegistry::PathsInDirectory(registryDir);
  return std::make_unique<FileRegistry>(paths.user, paths.machine);
}

Registry& DefaultSystemRegistry() {
  // Built at the first call only, so a later change of the variable has no effect. Unset and empty
  // both lead to the default paths.
  static const std::unique_ptr<Registry> registry = [] {
    const char* dir = std::getenv("PALVO_REGISTRY_DIR");
    return MakeDefaultRegistry(dir != nullptr ? std::filesystem::path(dir)
                                              : std::filesystem::path());
  }();
  return *registry;
}

}  // namespace palvo
