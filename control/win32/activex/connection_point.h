// A connection point of an ActiveXControl: one outgoing interface, its sinks
// in the order they connected. It lives inside its control and shares the
// control's reference count, so holding the point holds the control.
#pragma once

#include <ocidl.h>
#include <windows.h>

#include <vector>

#include "platform/win32/com_object.h"
#include "platform/win32/win32_handles.h"

namespace palvo {

class ActiveXControl;

class ConnectionPoint final : public win32::ComPart<IConnectionPoint> {
 public:
  // Sinks must answer QueryInterface for `iid`, or for `alternative` when it
  // is not IID_NULL (an event interface is served through IDispatch).
  ConnectionPoint(ActiveXControl& owner, REFIID iid, REFIID alternative);
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  // The sinks at this moment: callers iterate over the copy, so a sink may
  // disconnect (or release the control) while it is being called.
  std::vector<win32::ComPtr<IUnknown>> Sinks() const;
  // Drops every connection (the control is going).
  void Clear() { connections.clear(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

 private:
  struct Connection {
    DWORD cookie;
    win32::ComPtr<IUnknown> sink;  // the interface the point calls
  };

  ActiveXControl& owner;
  IID iid;
  IID alternative;
  std::vector<Connection> connections;
  DWORD nextCookie = 1;
};

}  // namespace palvo
