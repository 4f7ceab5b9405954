/*
 * Keeps the sinks connected to one outgoing interface and identifies each by a cookie. Advise
 * stores the interface pointer the sink answered with, and Unadvise finds the entry again by its
 * cookie. Sinks and EnumConnections both work from copies of the list, so connections can change
 * while a caller walks its snapshot.
 */
#include "control/win32/activex/connection_point.h"

#include <algorithm>

#include "control/win32/activex/activex_control.h"
#include "control/win32/activex/enumerator.h"

namespace palvo {

ConnectionPoint::ConnectionPoint(ActiveXControl& control, REFIID outgoing, REFIID other)
    : ComPart(*static_cast<IOleObject*>(&control)), owner(control), iid(outgoing),
      alternative(other) {}

std::vector<win32::ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
  std::vector<win32::ComPtr<IUnknown>> sinks;
  sinks.reserve(connections.size());
  for (const Connection& c : connections) sinks.push_back(c.sink);
  return sinks;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
  if (out == nullptr) return E_POINTER;
  *out = iid;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<IConnectionPointContainer*>(&owner);
  owner.AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie != nullptr) *cookie = 0;
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  win32::ComPtr<IUnknown> held;
  // The alternative is asked for only when the first query fails and an alternative was given;
  // held ends up with whichever interface answered.
  if (FAILED(sink->QueryInterface(iid, held.PutVoid())) &&
      (IsEqualIID(alternative, IID_NULL) ||
       FAILED(sink->QueryInterface(alternative, held.PutVoid())))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  try {
    // The cookie advances only after the entry is stored, so a failed Advise uses none up. The
    // first sink gets 1 and the second 2; if the first leaves, the next still gets 3.
    connections.push_back(Connection{nextCookie, held});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *cookie = nextCookie++;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  const auto found = std::find_if(connections.begin(), connections.end(),
                                  [cookie](const Connection& c) { return c.cookie == cookie; });
  if (found == connections.end()) return CONNECT_E_NOCONNECTION;
  // The sink is released after it left the list: its Release may call back.
  win32::ComPtr<IUnknown> sink = std::move(found->sink);
  connections.erase(found);
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out == nullptr) return E_POINTER;
  std::vector<CONNECTDATA> items;
  // These pointers are borrowed; the enumerator adds its own references when it copies the items.
  for (const Connection& c : connections) items.push_back(CONNECTDATA{c.sink.Get(), c.cookie});
  *out = Enumerator<IEnumConnections, CONNECTDATA>::Create(this, items);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace palvo
