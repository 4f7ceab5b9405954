/*
 * Reads the arguments of an IDispatch::Invoke call and writes results back to the caller.
 * Arguments are found by their place in the method's signature, with references followed first,
 * and then converted to text, an interface or a Variant. The interface pointers returned here are
 * borrowed: they carry no reference for the caller to release.
 */
#include "control/win32/dispatch_args.h"

#include <oleauto.h>

#include "platform/win32/dispatch_adapter.h"
#include "platform/win32/win32_handles.h"

namespace palvo::win32 {

VARIANT* ArgumentAt(const DISPPARAMS& params, unsigned index) {
  if (index >= params.cArgs || params.rgvarg == nullptr) return nullptr;
  // Automation stores arguments last to first: with three arguments, index 0 reads rgvarg[2] and
  // index 2 reads rgvarg[0].
  const VARIANT* arg = FollowVariantReferences(params.rgvarg[params.cArgs - 1 - index]);
  if (arg == nullptr || V_VT(arg) == (VT_BYREF | VT_VARIANT)) return nullptr;
  return const_cast<VARIANT*>(arg);
}

HRESULT CheckArgumentReferences(const DISPPARAMS& params, UINT* argError) {
  if (params.rgvarg == nullptr) return params.cArgs == 0 ? S_OK : E_INVALIDARG;
  for (UINT position = 0; position < params.cArgs; ++position) {
    if (FollowVariantReferences(params.rgvarg[position]) == nullptr) {
      // This is the raw place in rgvarg, not the signature index, which is how Invoke reports a
      // bad argument.
      if (argError != nullptr) *argError = position;
      return DISP_E_TYPEMISMATCH;
    }
  }
  return S_OK;
}

bool ArgumentText(const VARIANT& arg, std::string* out) {
  UniqueVariant text;
  // The conversion goes into a temporary, so the caller's argument keeps its type and value.
  if (FAILED(VariantChangeType(text.Get(), const_cast<VARIANT*>(&arg), 0, VT_BSTR))) return false;
  // A null BSTR stands for an empty string, and taking the stored length keeps any embedded null
  // characters.
  const BSTR value = V_BSTR(text.Get());
  *out = value != nullptr ? Utf8FromWide(value, SysStringLen(value)) : std::string();
  return true;
}

IUnknown* ArgumentInterface(const VARIANT& arg) {
  switch (V_VT(&arg)) {
    case VT_DISPATCH:
      return V_DISPATCH(&arg);
    case VT_UNKNOWN:
      return V_UNKNOWN(&arg);
    case VT_BYREF | VT_DISPATCH:
      return V_DISPATCHREF(&arg) != nullptr ? *V_DISPATCHREF(&arg) : nullptr;
    case VT_BYREF | VT_UNKNOWN:
      return V_UNKNOWNREF(&arg) != nullptr ? *V_UNKNOWNREF(&arg) : nullptr;
    default:
      return nullptr;
  }
}

IDispatch* ArgumentDispatch(const VARIANT& arg) {
  IUnknown* object = ArgumentInterface(arg);
  if (object == nullptr) return nullptr;
  // Masking out VT_BYREF treats a dispatch pointer and a reference to one alike; only a VT_UNKNOWN
  // object has to be queried.
  if ((V_VT(&arg) & ~VT_BYREF) == VT_DISPATCH) return static_cast<IDispatch*>(object);
  IDispatch* dispatch = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
    return nullptr;
  }
  // The caller's VARIANT keeps the object alive for the call.
  dispatch->Release();
  return dispatch;
}

Variant ArgumentValue(const VARIANT& arg) {
  Variant value;
  if (!FromVariant(arg, &value)) return Variant();
  return value;
}

void StoreStatusArgument(VARIANT* raw, bool status) {
  // An argument passed by value has nowhere to return a status, so it is left alone.
  if (raw == nullptr || (V_VT(raw) & VT_BYREF) == 0) return;
  switch (V_VT(raw)) {
    case VT_BYREF | VT_I4:
      if (V_I4REF(raw) != nullptr) *V_I4REF(raw) = status ? 1 : 0;
      break;
    case VT_BYREF | VT_INT:
      if (V_INTREF(raw) != nullptr) *V_INTREF(raw) = status ? 1 : 0;
      break;
    case VT_BYREF | VT_BOOL:
      if (V_BOOLREF(raw) != nullptr) *V_BOOLREF(raw) = status ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BYREF | VT_VARIANT:
      if (VARIANT* target = V_VARIANTREF(raw)) {
        // Frees what the caller's variant held before its type and value are overwritten.
        VariantClear(target);
        V_VT(target) = VT_BOOL;
        V_BOOL(target) = status ? VARIANT_TRUE : VARIANT_FALSE;
      }
      break;
    default:
      break;
  }
}

// Null params are accepted as a call without arguments. Named arguments are refused before the
// count is compared, so one named argument gives DISP_E_NONAMEDARGS even when the count matches.
HRESULT CheckArgumentCount(const DISPPARAMS* params, unsigned count) {
  if (params == nullptr) return count == 0 ? S_OK : DISP_E_BADPARAMCOUNT;
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  return params->cArgs == count ? S_OK : DISP_E_BADPARAMCOUNT;
}

HRESULT HostFailure(EXCEPINFO* exception, const wchar_t* source) {
  if (exception != nullptr) {
    *exception = EXCEPINFO{};
    exception->scode = E_FAIL;
    // The strings pass to whoever receives the EXCEPINFO, who frees them.
    exception->bstrSource = SysAllocString(source);
    exception->bstrDescription =
        SysAllocString(L"The host raised an automation error during the call");
  }
  return DISP_E_EXCEPTION;
}

}  // namespace palvo::win32
