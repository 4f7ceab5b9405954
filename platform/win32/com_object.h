// IUnknown written once: QueryInterface, AddRef and Release over the list of
// interfaces a class offers.
//
//   class Page final : public ComObject<IPropertyPage> { ... };
//   class Control : public ComObject<IOleObject, IOleInPlaceObject, IDispatch,
//                                    ComVia<IOleWindow, IOleInPlaceObject>> { ... };
//
// Each listed interface is a base of the class and is answered for its own
// identifier (__uuidof). ComVia<Base, Listed> answers `Base`, an interface
// the class reaches only through the listed `Listed` (IOleWindow through
// IOleInPlaceObject, IPersist through IPersistStreamInit), with that base;
// it is not a base of its own. IUnknown is always the first listed interface,
// so that every QueryInterface for IUnknown gives the same pointer.
//
// QueryInterface answers E_POINTER for a null out argument; for an interface
// the class does not offer it sets *out to null and answers E_NOINTERFACE;
// otherwise it adds a reference and answers S_OK.
//
// ComObject counts its own references, atomically, so that its clients may
// call from any thread. It starts with one reference, held by whoever
// created it; the last Release calls OnLastRelease, which deletes the object
// unless the class says otherwise. ComPart is an object that lives inside
// another and shares its owner's count: holding the part holds the owner.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <type_traits>

namespace palvo::win32 {

// In a ComObject's list: answer `Interface` with the listed base `Through`.
template <typename Interface, typename Through>
struct ComVia {
  static_assert(std::is_base_of_v<Interface, Through>,
                "ComVia answers an interface with a base derived from it");
};

namespace com_detail {

template <typename... Bases>
struct Inherit : Bases... {};

// The listed interfaces without the ComVia entries, as one base.
template <typename Done, typename... Entries>
struct Interfaces {
  using Type = Done;
};
template <typename... Done, typename Entry, typename... Rest>
struct Interfaces<Inherit<Done...>, Entry, Rest...> : Interfaces<Inherit<Done..., Entry>, Rest...> {
  static_assert(std::is_base_of_v<IUnknown, Entry>, "a ComObject lists COM interfaces");
};
template <typename... Done, typename Interface, typename Through, typename... Rest>
struct Interfaces<Inherit<Done...>, ComVia<Interface, Through>, Rest...>
    : Interfaces<Inherit<Done...>, Rest...> {};

template <typename Entry>
struct Answer {
  template <typename Self>
  static void* Find(Self* self, REFIID iid) {
    return IsEqualIID(iid, __uuidof(Entry)) ? static_cast<Entry*>(self) : nullptr;
  }
};
template <typename Interface, typename Through>
struct Answer<ComVia<Interface, Through>> {
  template <typename Self>
  static void* Find(Self* self, REFIID iid) {
    return IsEqualIID(iid, __uuidof(Interface)) ? static_cast<Through*>(self) : nullptr;
  }
};

}  // namespace com_detail

// The interface table shared by ComObject and ComPart.
template <typename First, typename... Entries>
class ComInterfaces
    : public com_detail::Interfaces<com_detail::Inherit<>, First, Entries...>::Type {
  static_assert(std::is_base_of_v<IUnknown, First>,
                "the first entry is an interface: it answers IUnknown");

 protected:
  ComInterfaces() = default;
  ComInterfaces(const ComInterfaces&) = delete;
  ComInterfaces& operator=(const ComInterfaces&) = delete;
  virtual ~ComInterfaces() = default;

  // What QueryInterface answers for `iid` (never IUnknown): `listed` is the
  // listed interface of that identifier, or null. A class overrides it for an
  // interface whose identifier is known only at run time, or to refuse a
  // listed one; it returns null for an interface it does not offer.
  virtual void* FindInterface(REFIID, void* listed) { return listed; }

  // The interface `iid` of this object without a new reference, or null.
  void* InterfaceFor(REFIID iid) {
    if (IsEqualIID(iid, IID_IUnknown)) return static_cast<First*>(this);
    void* listed = com_detail::Answer<First>::Find(this, iid);
    ((listed = listed != nullptr ? listed : com_detail::Answer<Entries>::Find(this, iid)), ...);
    return FindInterface(iid, listed);
  }

  template <typename Self>
  static HRESULT QueryFor(Self* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = self->InterfaceFor(iid);
    if (*out == nullptr) return E_NOINTERFACE;
    self->AddRef();
    return S_OK;
  }
};

template <typename... Entries>
class ComObject : public ComInterfaces<Entries...> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) final {
    return ComObject::QueryFor(this, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() final {
    OnReference();
    return ++references;
  }
  ULONG STDMETHODCALLTYPE Release() final {
    OnReference();
    const ULONG left = --references;
    if (left == 0) OnLastRelease();
    return left;
  }

  // A new reference unless the last one is already gone (the object is on
  // its way out): for a cache that finds objects without holding them.
  bool TryAddRef() {
    ULONG n = references.load();
    while (n != 0) {
      if (references.compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
  }

  // The references held at this moment.
  ULONG References() const { return references.load(); }

 protected:
  ComObject() = default;

  // At the start of every AddRef and Release.
  virtual void OnReference() {}
  // The last reference went. The default deletes the object; a class whose
  // references do not keep it alive (a static object) overrides it to do
  // nothing.
  virtual void OnLastRelease() { delete this; }

 private:
  std::atomic<ULONG> references{1};
};

template <typename... Entries>
class ComPart : public ComInterfaces<Entries...> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) final {
    return ComPart::QueryFor(this, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return owner.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() final { return owner.Release(); }

 protected:
  // `owner` outlives the part and counts its references.
  explicit ComPart(IUnknown& counter) : owner(counter) {}

 private:
  IUnknown& owner;
};

}  // namespace palvo::win32
