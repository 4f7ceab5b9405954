/*
 * Makes a fresh folder and, for ScratchRegistry, keeps a file registry in it and installs that for
 * the process. Destruction puts the previous registry back first; the members then go in reverse
 * order, so the file registry is gone before its folder is removed.
 */
#include "platform/scratch_registry.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

namespace palvo {

namespace fs = std::filesystem;

namespace {

fs::path MakeScratchDirectory(std::string_view prefix, const fs::path& base,
                              std::error_code& error) {
  error.clear();
  fs::path parent = base;
  if (parent.empty()) {
    parent = fs::temp_directory_path(error);
    if (error) return {};
  } else {
    fs::create_directories(parent, error);
    if (error) return {};
  }
  // The counter keeps the names of one process apart, the random part those
  // of processes that share `base`.
  static std::atomic<std::uint64_t> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = parent / (std::string(prefix) + "-" + std::to_string(random()) +
                                         "-" + std::to_string(counter++));
    // False for a folder that exists already: it may be someone else's.
    if (fs::create_directory(candidate, error)) return candidate;
  }
  // A name already taken makes create_directory return false without an error, so a run of 100
  // taken names would otherwise end with an empty path and no reason.
  if (!error) error = std::make_error_code(std::errc::file_exists);
  return {};
}

}  // namespace

ScratchDirectory::ScratchDirectory(std::string_view prefix, const fs::path& base) {
  std::error_code error;
  path = MakeScratchDirectory(prefix, base, error);
  if (path.empty()) {
    throw std::runtime_error("cannot create a scratch directory under " +
                             (base.empty() ? std::string("the temporary directory")
                                           : base.string()) +
                             ": " + error.message());
  }
}

ScratchDirectory::ScratchDirectory(std::string_view prefix, const fs::path& base,
                                   std::error_code& error)
    : path(MakeScratchDirectory(prefix, base, error)) {}

ScratchDirectory::~ScratchDirectory() {
  // Empty after a failure reported through `error`: there is no folder to remove.
  if (path.empty()) return;
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Members are built in the order they are declared, each from the one before. Installation comes
// last, so a constructor that throws earlier leaves the process's registry as it was.
ScratchRegistry::ScratchRegistry(std::string_view prefix, const fs::path& base)
    : directory(prefix, base),
      paths(FileRegistry::PathsInDirectory(directory.Path())),
      registry(paths.user, paths.machine),
      previous(InstallRegistry(&registry)) {}

ScratchRegistry::~ScratchRegistry() { InstallRegistry(previous); }

}  // namespace palvo
