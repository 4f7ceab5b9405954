#include "platform/win32/apartment_binding.h"

#include <objbase.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread_apartment.h"

namespace palvo::win32 {

namespace {

// The process's global interface table. It may be used from any apartment;
// it is created by the first thread with COM that needs it and kept for the
// life of the process.
IGlobalInterfaceTable* GlobalTable() {
  static std::mutex mutex;
  static IGlobalInterfaceTable* table = nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (!table) {
    IGlobalInterfaceTable* created = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable,
                                   reinterpret_cast<void**>(&created))))
      table = created;
  }
  return table;
}

void RevokeNow(DWORD cookie) {
  if (IGlobalInterfaceTable* table = GlobalTable()) table->RevokeInterfaceFromGlobal(cookie);
}

constexpr UINT kRevokeMessage = WM_APP + 0x51;

std::atomic<long> homeWindows{0};

}  // namespace

// A single-threaded apartment's thread while bindings of it live: a
// message-only window on that thread receives the revokes of bindings
// dropped on other threads. The window goes (on its thread) when the last
// binding of the thread has gone.
struct ApartmentBinding::HomeThread {
  std::mutex mutex;
  DWORD threadId = GetCurrentThreadId();
  HWND window = nullptr;  // null once destroyed
  WNDPROC original = nullptr;
  long bindings = 0;

  // The calling thread's record, created (with its window) when it has none.
  static std::shared_ptr<HomeThread> ForCurrentThread();

  // On the home thread: one binding fewer; the window goes with the last.
  void Unbound() {
    HWND destroy = nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (--bindings == 0) destroy = window;
    }
    if (destroy) DestroyWindow(destroy);
  }

  // From another thread: false when the window is gone.
  bool PostRevoke(DWORD cookie) {
    std::lock_guard<std::mutex> guard(mutex);
    return window && PostMessageW(window, kRevokeMessage, cookie, 0);
  }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window holds a reference on its record until its last message.
    auto* held = reinterpret_cast<std::shared_ptr<HomeThread>*>(
        GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!held) return DefWindowProcW(window, message, wParam, lParam);
    std::shared_ptr<HomeThread> self = *held;
    if (message == kRevokeMessage) {
      RevokeNow(static_cast<DWORD>(wParam));
      self->Unbound();
      return 0;
    }
    const LRESULT result = CallWindowProcW(self->original, window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      {
        std::lock_guard<std::mutex> guard(self->mutex);
        self->window = nullptr;
      }
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete held;
      --homeWindows;
    }
    return result;
  }
};

std::shared_ptr<ApartmentBinding::HomeThread> ApartmentBinding::HomeThread::ForCurrentThread() {
  thread_local std::weak_ptr<HomeThread> current;
  std::shared_ptr<HomeThread> home = current.lock();
  if (home) {
    std::lock_guard<std::mutex> guard(home->mutex);
    if (home->window) return home;
  }
  home = std::make_shared<HomeThread>();
  // A window of a system class, subclassed: no class of this module stays
  // registered in the process after the module is gone.
  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (!window) return home;  // revokes from elsewhere then happen at once
  auto* held = new std::shared_ptr<HomeThread>(home);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(held));
  home->original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HomeThread::Proc)));
  home->window = window;
  ++homeWindows;
  current = home;
  return home;
}

long ApartmentBinding::HomeWindows() { return homeWindows.load(); }

ApartmentBinding::ApartmentBinding(ComPtr<IDispatch> object) {
  const Apartment apartment = CurrentApartment();
  if (apartment == Apartment::MultiThreaded) {
    // Every thread of the multithreaded apartment may use the pointer as it
    // is, and no other thread gets it.
    home = apartment;
    direct = std::move(object);
    return;
  }
  IGlobalInterfaceTable* table = apartment == Apartment::SingleThreaded ? GlobalTable() : nullptr;
  DWORD registered = 0;
  if (table && SUCCEEDED(table->RegisterInterfaceInGlobal(object.Get(), IID_IDispatch,
                                                          &registered)) &&
      registered != 0) {
    // Only a single-threaded apartment puts its objects in the table.
    cookie = registered;
    home = apartment;
    homeThread = HomeThread::ForCurrentThread();
    std::lock_guard<std::mutex> guard(homeThread->mutex);
    ++homeThread->bindings;
    return;
  }
  direct = std::move(object);
  creator = GetCurrentThreadId();
}

ApartmentBinding::~ApartmentBinding() {
  if (home == Apartment::MultiThreaded) {
    if (CurrentApartment() == Apartment::MultiThreaded) return;  // released here
    try {
      std::thread([object = std::move(direct)]() mutable {
        ThreadApartment apartment(ThreadApartment::Kind::Shared);
        object.Reset();
      }).detach();
    } catch (const std::system_error&) {
      // Released here after all: without a thread there is no better place.
    }
    return;
  }
  if (cookie == 0) return;  // a direct binding releases its pointer here
  if (GetCurrentThreadId() == homeThread->threadId) {
    RevokeNow(cookie);
    homeThread->Unbound();
  } else if (!homeThread->PostRevoke(cookie)) {
    RevokeNow(cookie);
  }
}

ComPtr<IDispatch> ApartmentBinding::ForCurrentThread() const {
  if (home == Apartment::MultiThreaded)
    return CurrentApartment() == Apartment::MultiThreaded ? direct : ComPtr<IDispatch>();
  if (cookie == 0) return GetCurrentThreadId() == creator ? direct : ComPtr<IDispatch>();
  if (CurrentApartment() == Apartment::None) return {};
  IGlobalInterfaceTable* table = GlobalTable();
  if (!table) return {};
  ComPtr<IDispatch> out;
  if (FAILED(table->GetInterfaceFromGlobal(cookie, IID_IDispatch, out.PutVoid()))) return {};
  return out;
}

}  // namespace palvo::win32
