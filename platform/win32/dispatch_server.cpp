#include "platform/win32/dispatch_server.h"

#include <new>
#include <utility>

#include "platform/ascii.h"
#include "platform/win32/dispatch_adapter.h"

namespace palvo::win32 {

namespace {

std::atomic<long> liveServers{0};

// Folds only A to Z, whatever the locale: L'Q' becomes L'q', while accented letters must match
// exactly.
wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

// The terminator check in the loop keeps it from reading past a shorter `other`; the final one
// rejects a longer `other`, so "Text" does not match "TextArray".
bool SameName(const std::wstring& name, const wchar_t* other) {
  std::size_t i = 0;
  for (; i < name.size(); ++i) {
    if (other[i] == L'\0' || FoldAscii(other[i]) != FoldAscii(name[i])) return false;
  }
  return other[i] == L'\0';
}

// A LateBound object as a server's target: its members take no
// out-parameters, so the arguments it is given stay as they came.
class LateBoundTarget final : public DispatchTarget {
 public:
  explicit LateBoundTarget(ObjectRef o) : object(std::move(o)) {}
  MemberId GetMemberId(std::string_view name) override { return object->GetMemberId(name); }
  CallStatus Invoke(MemberId id, CallKind kind, std::span<Variant> args,
                    Variant* result) override {
    return object->Invoke(id, kind, args, result);
  }

 private:
  ObjectRef object;
};

// The interface an argument holds (VT_DISPATCH or VT_UNKNOWN, by value or by
// reference, `arg` followed through VARIANTs by reference), or null.
IUnknown* HeldInterface(const VARIANT& arg) {
  const VARIANT* in = FollowVariantReferences(arg);
  if (in == nullptr) return nullptr;
  switch (V_VT(in)) {
    case VT_DISPATCH:
      return V_DISPATCH(in);
    case VT_UNKNOWN:
      return V_UNKNOWN(in);
    case VT_BYREF | VT_DISPATCH:
      return V_DISPATCHREF(in) != nullptr ? *V_DISPATCHREF(in) : nullptr;
    case VT_BYREF | VT_UNKNOWN:
      return V_UNKNOWNREF(in) != nullptr ? *V_UNKNOWNREF(in) : nullptr;
    default:
      return nullptr;
  }
}

// Writes an out-parameter's Bool back through the client's argument, as
// DispatchMember::outArgs describes; `raw` is the argument as it came, not
// followed.
void StoreOutArgument(VARIANT& raw, const Variant& value) {
  const bool* answer = value.AsBool();
  if (answer == nullptr) return;
  switch (V_VT(&raw)) {
    case VT_BYREF | VT_I4:
      if (V_I4REF(&raw) != nullptr) *V_I4REF(&raw) = *answer ? 1 : 0;
      break;
    case VT_BYREF | VT_INT:
      if (V_INTREF(&raw) != nullptr) *V_INTREF(&raw) = *answer ? 1 : 0;
      break;
    case VT_BYREF | VT_BOOL:
      if (V_BOOLREF(&raw) != nullptr) *V_BOOLREF(&raw) = *answer ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BYREF | VT_VARIANT:
      if (VARIANT* target = V_VARIANTREF(&raw)) {
        VariantClear(target);
        V_VT(target) = VT_BOOL;
        V_BOOL(target) = *answer ? VARIANT_TRUE : VARIANT_FALSE;
      }
      break;
    default:
      break;
  }
}

// Coerces `in` the way automation does: to VT_I4 as VariantChangeTypeEx
// reads it (through VT_BYREF, one VARIANT by reference and an object's
// default value), to VT_BSTR from the VARIANT at the end of its chain of
// references (DISP_E_TYPEMISMATCH when a null reference ends it).
HRESULT Coerce(const VARIANT& in, LCID locale, VARTYPE type, VARIANT* out) {
  const VARIANT* value = &in;
  if (type == VT_BSTR) {
    value = FollowVariantReferences(in);
    if (value == nullptr || V_VT(value) == (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
  }
  return VariantChangeTypeEx(out, const_cast<VARIANT*>(value), locale, 0, type);
}

}  // namespace

MemberId FindDispatchMember(std::span<const DispatchMember> members, std::string_view name) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (EqualsIgnoringAsciiCase(name, members[i].name)) return static_cast<MemberId>(i);
  }
  return kNoMember;
}

ComPtr<IDispatch> DispatchServer::Create(std::shared_ptr<DispatchTarget> target,
                                         std::span<const DispatchMember> members,
                                         std::string_view source) {
  if (target == nullptr) return nullptr;
  try {
    return ComPtr<IDispatch>::Adopt(new DispatchServer(std::move(target), members, source));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ComPtr<IDispatch> DispatchServer::Create(ObjectRef object, std::span<const DispatchMember> members,
                                         std::string_view source) {
  if (object == nullptr) return nullptr;
  try {
    return Create(std::make_shared<LateBoundTarget>(std::move(object)), members, source);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

long DispatchServer::LiveCount() { return liveServers.load(); }

DispatchServer::DispatchServer(std::shared_ptr<DispatchTarget> callee,
                               std::span<const DispatchMember> members,
                               std::string_view sourceName)
    : target(std::move(callee)), source(WideFromUtf8(sourceName)) {
  entries.reserve(members.size());
  for (const DispatchMember& m : members) {
    Entry entry{m, WideFromUtf8(m.name), target->GetMemberId(m.name), source,
                "The call failed."};
    if (m.failure != nullptr) {
      if (!m.failure->source.empty()) entry.failureSource = WideFromUtf8(m.failure->source);
      entry.failureDescription = m.failure->description;
    }
    // The caller's table need not outlive the server.
    entry.member.name = {};
    entry.member.failure = nullptr;
    entries.push_back(std::move(entry));
  }
  ++liveServers;
}

DispatchServer::~DispatchServer() { --liveServers; }

HRESULT DispatchServer::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}

HRESULT DispatchServer::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT DispatchServer::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
  for (const Entry& entry : entries) {
    if (entry.id != kNoMember && SameName(entry.name, names[0])) {
      ids[0] = entry.member.id;
      // The remaining names would be parameter names, which no member has.
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchServer::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  if (result != nullptr) VariantInit(result);
  const Entry* entry = Find(id);
  if (entry == nullptr || entry->id == kNoMember) return DISP_E_MEMBERNOTFOUND;
  try {
    return Call(*entry, locale, flags, *params, result, exception, argError);
  } catch (const std::bad_alloc&) {
    if (result != nullptr) VariantClear(result);
    return E_OUTOFMEMORY;
  }
}

const DispatchServer::Entry* DispatchServer::Find(DISPID id) const {
  for (const Entry& entry : entries) {
    if (entry.member.id == id) return &entry;
  }
  return nullptr;
}

HRESULT DispatchServer::Call(const Entry& entry, LCID locale, WORD flags,
                             const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                             UINT* argError) {
  const DispatchMember& member = entry.member;
  const bool putFlag = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const bool getFlag = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
  CallKind kind = CallKind::Method;
  if (member.kind == DispatchMemberKind::Method) {
    if (putFlag || !getFlag) return DISP_E_MEMBERNOTFOUND;
  } else if (putFlag) {
    kind = CallKind::PropertyPut;
  } else if (getFlag) {
    kind = CallKind::PropertyGet;
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }

  const bool put = kind == CallKind::PropertyPut;
  if (put) {
    if (params.cArgs == 0) return DISP_E_BADPARAMCOUNT;
    if (params.cNamedArgs > 1 ||
        (params.cNamedArgs == 1 && params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)) {
      return DISP_E_NONAMEDARGS;
    }
  } else if (params.cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  if (member.params != kAnyParamCount &&
      params.cArgs != static_cast<UINT>(member.params + (put ? 1 : 0))) {
    return DISP_E_BADPARAMCOUNT;
  }

  // rgvarg holds the arguments last first; a put's value (named
  // DISPID_PROPERTYPUT, so at position 0) thereby comes last.
  auto in = [&params](UINT i) -> VARIANT& { return params.rgvarg[params.cArgs - 1 - i]; };
  auto declared = [](std::uint32_t set, UINT i) { return i < 32 && (set & DispatchArg(i)) != 0; };
  std::vector<Variant> args(params.cArgs);
  for (UINT i = 0; i < params.cArgs; ++i) {
    const UINT position = params.cArgs - 1 - i;
    auto refuse = [&](HRESULT hr) {
      if (argError != nullptr) *argError = position;
      return hr;
    };
    // A chain of references that does not end is no value, whatever the
    // member takes.
    if (FollowVariantReferences(in(i)) == nullptr) return refuse(DISP_E_TYPEMISMATCH);
    if (declared(member.outArgs, i)) continue;
    if (declared(member.int32Args, i) || declared(member.textArgs, i)) {
      const bool text = declared(member.textArgs, i);
      UniqueVariant coerced;
      const HRESULT hr = Coerce(in(i), locale, text ? VT_BSTR : VT_I4, coerced.Get());
      if (FAILED(hr)) {
        if (hr == E_OUTOFMEMORY) return hr;
        return refuse(hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH);
      }
      if (text) {
        const BSTR value = V_BSTR(coerced.Get());
        args[i] = Variant(value != nullptr ? Utf8FromWide(value, SysStringLen(value))
                                           : std::string());
      } else {
        args[i] = Variant(static_cast<std::int32_t>(V_I4(coerced.Get())));
      }
    } else if (!FromVariant(in(i), &args[i]) && !declared(member.anyArgs, i)) {
      return refuse(DISP_E_TYPEMISMATCH);
    }
  }

  Variant value;
  const bool wantResult = result != nullptr && !put;
  const CallStatus status = target->Invoke(entry.id, kind, args, wantResult ? &value : nullptr);
  for (UINT i = 0; i < params.cArgs; ++i) {
    if (declared(member.outArgs, i)) StoreOutArgument(in(i), args[i]);
  }
  // The objects the member was given go before the references handed over
  // with them.
  args.clear();
  for (UINT i = 0; i < params.cArgs; ++i) {
    if (!declared(member.handedArgs, i)) continue;
    if (IUnknown* handed = HeldInterface(in(i))) handed->Release();
  }
  switch (status) {
    case CallStatus::Ok:
      break;
    case CallStatus::NoMember:
      return DISP_E_MEMBERNOTFOUND;
    case CallStatus::AutomationError:
      return Raise(exception, entry.failureSource, entry.failureDescription);
  }
  if (wantResult) {
    HRESULT hr = ToVariant(value, result, ArrayForm::Variants);
    if (hr == E_OUTOFMEMORY) return hr;
    if (FAILED(hr)) return Raise(exception, source, "The result cannot be passed to automation.");
  }
  return S_OK;
}

HRESULT DispatchServer::Raise(EXCEPINFO* exception, const std::wstring& from,
                              std::string_view description) const {
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->bstrSource = SysAllocStringLen(from.data(), static_cast<UINT>(from.size()));
    exception->bstrDescription = BstrFromUtf8(description).Release();
    exception->scode = E_FAIL;
  }
  return DISP_E_EXCEPTION;
}

}  // namespace palvo::win32
