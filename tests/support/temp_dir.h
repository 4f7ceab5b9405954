// A scratch directory for one test: created fresh under $PALVO_TEST_TMP (or
// the system's temporary directory when that is unset or empty) and removed
// with everything in it when the object goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace palvo::test {

class TempDir {
 public:
  TempDir() {
    std::filesystem::path base;
    const char* env = std::getenv("PALVO_TEST_TMP");
    if (env != nullptr && *env != '\0') {
      base = env;
    } else {
      base = std::filesystem::temp_directory_path();
    }
    std::filesystem::create_directories(base);

    static std::atomic<std::uint64_t> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate =
          base / ("palvo-" + std::to_string(random()) + "-" + std::to_string(counter++));
      std::error_code ec;
      // create_directory is false for an existing directory: never reuse one.
      if (std::filesystem::create_directory(candidate, ec)) {
        path = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a scratch directory under " + base.string());
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }

  const std::filesystem::path& Path() const { return path; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

 private:
  std::filesystem::path path;
};

}  // namespace palvo::test
