// Reading the arguments of the controls' own automation members from
// DISPPARAMS, the way the clients of the controls pass them: by value, by
// reference (compiled clients' variables) or as a VARIANT by reference
// (script clients' variables).
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <string>

#include "platform/late_bound.h"

namespace palvo::win32 {

// Argument `index` counted from the first, with VT_BYREF|VT_VARIANT
// followed to the VARIANT it points at (FollowVariantReferences); null when
// there is no such argument, a by-reference pointer is null or the chain of
// references does not end.
VARIANT* ArgumentAt(const DISPPARAMS& params, unsigned index);

// DISP_E_TYPEMISMATCH, with the argument's position in *argError, when any
// argument is a chain of VARIANTs by reference that does not end; S_OK
// otherwise. `params` must hold cArgs arguments.
HRESULT CheckArgumentReferences(const DISPPARAMS& params, UINT* argError);

// The argument as text (anything automation converts to a string); false
// when it does not convert.
bool ArgumentText(const VARIANT& arg, std::string* out);

// The interface pointer the argument holds: VT_DISPATCH or VT_UNKNOWN, by
// value or by reference; null (no reference taken) for anything else.
IUnknown* ArgumentInterface(const VARIANT& arg);

// The argument as an object: VT_DISPATCH, or VT_UNKNOWN that offers
// IDispatch, by value or by reference. Null (no reference taken) for a null
// object or anything else.
IDispatch* ArgumentDispatch(const VARIANT& arg);

// The argument as the core's Variant; Empty when it does not convert.
Variant ArgumentValue(const VARIANT& arg);

// Stores a status through a by-reference argument: BOOL* (VT_BYREF|VT_I4,
// VT_BYREF|VT_INT) receives 1 or 0, VARIANT_BOOL* VARIANT_TRUE or
// VARIANT_FALSE, a VARIANT by reference becomes VT_BOOL. An argument that is
// not by reference (a script that cannot pass one) is left alone. The
// argument must be the raw one from DISPPARAMS, not followed.
void StoreStatusArgument(VARIANT* raw, bool status);

// Checks the argument count and that no named arguments came.
HRESULT CheckArgumentCount(const DISPPARAMS* params, unsigned count);

// DISP_E_EXCEPTION with `exception` (may be null) naming `source` and
// saying that the host failed inside the call.
HRESULT HostFailure(EXCEPINFO* exception, const wchar_t* source);

}  // namespace palvo::win32
