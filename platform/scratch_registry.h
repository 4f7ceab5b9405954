// Scratch space that leaves the user's own settings and files alone: a fresh
// folder, and a file registry kept in one and installed as the process's
// registry. For tests, benchmarks and rehearsals such as the front end's demo.
// Each removes its folder, with everything in it, when it goes away.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_registry.h"
#include "platform/registry.h"

namespace palvo {

class ScratchDirectory {
 public:
  // Creates a new folder "<base>/<prefix>-<random>-<count>", and `base` first
  // when it is missing; an empty `base` is the system's temporary directory.
  // An existing folder is never taken. Throws std::runtime_error when no
  // folder can be made.
  explicit ScratchDirectory(std::string_view prefix = "palvo",
                            const std::filesystem::path& base = {});
  // The same, but a failure is reported in `error`; Path() is then empty.
  ScratchDirectory(std::string_view prefix, const std::filesystem::path& base,
                   std::error_code& error);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& Path() const { return path; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

 private:
  std::filesystem::path path;
};

// A FileRegistry with both its files in a fresh ScratchDirectory
// (FileRegistry::PathsInDirectory), installed with InstallRegistry from
// construction on. Its destruction installs again the registry it replaced,
// then removes the folder: lifetimes must nest, and whatever uses the
// registry must be gone first.
class ScratchRegistry {
 public:
  // As ScratchDirectory's constructor; throws std::runtime_error likewise.
  explicit ScratchRegistry(std::string_view prefix = "palvo",
                           const std::filesystem::path& base = {});
  ~ScratchRegistry();
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  const std::filesystem::path& Directory() const { return directory.Path(); }
  // Where the two hive files go.
  const FileRegistryPaths& Paths() const { return paths; }
  FileRegistry& Registry() { return registry; }

 private:
  ScratchDirectory directory;
  FileRegistryPaths paths;
  FileRegistry registry;
  palvo::Registry* previous;
};

}  // namespace palvo
