/*
 * Offers the contract suite the Windows registry, which ignores the scratch directory and outlives
 * the test, so its factory also supplies the clean-up.
 */
#include "tests/platform/registry_factories.h"

#include "platform/win32/win32_registry.h"
#include "tests/platform/scratch_key_win32.h"

namespace palvo::test {

std::vector<RegistryFactory> SystemRegistryFactories() {
  return {RegistryFactory{
      "Win32Registry",
      [](const std::filesystem::path&) -> std::unique_ptr<Registry> {
        return std::make_unique<Win32Registry>();
      },
      [](const std::string& path) { RemoveTestKey(path); }}};
}

}  // namespace palvo::test
