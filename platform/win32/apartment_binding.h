// An IDispatch bound to the apartment it was handed in, so that no thread can
// call it from an apartment it was not marshalled to.
//
// Bound in a single-threaded apartment (the host's thread), the interface
// goes into the process's global interface table and the binding keeps no
// pointer of it: each thread asks ForCurrentThread for its own (the object
// itself on the home thread, a proxy in any other apartment) and releases
// that on the same thread. A thread without COM gets none. Bound in the
// multithreaded apartment (a watcher thread, where host objects arrive as
// proxies already), the binding holds the pointer and gives it to threads of
// that apartment only. Bound on a thread without COM (or when the table
// refuses the interface), it holds the pointer and gives it to the creating
// thread only.
//
// The home object's last release runs in its own apartment, whichever thread
// drops the binding. A table entry is revoked on the home thread: at once
// when the binding goes there; from elsewhere by a message to a window the
// binding keeps on the home thread, which the home's message loop runs later
// (a home thread that has ended has released its objects with its
// apartment, and the entry is then revoked at once). A pointer of the
// multithreaded apartment dropped outside it is released by a short-lived
// thread that joins that apartment.
//
// Threading: ForCurrentThread may be called from any thread at the same time;
// the binding is destroyed once, on any thread.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <memory>

#include "platform/win32/com_apartment.h"
#include "platform/win32/win32_handles.h"

namespace palvo::win32 {

class ApartmentBinding {
 public:
  // Binds `object`, which must be valid on the calling thread and not null.
  explicit ApartmentBinding(ComPtr<IDispatch> object);
  ~ApartmentBinding();
  ApartmentBinding(const ApartmentBinding&) = delete;
  ApartmentBinding& operator=(const ApartmentBinding&) = delete;

  // The object for the calling thread with a new reference, or null when this
  // thread cannot reach it (no COM, or a direct binding of another thread).
  ComPtr<IDispatch> ForCurrentThread() const;

  // Whether the interface went into the global interface table.
  bool IsGlobal() const { return cookie != 0; }
  // The apartment the object was bound in (None: bound to its creating thread).
  Apartment Home() const { return home; }

  // The revoke windows alive now, on all threads. Their window procedure is
  // this module's code: a module must not unload while any is left (its
  // DllCanUnloadNow counts them), since a revoke may still be queued.
  static long HomeWindows();

  struct HomeThread;

 private:
  DWORD cookie = 0;
  Apartment home = Apartment::None;
  std::shared_ptr<HomeThread> homeThread;  // a single-threaded home
  ComPtr<IDispatch> direct;                // not in the table only
  DWORD creator = 0;
};

}  // namespace palvo::win32
