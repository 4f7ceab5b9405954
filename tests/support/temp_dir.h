// Scratch folders of the suites: created fresh under $PALVO_TEST_TMP (or the
// system's temporary directory when that is unset or empty) and removed with
// everything in them when the object goes away.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "platform/scratch_registry.h"

namespace palvo::test {

// Where the suites make their scratch folders; empty for the system's
// temporary directory.
inline std::filesystem::path ScratchBase() {
  const char* env = std::getenv("PALVO_TEST_TMP");
  return env != nullptr ? std::filesystem::path(env) : std::filesystem::path();
}

// A scratch directory for one test.
class TempDir : public ScratchDirectory {
 public:
  TempDir() : ScratchDirectory("palvo", ScratchBase()) {}
};

// A registry in a scratch directory of its own, installed for one test.
class TempRegistry : public ScratchRegistry {
 public:
  TempRegistry() : ScratchRegistry("palvo", ScratchBase()) {}
};

}  // namespace palvo::test
