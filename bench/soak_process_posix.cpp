// The process's counts on Linux: /proc/self/status and /proc/self/fd; the
// heap from glibc's allocator statistics.
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/soak.h"

namespace palvo::soak {

ProcessCounts SampleProcess() {
  ProcessCounts counts;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    auto value = [&](const char* key) {
      return std::stod(line.substr(std::string(key).size() + 1));
    };
    if (line.rfind("VmRSS:", 0) == 0) counts.residentKiB = value("VmRSS:");
    // The data segment: the heap's arenas and the threads' stacks.
    if (line.rfind("VmData:", 0) == 0) counts.privateKiB = value("VmData:");
    if (line.rfind("Threads:", 0) == 0) counts.threads = static_cast<long>(value("Threads:"));
  }
  std::error_code error;
  long fds = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++fds;
  // The iterator's own descriptor is not the process's.
  counts.handles = error ? -1 : fds - 1;
  return counts;
}

long long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

long long SystemHeapInUse() { return -1; }

}  // namespace palvo::soak
