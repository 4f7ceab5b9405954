// A COM enumerator (IEnumConnections, IEnumConnectionPoints) over a snapshot
// of items taken when it is created. Each item holds one reference to its
// object; Next hands out a new reference the caller releases. `Owner` (the
// object enumerated) is held for the enumerator's life.
#pragma once

#include <ocidl.h>
#include <windows.h>

#include <new>
#include <vector>

#include "platform/win32/com_object.h"
#include "platform/win32/win32_handles.h"

namespace palvo {

// Declared without a body, so an Enumerator over a pair that has no specialization below fails to
// compile instead of running without reference counting.
template <typename IEnum, typename Item>
struct EnumTraits;

template <>
struct EnumTraits<IEnumConnections, CONNECTDATA> {
  static void Hold(const CONNECTDATA& item) { item.pUnk->AddRef(); }
  static void Drop(const CONNECTDATA& item) { item.pUnk->Release(); }
};

template <>
struct EnumTraits<IEnumConnectionPoints, IConnectionPoint*> {
  static void Hold(IConnectionPoint* item) { item->AddRef(); }
  static void Drop(IConnectionPoint* item) { item->Release(); }
};

template <typename IEnum, typename Item>
class Enumerator final : public win32::ComObject<IEnum> {
  using Traits = EnumTraits<IEnum, Item>;

 public:
  // A new enumerator with one reference, or null when out of memory.
  static IEnum* Create(IUnknown* owner, const std::vector<Item>& items, ULONG position = 0) {
    // Allocating the object or copying the vector can throw, and a C++ exception must not cross a
    // COM call. The constructor takes item references only after the copy succeeded, so a failure
    // there leaves none behind.
    try {
      return new Enumerator(owner, items, position);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // Copies up to `count` items from the current position and advances past them. With three items
  // and position 2, Next(2) stores one item, sets `fetched` to 1, leaves position 3 and returns
  // S_FALSE. A count of 0 returns S_OK.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG done = 0;
    for (; done < count && position < items.size(); ++done, ++position) {
      out[done] = items[position];
      Traits::Hold(out[done]);
    }
    if (fetched != nullptr) *fetched = done;
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Comparing with what is left, rather than adding first, keeps the position within the list
    // and free of overflow. With three items at position 1, Skip(5) moves to 3 and returns
    // S_FALSE.
    const ULONG left = static_cast<ULONG>(items.size()) - position;
    position += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position = 0;
    return S_OK;
  }
  // The copy starts at the current position and holds its own references, so the two then advance
  // independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnum** out) override {
    if (out == nullptr) return E_POINTER;
    *out = Create(owner.Get(), items, position);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  Enumerator(IUnknown* o, const std::vector<Item>& i, ULONG p)
      : owner(o), items(i), position(p) {
    for (const Item& item : items) Traits::Hold(item);
  }
  ~Enumerator() override {
    for (const Item& item : items) Traits::Drop(item);
  }

  win32::ComPtr<IUnknown> owner;
  std::vector<Item> items;
  ULONG position;
};

}  // namespace palvo
