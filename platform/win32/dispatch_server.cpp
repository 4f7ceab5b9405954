#include "platform/win32/dispatch_server.h"

#include <new>
#include <utility>

#include "platform/win32/dispatch_adapter.h"

namespace palvo::win32 {

namespace {

std::atomic<long> liveServers{0};

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

bool SameName(const std::wstring& name, const wchar_t* other) {
  std::size_t i = 0;
  for (; i < name.size(); ++i) {
    if (other[i] == L'\0' || FoldAscii(other[i]) != FoldAscii(name[i])) return false;
  }
  return other[i] == L'\0';
}

}  // namespace

ComPtr<IDispatch> DispatchServer::Create(ObjectRef object, std::span<const DispatchMember> members,
                                         std::string_view source) {
  if (object == nullptr) return nullptr;
  try {
    return ComPtr<IDispatch>::Adopt(new DispatchServer(std::move(object), members, source));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

long DispatchServer::LiveCount() { return liveServers.load(); }

DispatchServer::DispatchServer(ObjectRef target, std::span<const DispatchMember> members,
                               std::string_view sourceName)
    : object(std::move(target)), source(WideFromUtf8(sourceName)) {
  entries.reserve(members.size());
  for (const DispatchMember& m : members) {
    entries.push_back(Entry{m.id, WideFromUtf8(m.name), m.kind, m.params, m.int32Args,
                            m.anyArgs, object->GetMemberId(m.name)});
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
    if (entry.member != kNoMember && SameName(entry.name, names[0])) {
      ids[0] = entry.id;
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
  if (entry == nullptr || entry->member == kNoMember) return DISP_E_MEMBERNOTFOUND;
  try {
    return Call(*entry, locale, flags, *params, result, exception, argError);
  } catch (const std::bad_alloc&) {
    if (result != nullptr) VariantClear(result);
    return E_OUTOFMEMORY;
  }
}

const DispatchServer::Entry* DispatchServer::Find(DISPID id) const {
  for (const Entry& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

HRESULT DispatchServer::Call(const Entry& entry, LCID locale, WORD flags,
                             const DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                             UINT* argError) {
  const bool putFlag = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const bool getFlag = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
  CallKind kind = CallKind::Method;
  if (entry.kind == DispatchMemberKind::Method) {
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
  if (entry.params != kAnyParamCount &&
      params.cArgs != static_cast<UINT>(entry.params + (put ? 1 : 0))) {
    return DISP_E_BADPARAMCOUNT;
  }

  // rgvarg holds the arguments last first; a put's value (named
  // DISPID_PROPERTYPUT, so at position 0) thereby comes last.
  std::vector<Variant> args(params.cArgs);
  for (UINT i = 0; i < params.cArgs; ++i) {
    const UINT position = params.cArgs - 1 - i;
    const std::uint32_t bit = i < 32 ? DispatchArg(i) : 0;
    VARIANT& in = params.rgvarg[position];
    // A chain of references that does not end is no value, whatever the
    // member takes.
    if (FollowVariantReferences(in) == nullptr) {
      if (argError != nullptr) *argError = position;
      return DISP_E_TYPEMISMATCH;
    }
    if (entry.int32Args & bit) {
      // VariantChangeTypeEx reads through VT_BYREF, VT_BYREF|VT_VARIANT
      // and an object's default value, as automation does for a long.
      UniqueVariant coerced;
      const HRESULT hr = VariantChangeTypeEx(coerced.Get(), &in, locale, 0, VT_I4);
      if (FAILED(hr)) {
        if (hr == E_OUTOFMEMORY) return hr;
        if (argError != nullptr) *argError = position;
        return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
      }
      args[i] = Variant(static_cast<std::int32_t>(V_I4(coerced.Get())));
    } else if (!FromVariant(in, &args[i]) && !(entry.anyArgs & bit)) {
      if (argError != nullptr) *argError = position;
      return DISP_E_TYPEMISMATCH;
    }
  }

  Variant value;
  const bool wantResult = result != nullptr && !put;
  switch (object->Invoke(entry.member, kind, args, wantResult ? &value : nullptr)) {
    case CallStatus::Ok:
      break;
    case CallStatus::NoMember:
      return DISP_E_MEMBERNOTFOUND;
    case CallStatus::AutomationError:
      return Raise(exception, "The call failed.");
  }
  if (wantResult) {
    HRESULT hr = ToVariant(value, result, ArrayForm::Variants);
    if (hr == E_OUTOFMEMORY) return hr;
    if (FAILED(hr)) return Raise(exception, "The result cannot be passed to automation.");
  }
  return S_OK;
}

HRESULT DispatchServer::Raise(EXCEPINFO* exception, std::string_view description) const {
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->bstrSource = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
    exception->bstrDescription = BstrFromUtf8(description).Release();
    exception->scode = E_FAIL;
  }
  return DISP_E_EXCEPTION;
}

}  // namespace palvo::win32
