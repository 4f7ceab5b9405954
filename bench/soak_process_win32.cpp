// The process's counts on Windows: memory and handles from the process
// status and handle count, GDI and user objects from GetGuiResources,
// threads from a tool-help snapshot; the heaps by walking them.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/soak.h"

namespace palvo::soak {

namespace {

long CountHandles() {
  // Handle values are multiples of 4; the table ends where a long run of
  // values answers nothing.
  long count = 0;
  int misses = 0;
  for (std::uintptr_t value = 4; misses < 4096; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return count;
}

BOOL CALLBACK CountChild(HWND, LPARAM counter) {
  ++*reinterpret_cast<long*>(counter);
  return TRUE;
}

BOOL CALLBACK CountTopLevel(HWND window, LPARAM counter) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId()) {
    ++*reinterpret_cast<long*>(counter);
    EnumChildWindows(window, CountChild, counter);
  }
  return TRUE;
}

long CountWindows() {
  long count = 0;
  EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&count));
  return count;
}

}  // namespace

ProcessCounts SampleProcess() {
  ProcessCounts counts;
  HANDLE self = GetCurrentProcess();
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                           sizeof memory)) {
    counts.residentKiB = static_cast<double>(memory.WorkingSetSize) / 1024;
    // Wine leaves PrivateUsage at 0; the commit charge is the same there.
    counts.privateKiB =
        static_cast<double>(memory.PrivateUsage != 0 ? memory.PrivateUsage
                                                     : memory.PagefileUsage) / 1024;
  }
  // A process that runs has handles, and one with windows has user objects:
  // a count of 0 means the system does not keep it (Wine), printed as -1.
  // Where the system keeps no count, the soak counts for itself: the
  // handle values that answer, and the windows of the process.
  DWORD handles = 0;
  counts.handles = GetProcessHandleCount(self, &handles) && handles > 0
                       ? static_cast<long>(handles)
                       : CountHandles();
  const long gdi = static_cast<long>(GetGuiResources(self, GR_GDIOBJECTS));
  const long user = static_cast<long>(GetGuiResources(self, GR_USEROBJECTS));
  if (gdi > 0 || user > 0) {
    counts.gdiObjects = gdi;
    counts.userObjects = user;
  } else {
    counts.userObjects = CountWindows();
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    const DWORD pid = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    long threads = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      if (entry.th32OwnerProcessID == pid) ++threads;
    counts.threads = threads;
    CloseHandle(snapshot);
  }
  return counts;
}

namespace {

long long BusyBytes(HANDLE heap) {
  long long bytes = 0;
  if (!HeapLock(heap)) return -1;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry))
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
  HeapUnlock(heap);
  return bytes;
}

HANDLE RuntimeHeap() { return reinterpret_cast<HANDLE>(_get_heap_handle()); }

}  // namespace

long long HeapInUse() { return BusyBytes(RuntimeHeap()); }

long long SystemHeapInUse() {
  // Every heap but the C runtime's: the process heap, where the system's
  // libraries (COM, windows, controls) allocate, and any heap one created.
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  long long bytes = 0;
  for (HANDLE heap : heaps)
    if (heap != RuntimeHeap()) bytes += std::max(0LL, BusyBytes(heap));
  return bytes;
}

}  // namespace palvo::soak
