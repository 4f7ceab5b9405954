// A registry kept in files of a fresh scratch directory, installed for as long
// as the object lives, so that a benchmark neither reads nor changes the
// user's settings. The directory is removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/file_registry.h"
#include "platform/registry.h"

namespace palvo::bench {

class ScratchRegistry {
 public:
  ScratchRegistry() : dir(MakeDirectory()) {
    const FileRegistryPaths paths = FileRegistry::PathsInDirectory(dir);
    registry = std::make_unique<FileRegistry>(paths.user, paths.machine);
    previous = InstallRegistry(registry.get());
  }
  ~ScratchRegistry() {
    InstallRegistry(previous);
    registry.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

 private:
  static std::filesystem::path MakeDirectory() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = base / ("palvo-bench-" + std::to_string(random()));
      std::error_code ec;
      // False for a directory that exists already: never share one.
      if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    throw std::runtime_error("cannot create a scratch directory under " + base.string());
  }

  std::filesystem::path dir;
  std::unique_ptr<FileRegistry> registry;
  Registry* previous = nullptr;
};

}  // namespace palvo::bench
