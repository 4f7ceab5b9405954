// Raises the calling thread to the highest priority an ordinary program may
// give a thread (THREAD_PRIORITY_HIGHEST on Windows; on POSIX the lowest nice
// value the process's limits allow for that thread). False when the system
// refused; the thread then keeps running at its old priority.
#pragma once

namespace palvo {

bool RaiseCurrentThreadPriority();

}  // namespace palvo
