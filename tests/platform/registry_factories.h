// The registry implementations the contract suite runs against: the file
// registry everywhere, and the system's own registry where there is one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace palvo::test {

struct RegistryFactory {
  std::string name;
  // Makes a fresh instance; a store kept in files keeps them in `scratch`.
  std::function<std::unique_ptr<Registry>(const std::filesystem::path& scratch)> make;
  // For a store that outlives the test (the system's registry): removes
  // HKEY_CURRENT_USER\path with everything below it. Empty otherwise.
  std::function<void(const std::string& path)> removeTree;
};

// How GoogleTest names a factory in its messages.
inline std::ostream& operator<<(std::ostream& out, const RegistryFactory& factory) {
  return out << factory.name;
}

// The implementations this system offers besides the file registry; one file
// per system, chosen by the build.
std::vector<RegistryFactory> SystemRegistryFactories();

}  // namespace palvo::test
