#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/stop_requests.h"

namespace palvo {

namespace {

// The console event that asked the run to end, plus one; 0 while none did.
std::atomic<DWORD> requested{0};
// Set with the request; every wait below waits on it too.
HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  DWORD expected = 0;
  if (requested.compare_exchange_strong(expected, event + 1)) {
    SetEvent(stopEvent);
  } else if (event != CTRL_CLOSE_EVENT) {
    // Ctrl-C again while the run ends: the system's handler ends the process
    // now.
    return FALSE;
  }
  if (event == CTRL_CLOSE_EVENT) {
    // The system ends the process as soon as this handler returns (or when
    // its time is up): it waits while the main thread ends the run, whose
    // exit ends this thread.
    Sleep(INFINITE);
  }
  return TRUE;
}

// Standard input is read on a thread of its own, one chunk ahead of its
// reader, so that a wait for it can end on a request: a console, pipe or file
// read cannot be woken from another thread everywhere. The chunk is read
// with the C runtime in text mode, as std::cin reads it. The state outlives
// main: the thread may still be blocked in its read while the process ends.
struct InputChunks {
  std::mutex mutex;
  std::vector<char> chunk;   // read, not yet taken
  bool ended = false;        // the end of the input or a read error
  HANDLE ready = nullptr;    // auto-reset: a chunk or the end is there
  HANDLE taken = nullptr;    // auto-reset: the chunk was taken whole
};

InputChunks* StartReading() {
  static InputChunks* const input = [] {
    auto* chunks = new InputChunks;
    chunks->ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    chunks->taken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread([chunks] {
      for (;;) {
        char buffer[4096];
        const int got = _read(0, buffer, sizeof buffer);
        if (got <= 0 && stopEvent && GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR) {
          // Ctrl-C ends a console read too, possibly before its handler has
          // run on its own thread: the request, not the end of the input,
          // is what ends the run then.
          WaitForSingleObject(stopEvent, 200);
        }
        {
          std::lock_guard<std::mutex> guard(chunks->mutex);
          if (got > 0)
            chunks->chunk.assign(buffer, buffer + got);
          else
            chunks->ended = true;
        }
        SetEvent(chunks->ready);
        if (got <= 0) return;
        WaitForSingleObject(chunks->taken, INFINITE);
      }
    }).detach();
    return chunks;
  }();
  return input;
}

}  // namespace

void CatchStopRequests() {
  if (!stopEvent) stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested() { return requested.load() != 0; }

int StopExitStatus() {
  return requested.load() == 0 ? 0 : static_cast<int>(STATUS_CONTROL_C_EXIT);
}

std::string StopRequestName() {
  switch (requested.load()) {
    case 0: return {};
    case CTRL_C_EVENT + 1: return "Ctrl-C";
    case CTRL_BREAK_EVENT + 1: return "Ctrl-Break";
    default: return "the console's closing";
  }
}

std::size_t ReadStandardInput(char* buffer, std::size_t size) {
  InputChunks* input = StartReading();
  for (;;) {
    if (StopRequested()) return 0;
    {
      std::lock_guard<std::mutex> guard(input->mutex);
      if (!input->chunk.empty()) {
        const std::size_t n = std::min(size, input->chunk.size());
        std::memcpy(buffer, input->chunk.data(), n);
        input->chunk.erase(input->chunk.begin(), input->chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (input->chunk.empty()) SetEvent(input->taken);
        return n;
      }
      if (input->ended) return 0;
    }
    HANDLE waits[2] = {input->ready, stopEvent};
    WaitForMultipleObjects(stopEvent ? 2 : 1, waits, FALSE, INFINITE);
  }
}

void AwaitStopRequest(std::chrono::milliseconds timeout) {
  if (!stopEvent) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  WaitForSingleObject(stopEvent,
                      static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1)));
}

}  // namespace palvo
