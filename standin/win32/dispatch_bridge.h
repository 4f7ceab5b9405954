// The simulated host's objects as a container hands them to controls: each
// LateBound (a SimObject of sim/sim_host.h) served as an IDispatch that lives
// in the apartment of the thread that made the bridge, the host's
// user-interface thread.
//
// Apartment rule: GetIDsOfNames, Invoke and the type information members
// answer only on that thread. A call arriving on any other thread is refused
// with RPC_E_WRONG_THREAD and counted, as COM refuses a direct call into a
// single-threaded apartment: a control's worker threads reach these objects
// only through interfaces marshalled to them, whose calls COM delivers on the
// host's thread. The objects do not offer the free-threaded marshaler, so COM
// marshals them with proxies. Reference counting is atomic and answers on
// every thread (proxies and stubs release from anywhere).
//
// Names: GetIDsOfNames resolves one name (ASCII case ignored, as the object
// matches it) to the object's member; named parameters other than a put's
// value are not supported.
//
// Calls: DISPATCH_PROPERTYPUT and DISPATCH_PROPERTYPUTREF are a put (value
// last), a call with DISPATCH_PROPERTYGET is a property get (late-binding
// callers send DISPATCH_METHOD | DISPATCH_PROPERTYGET), DISPATCH_METHOD alone
// is a method. Arguments convert with FromVariant (by value, by reference,
// VARIANT by reference); an IDispatch argument reaches the object as a
// DispatchObject, or as the host's own object when it is one of this
// bridge's. A result object that is the host's own goes back as its bridge
// object, one identity per object while any reference to it lives; an
// IDispatch the host was given goes back as itself. An automation error of
// the object is DISP_E_EXCEPTION with EXCEPINFO, a member it lacks
// DISP_E_MEMBERNOTFOUND.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/late_bound.h"
#include "platform/win32/win32_handles.h"

namespace palvo::win32 {

class DispatchBridge {
 public:
  // The calling thread becomes the objects' thread; it must be in a
  // single-threaded apartment (OleInitialize) and pump messages while
  // marshalled callers wait.
  explicit DispatchBridge(const wchar_t* source = L"Bravik");
  ~DispatchBridge();
  DispatchBridge(const DispatchBridge&) = delete;
  DispatchBridge& operator=(const DispatchBridge&) = delete;

  // The IDispatch serving `object` (the same one while it lives), with a new
  // reference; null for a null object or when out of memory.
  ComPtr<IDispatch> Expose(const ObjectRef& object);
  // Variant -> VARIANT for the controls: host objects as their bridge
  // objects, everything else as ToVariant converts it.
  HRESULT ToHost(const Variant& in, VARIANT* out);

  // Bridge objects alive (references held by anyone), and their host
  // objects' type names (SimObject::TypeName; "object" for others), sorted.
  std::size_t LiveObjects() const;
  std::vector<std::string> LiveObjectTypes() const;
  // Member calls refused because they came on another thread.
  std::uint64_t RefusedCalls() const;
  // Milliseconds (GetTickCount64) of the last call, AddRef or Release any
  // bridge object received, on any thread: how a host sees that marshalled
  // callers have gone quiet.
  std::uint64_t LastActivityMs() const;

  struct State;

 private:
  std::shared_ptr<State> state;
};

}  // namespace palvo::win32
