#include "module_state.h"

#include <atomic>
#include <vector>

namespace palvo {
namespace {

std::atomic<long> liveObjects{0};
std::atomic<long> locks{0};

}  // namespace

void AddModuleObject() { ++liveObjects; }
void ReleaseModuleObject() { --liveObjects; }
void LockModule() { ++locks; }
void UnlockModule() {
  // An unlock without a lock is ignored: the count never goes below zero,
  // where a later lock would not hold the module.
  long held = locks.load();
  while (held > 0 && !locks.compare_exchange_weak(held, held - 1)) {
  }
}
bool CanUnloadModule() { return liveObjects.load() == 0 && locks.load() == 0; }

std::wstring ModulePath() {
  // Paths may be longer than MAX_PATH; the buffer grows until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(ModuleInstance(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A result equal to the buffer size means the name was cut off, so only a shorter one is
    // accepted.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    // Doubling from 260 ends at 33280, the first size past this limit.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace palvo
