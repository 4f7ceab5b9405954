#include <windows.h>

#include "platform/thread_priority.h"

namespace palvo {

bool RaiseCurrentThreadPriority() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
}

}  // namespace palvo
