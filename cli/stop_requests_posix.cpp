#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "cli/stop_requests.h"

namespace palvo {

namespace {

// The signal that asked the run to end; 0 while none did. A lock-free atomic
// may be written by a signal handler and read by any thread.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The self-pipe: the handler writes a byte, which wakes every poll on the
// read end; the byte is never read, so the wake lasts.
int wakeRead = -1;
int wakeWrite = -1;

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signal) {
  int expected = 0;
  if (!requested.compare_exchange_strong(expected, signal)) {
    // Ctrl-C again while the run ends: the operator wants out now.
    if (signal == SIGINT) _exit(128 + signal);
    return;
  }
  const int saved = errno;
  if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void CatchStopRequests() {
  if (wakeWrite < 0) {
    int ends[2];
    if (pipe(ends) == 0) {
      for (int end : ends) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
      }
      wakeRead = ends[0];
      wakeWrite = ends[1];
    }
  }
  for (int signal : kCaught) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Every other call (a settings file being written, the board's pause)
    // goes on as if nothing happened; only the waits below look.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

bool StopRequested() { return requested.load() != 0; }

int StopExitStatus() {
  const int signal = requested.load();
  return signal == 0 ? 0 : 128 + signal;
}

std::string StopRequestName() {
  switch (requested.load()) {
    case 0: return {};
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(requested.load());
  }
}

std::size_t ReadStandardInput(char* buffer, std::size_t size) {
  for (;;) {
    if (StopRequested()) return 0;
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    if (poll(waits, wakeRead >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (StopRequested()) return 0;
    if (waits[0].revents == 0) continue;
    const ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

void AwaitStopRequest(std::chrono::milliseconds timeout) {
  if (wakeRead < 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd wake{wakeRead, POLLIN, 0};
  poll(&wake, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX)));
}

}  // namespace palvo
