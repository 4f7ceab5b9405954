#include "tests/platform/registry_factories.h"

namespace palvo::test {

// POSIX systems have no registry but the file registry.
std::vector<RegistryFactory> SystemRegistryFactories() { return {}; }

}  // namespace palvo::test
