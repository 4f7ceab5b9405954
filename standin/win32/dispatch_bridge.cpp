/*
 * Wraps host objects as IDispatch for controls and turns each incoming call into a LateBound call.
 * Expose finds or creates the BridgeObject for a host object; its Invoke converts the arguments,
 * calls the object and passes the result through ToHost, which may expose a further object. The
 * bridge and its objects share one State with the owning thread, the table of live objects and the
 * counters. Member calls must pass Admit, but references may be released on any thread, so a mutex
 * guards the table.
 */
#include "dispatch_bridge.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_host.h"
#include "platform/win32/com_object.h"
#include "platform/win32/dispatch_adapter.h"

namespace palvo::win32 {

namespace {

// Answered by QueryInterface on the bridge's own objects only, with the
// object itself: how the bridge recognises them among arguments.
const IID kIidBridgeObject = {0x5b1d7c40, 0x9e2a, 0x4f63, {0x8a, 0x1c, 0x3e, 0x70, 0xd2, 0x94, 0xb6, 0x0f}};

// Dispatch ids are member ids plus one, so that no member takes DISPID_VALUE.
DISPID DispIdOf(MemberId id) { return static_cast<DISPID>(id) + 1; }
MemberId MemberOf(DISPID id) { return static_cast<MemberId>(id - 1); }

class BridgeObject;

}  // namespace

// Held by shared_ptr from the bridge and from every BridgeObject, so an object that outlives the
// DispatchBridge still has its thread, table and counters. The counters are atomic because refused
// calls and releases update them from other threads.
struct DispatchBridge::State {
  DWORD thread = GetCurrentThreadId();
  std::wstring source;
  mutable std::mutex mutex;
  // Plain pointers that hold no reference: an entry may name an object whose count has already
  // reached zero, until OnLastRelease removes it.
  std::map<const LateBound*, BridgeObject*> objects;
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> lastActivity{GetTickCount64()};

  void Touch() { lastActivity.store(GetTickCount64()); }
  bool OnOwnThread() const { return GetCurrentThreadId() == thread; }
  ComPtr<IDispatch> Expose(const std::shared_ptr<State>& self, const ObjectRef& object);
  HRESULT ToHost(const std::shared_ptr<State>& self, const Variant& in, VARIANT* out);
  Variant FromCaller(Variant value) const;
};

namespace {

class BridgeObject final : public ComObject<IDispatch> {
 public:
  BridgeObject(std::shared_ptr<DispatchBridge::State> s, ObjectRef o)
      : state(std::move(s)), object(std::move(o)) {}

  const ObjectRef& Object() const { return object; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!Admit()) return RPC_E_WRONG_THREAD;
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (!Admit()) return RPC_E_WRONG_THREAD;
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (!Admit()) return RPC_E_WRONG_THREAD;
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    const MemberId id =
        names[0] != nullptr ? object->GetMemberId(Utf8FromWide(names[0], wcslen(names[0])))
                            : kNoMember;
    ids[0] = id == kNoMember ? DISPID_UNKNOWN : DispIdOf(id);
    if (id == kNoMember) hr = DISP_E_UNKNOWNNAME;
    // Further names are parameter names: when two are asked for, ids[0] still gets its member, but
    // the call returns DISP_E_UNKNOWNNAME.
    for (UINT i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override {
    if (!Admit()) return RPC_E_WRONG_THREAD;
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr))
      return E_INVALIDARG;
    // Keeps this object and its host object alive if the call releases them.
    ComPtr<IDispatch> self(this);
    CallKind kind;
    // The order decides combined flags: a put bit wins over a get, and a get over a method.
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      kind = CallKind::PropertyPut;
    } else if (flags & DISPATCH_PROPERTYGET) {
      kind = CallKind::PropertyGet;
    } else if (flags & DISPATCH_METHOD) {
      kind = CallKind::Method;
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
    // A put may name its value or pass it unnamed. Another named argument, even beside the value,
    // is refused below.
    const bool putValueNamed = kind == CallKind::PropertyPut && params->cNamedArgs == 1 &&
                               params->rgdispidNamedArgs != nullptr &&
                               params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (params->cNamedArgs > 0 && !putValueNamed) return DISP_E_NONAMEDARGS;
    if (kind == CallKind::PropertyPut && params->cArgs == 0) return DISP_E_BADPARAMCOUNT;

    // rgvarg holds the arguments last first; a put's named value is
    // rgvarg[0], which is the last one either way.
    std::vector<Variant> args(params->cArgs);
    // With three arguments, args[0] comes from slot 2 and args[2] from slot 0. A failure reports
    // the slot, because argError counts in rgvarg order.
    for (UINT i = 0; i < params->cArgs; ++i) {
      const UINT slot = params->cArgs - 1 - i;
      if (!FromVariant(params->rgvarg[slot], &args[i])) {
        if (argError != nullptr) *argError = slot;
        return DISP_E_TYPEMISMATCH;
      }
      args[i] = state->FromCaller(std::move(args[i]));
    }
    Variant value;
    switch (object->Invoke(MemberOf(id), kind, args, &value)) {
      case CallStatus::NoMember:
        return DISP_E_MEMBERNOTFOUND;
      case CallStatus::AutomationError:
        return Raise(exception);
      case CallStatus::Ok:
        break;
    }
    if (result == nullptr) return S_OK;
    VariantInit(result);
    const HRESULT hr = state->ToHost(state, value, result);
    return FAILED(hr) ? Raise(exception) : S_OK;
  }

 private:
  ~BridgeObject() override = default;

  void* FindInterface(REFIID iid, void* listed) override {
    // OwnObject casts the pointer back from IDispatch to BridgeObject, so it must be handed out as
    // exactly that type.
    if (listed == nullptr && iid == kIidBridgeObject) return static_cast<IDispatch*>(this);
    return listed;
  }
  void OnReference() override { state->Touch(); }
  // An Expose on another thread may run between the last release and this lock, find the object
  // dying and store a replacement under the same key; comparing with this keeps that entry. The
  // guard's block ends before the delete, because deleting may drop the last reference to State
  // and with it the mutex.
  void OnLastRelease() override {
    {
      std::lock_guard<std::mutex> guard(state->mutex);
      auto it = state->objects.find(object.get());
      if (it != state->objects.end() && it->second == this) state->objects.erase(it);
    }
    delete this;
  }

  bool Admit() {
    state->Touch();
    if (state->OnOwnThread()) return true;
    state->refused++;
    return false;
  }

  HRESULT Raise(EXCEPINFO* exception) const {
    // Cleared first so that wCode stays 0, as EXCEPINFO allows only one of wCode and scode to be
    // set. The caller frees the strings.
    if (exception != nullptr) {
      *exception = EXCEPINFO{};
      exception->scode = DISP_E_EXCEPTION;
      exception->bstrSource = SysAllocString(state->source.c_str());
      std::string what = "the host raised an automation error";
      if (auto sim = dynamic_cast<const sim::SimObject*>(object.get()))
        what += " in its " + sim->TypeName() + " object";
      exception->bstrDescription = BstrFromUtf8(what).Release();
    }
    return DISP_E_EXCEPTION;
  }

  std::shared_ptr<DispatchBridge::State> state;
  ObjectRef object;
};

}  // namespace

ComPtr<IDispatch> DispatchBridge::State::Expose(const std::shared_ptr<State>& self,
                                                const ObjectRef& object) {
  if (!object) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  auto it = objects.find(object.get());
  // The lookup and TryAddRef share one lock, so OnLastRelease cannot delete the object in between.
  // TryAddRef fails for an object already on its last release, and a new one then takes over its
  // entry.
  if (it != objects.end() && it->second->TryAddRef())
    return ComPtr<IDispatch>::Adopt(it->second);
  auto* created = new (std::nothrow) BridgeObject(self, object);
  if (created == nullptr) return nullptr;
  objects[object.get()] = created;
  return ComPtr<IDispatch>::Adopt(created);
}

HRESULT DispatchBridge::State::ToHost(const std::shared_ptr<State>& self, const Variant& in,
                                      VARIANT* out) {
  ObjectRef object = in.AsObject();
  // A DispatchObject wraps an IDispatch the host was given, which ToVariant hands back; other
  // objects are the host's own and need a bridge object.
  if (!object || dynamic_cast<DispatchObject*>(object.get()) != nullptr)
    return ToVariant(in, out);
  ComPtr<IDispatch> dispatch = Expose(self, object);
  if (!dispatch) {
    VariantInit(out);
    return E_OUTOFMEMORY;
  }
  V_VT(out) = VT_DISPATCH;
  // Detach moves the reference into the VARIANT, whose owner releases it with VariantClear.
  V_DISPATCH(out) = dispatch.Detach();
  return S_OK;
}

namespace {

// The host's object behind one of the bridge's own objects, or null.
ObjectRef OwnObject(IDispatch* dispatch) {
  if (dispatch == nullptr) return nullptr;
  ComPtr<IDispatch> own;
  if (FAILED(dispatch->QueryInterface(kIidBridgeObject, own.PutVoid()))) return nullptr;
  // The result is a copy of the ObjectRef, made before own releases the bridge object.
  return static_cast<BridgeObject*>(own.Get())->Object();
}

}  // namespace

Variant DispatchBridge::State::FromCaller(Variant value) const {
  // When a control passes back an object it got from this host, the host receives the original and
  // not a wrapper around its bridge object. wrapper is a plain pointer, kept alive by value.
  auto* wrapper = dynamic_cast<DispatchObject*>(value.AsObject().get());
  if (wrapper == nullptr) return value;
  ObjectRef own = OwnObject(wrapper->DispatchForCurrentThread().Get());
  return own ? Variant(std::move(own)) : value;
}

DispatchBridge::DispatchBridge(const wchar_t* source) : state(std::make_shared<State>()) {
  state->source = source != nullptr ? source : L"";
}

// Objects that controls still hold are not disconnected: they keep State and their host objects,
// and go on answering calls on the bridge's thread.
DispatchBridge::~DispatchBridge() = default;

ComPtr<IDispatch> DispatchBridge::Expose(const ObjectRef& object) {
  return state->Expose(state, object);
}

HRESULT DispatchBridge::ToHost(const Variant& in, VARIANT* out) {
  return state->ToHost(state, in, out);
}

std::size_t DispatchBridge::LiveObjects() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->objects.size();
}

std::vector<std::string> DispatchBridge::LiveObjectTypes() const {
  std::vector<std::string> types;
  std::lock_guard<std::mutex> guard(state->mutex);
  // The keys can be used here because a bridge object leaves the table under this mutex before it
  // lets go of its host object.
  for (const auto& [object, bridge] : state->objects) {
    auto sim = dynamic_cast<const sim::SimObject*>(object);
    types.push_back(sim != nullptr ? sim->TypeName() : "object");
  }
  // The table is ordered by address, so sorting makes the list independent of where objects were
  // allocated; duplicate names stay.
  std::sort(types.begin(), types.end());
  return types;
}

std::uint64_t DispatchBridge::RefusedCalls() const { return state->refused.load(); }
std::uint64_t DispatchBridge::LastActivityMs() const { return state->lastActivity.load(); }

}  // namespace palvo::win32
