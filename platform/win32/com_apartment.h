// The Windows side of the thread apartments (platform/thread_apartment.h)
// for the code that holds COM interfaces: which apartment the calling thread
// is in, and waits that keep serving the calls other apartments make on a
// single-threaded apartment's objects.
//
// Calls into a single-threaded apartment arrive as messages posted to the
// apartment's own message-only window (class "OleMainThreadWndClass", owned
// by the apartment's thread). Serving them means dispatching the posted
// messages of that window and nothing else: other window messages, sent
// messages and WM_QUIT stay queued for the thread's own message loop.
#pragma once

#include <windows.h>

namespace palvo::win32 {

enum class Apartment {
  None,            // COM is not initialised on the thread (or only implicitly)
  SingleThreaded,  // an apartment of its own: its objects are called on it only
  MultiThreaded,   // the process-wide multithreaded apartment
};

// The calling thread's apartment. A thread that never initialised COM but runs
// while the multithreaded apartment exists counts as None: it joined nothing
// and may lose that apartment at any time.
Apartment CurrentApartment();

// Dispatches the calls queued now for the calling thread's apartment; the
// number dispatched. Nothing on a thread that is not a single-threaded
// apartment or has no apartment window yet.
int ServeQueuedCalls();

// WaitForSingleObject(handle, timeoutMs) that serves the calls of a
// single-threaded apartment while it waits: WAIT_OBJECT_0, WAIT_TIMEOUT or
// WAIT_FAILED. On other threads it is WaitForSingleObject.
DWORD WaitServingCalls(HANDLE handle, DWORD timeoutMs);

}  // namespace palvo::win32
