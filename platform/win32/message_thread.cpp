#include <windows.h>

#include <mutex>

#include "platform/message_thread.h"
#include "platform/thread_apartment.h"
#include "platform/win32/com_apartment.h"
#include "platform/win32/win32_handles.h"

namespace palvo {

struct MessageThread::Impl {
  std::mutex mutex;
  win32::UniqueHandle thread;
  DWORD id = 0;
  bool suspended = false;
  // Set once the thread's message queue exists: WM_QUIT can only be posted
  // to a thread that has one.
  win32::UniqueHandle queueReady{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::function<void()> onStart;

  static DWORD WINAPI Main(LPVOID self) {
    auto* impl = static_cast<Impl*>(self);
    // The thread is an apartment of its own for its whole life; its message
    // loop serves whatever other apartments call on it. What it obtains
    // through COM is released before the loop ends.
    ThreadApartment apartment(ThreadApartment::Kind::OwnThread);
    MSG msg;
    // Peeking creates the queue without taking anything from it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(impl->queueReady.Get());
    if (impl->onStart) impl->onStart();
    // The loop handles no messages of its own; it ends on WM_QUIT (0) or on
    // an error (-1).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return 0;
  }
};

MessageThread::MessageThread() : impl(std::make_unique<Impl>()) {}

MessageThread::~MessageThread() { Quit(kNoTimeLimit); }

bool MessageThread::Start(bool suspended, std::function<void()> onStart) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->thread.IsValid() || !impl->queueReady.IsValid()) return false;
  impl->onStart = std::move(onStart);
  HANDLE h = CreateThread(nullptr, 0, &Impl::Main, impl.get(), CREATE_SUSPENDED, &impl->id);
  if (!h) return false;
  impl->thread.Reset(h);
  impl->suspended = true;
  if (!suspended) {
    ResumeThread(h);
    impl->suspended = false;
  }
  return true;
}

bool MessageThread::Resume() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (!impl->thread.IsValid() || !impl->suspended) return false;
  impl->suspended = false;
  return ResumeThread(impl->thread.Get()) != static_cast<DWORD>(-1);
}

bool MessageThread::Quit(std::int32_t timeoutMs) {
  if (IsCurrentThread()) return false;
  HANDLE thread;
  DWORD id;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->thread.IsValid()) return true;
    if (impl->suspended) {
      ResumeThread(impl->thread.Get());
      impl->suspended = false;
    }
    // The handle stays open until the destructor, so that waits running in
    // other threads never see it closed under them.
    thread = impl->thread.Get();
    id = impl->id;
  }
  // Waits of a caller that is itself an apartment of its own serve the calls
  // made on it meanwhile: the thread's last releases may need them.
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  const ULONGLONG start = GetTickCount64();
  if (win32::WaitServingCalls(impl->queueReady.Get(), wait) != WAIT_OBJECT_0) return false;
  PostThreadMessageW(id, WM_QUIT, 0, 0);
  DWORD left = wait;
  if (timeoutMs >= 0) {
    const ULONGLONG spent = GetTickCount64() - start;
    left = spent >= wait ? 0 : static_cast<DWORD>(wait - spent);
  }
  return win32::WaitServingCalls(thread, left) == WAIT_OBJECT_0;
}

bool MessageThread::IsRunning() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->thread.IsValid() && WaitForSingleObject(impl->thread.Get(), 0) == WAIT_TIMEOUT;
}

bool MessageThread::IsCurrentThread() const {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->thread.IsValid() && GetCurrentThreadId() == impl->id;
}

}  // namespace palvo
