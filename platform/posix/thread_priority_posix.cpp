#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/thread_priority.h"

namespace palvo {

bool RaiseCurrentThreadPriority() {
  // On Linux a nice value set for a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return false;
  // RLIMIT_NICE allows nice values down to 20 - limit; an unprivileged
  // process without a raised limit cannot lower its threads' values at all.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  int lowest = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 40
                   ? -20
                   : 20 - static_cast<int>(limit.rlim_cur);
  if (lowest >= current) return lowest == current;
  return setpriority(PRIO_PROCESS, tid, lowest) == 0;
}

}  // namespace palvo
