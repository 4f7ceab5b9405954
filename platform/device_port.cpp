#include "platform/device_port.h"

#include <map>
#include <mutex>
#include <utility>

namespace palvo {
namespace {

// Factories by name. std::less<> lets string_view look-ups skip a copy.
struct PortRegistry {
  std::mutex mutex;
  std::map<std::string, DevicePortFactory, std::less<>> factories;
};

// Built on first use, so registration from any translation unit's start-up
// code finds it constructed.
PortRegistry& Ports() {
  static PortRegistry registry;
  return registry;
}

}  // namespace

void RegisterDevicePort(std::string name, DevicePortFactory factory) {
  PortRegistry& registry = Ports();
  std::lock_guard lock(registry.mutex);
  registry.factories.insert_or_assign(std::move(name), std::move(factory));
}

std::unique_ptr<DevicePort> CreateDevicePort(std::string_view name) {
  DevicePortFactory factory;
  {
    PortRegistry& registry = Ports();
    std::lock_guard lock(registry.mutex);
    auto found = registry.factories.find(name);
    if (found == registry.factories.end() || !found->second) return nullptr;
    factory = found->second;
  }
  // Outside the lock: a factory may itself consult the registry.
  return factory();
}

std::vector<std::string> DevicePortNames() {
  PortRegistry& registry = Ports();
  std::lock_guard lock(registry.mutex);
  std::vector<std::string> names;
  names.reserve(registry.factories.size());
  for (const auto& entry : registry.factories) names.push_back(entry.first);
  return names;
}

}  // namespace palvo
