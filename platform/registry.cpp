/*
 * Writes security identifiers as text and holds the one registry pointer the process shares.
 * SystemRegistry reads it on each call and uses the default store while it is null;
 * InstallRegistry swaps it and hands back the old one.
 */
#include "platform/registry.h"

#include <atomic>
#include <cstdio>

#include "platform/default_registry.h"

namespace palvo {

std::string FormatSecurityId(const SecurityId& sid) {
  if (!sid.valid) return {};
  // Built by appending pieces in place: GCC 12 warns (-Wrestrict) on the
  // inlined copies of `"-" + std::to_string(...)` in optimised builds.
  std::string text = "S-";
  text += std::to_string(sid.revision);
  text += '-';
  const std::uint8_t* a = sid.authority;
  // With both top bytes zero the rest fits 32 bits: {0,0,0,0,1,2} prints as 258.
  if (a[0] != 0 || a[1] != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x%02x%02x", a[0], a[1],
                  a[2], a[3], a[4], a[5]);
    text += hex;
  } else {
    const std::uint32_t value = (std::uint32_t(a[2]) << 24) |
                                (std::uint32_t(a[3]) << 16) |
                                (std::uint32_t(a[4]) << 8) | a[5];
    text += std::to_string(value);
  }
  for (std::uint32_t sub : sid.subAuthorities) {
    text += '-';
    text += std::to_string(sub);
  }
  return text;
}

bool Registry::LastFailure(RegFailure* /*out*/) { return false; }

void Registry::ClearLastFailure() {}

namespace {

std::atomic<Registry*> installed{nullptr};

}  // namespace

Registry& SystemRegistry() {
  Registry* current = installed.load(std::memory_order_acquire);
  return current != nullptr ? *current : DefaultSystemRegistry();
}

Registry* InstallRegistry(Registry* registry) {
  // Release makes the registry's construction visible to a thread that loads the pointer in
  // SystemRegistry.
  return installed.exchange(registry, std::memory_order_acq_rel);
}

}  // namespace palvo
