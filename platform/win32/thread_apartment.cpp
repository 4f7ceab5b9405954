#include <objbase.h>
#include <windows.h>

#include <algorithm>

#include "platform/thread_apartment.h"
#include "platform/win32/com_apartment.h"
#include "platform/win32/win32_handles.h"

namespace palvo {

namespace {

// The calling thread's apartment window, or null. Cached per thread; looked
// up again when it is gone (COM creates it with the apartment or, under
// Wine, when the apartment first hands out an interface).
HWND ApartmentWindow() {
  thread_local HWND cached = nullptr;
  const DWORD self = GetCurrentThreadId();
  if (cached && IsWindow(cached) && GetWindowThreadProcessId(cached, nullptr) == self)
    return cached;
  cached = nullptr;
  for (HWND w = nullptr;
       (w = FindWindowExW(HWND_MESSAGE, w, L"OleMainThreadWndClass", nullptr)) != nullptr;) {
    if (GetWindowThreadProcessId(w, nullptr) == self) {
      cached = w;
      break;
    }
  }
  return cached;
}

DWORD Milliseconds(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) return INFINITE;
  return static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
}

}  // namespace

ThreadApartment::ThreadApartment(Kind kind) {
  const DWORD model = kind == Kind::Shared ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
  // S_FALSE (already joined the same way) must be undone as well;
  // RPC_E_CHANGED_MODE (joined otherwise) must not.
  joined = SUCCEEDED(CoInitializeEx(nullptr, model));
}

ThreadApartment::~ThreadApartment() {
  if (joined) CoUninitialize();
}

bool CurrentThreadServesCalls() {
  return win32::CurrentApartment() == win32::Apartment::SingleThreaded;
}

struct CallServingWake::Impl {
  // Auto-reset: one Signal wakes one Wait, and a Signal before the Wait is
  // not lost.
  win32::UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

CallServingWake& CallServingWake::ForCurrentThread() {
  thread_local Impl impl;
  thread_local CallServingWake wake(&impl);
  return wake;
}

void CallServingWake::Wait(std::chrono::milliseconds timeout) {
  // The condition a caller waits for changes only with a Signal (a call
  // served here that changes it signals too), so serving until the event or
  // the timeout is enough.
  win32::WaitServingCalls(impl->event.Get(), Milliseconds(timeout));
}

void CallServingWake::Signal() { SetEvent(impl->event.Get()); }

}  // namespace palvo

namespace palvo::win32 {

Apartment CurrentApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return Apartment::None;
  switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
      return Apartment::SingleThreaded;
    case APTTYPE_MTA:
      return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? Apartment::None
                                                         : Apartment::MultiThreaded;
    case APTTYPE_NA:
      return qualifier == APTTYPEQUALIFIER_NA_ON_STA || qualifier == APTTYPEQUALIFIER_NA_ON_MAINSTA
                 ? Apartment::SingleThreaded
                 : Apartment::MultiThreaded;
    default:
      return Apartment::None;
  }
}

int ServeQueuedCalls() {
  if (CurrentApartment() != Apartment::SingleThreaded) return 0;
  HWND window = ApartmentWindow();
  if (!window) return 0;
  int served = 0;
  MSG msg;
  // Posted messages of the apartment window only: sent messages are not
  // delivered by this peek, so no other window procedure runs here.
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE)) {
    DispatchMessageW(&msg);
    ++served;
  }
  return served;
}

DWORD WaitServingCalls(HANDLE handle, DWORD timeoutMs) {
  if (CurrentApartment() != Apartment::SingleThreaded)
    return WaitForSingleObject(handle, timeoutMs);
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    ServeQueuedCalls();
    DWORD left = INFINITE;
    if (timeoutMs != INFINITE) {
      const ULONGLONG spent = GetTickCount64() - start;
      if (spent >= timeoutMs) return WaitForSingleObject(handle, 0);
      left = static_cast<DWORD>(timeoutMs - spent);
    }
    const DWORD r = MsgWaitForMultipleObjectsEx(1, &handle, left, QS_POSTMESSAGE, 0);
    if (r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT || r == WAIT_FAILED) return r;
  }
}

}  // namespace palvo::win32
