// Host automation objects over IDispatch: DispatchObject implements the
// core's LateBound over an IDispatch the host hands in, and the functions
// below convert between the core's Variant and VARIANT in both directions.
//
// Name lookup (GetMemberId) asks IDispatch::GetIDsOfNames first. Its
// DISP_E_UNKNOWNNAME means the object has no such member. Any other failure
// (script objects answer E_NOTIMPL) falls back to IDispatchEx::GetDispID,
// ignoring case; an object reached that way is then always called through
// IDispatchEx::InvokeEx. A name neither resolves is absent (kNoMember).
//
// Calls: a method is DISPATCH_METHOD, a property get is DISPATCH_METHOD |
// DISPATCH_PROPERTYGET (as late-binding callers send it, so that an object
// that implements the member as a method still answers), a put is
// DISPATCH_PROPERTYPUT with the value as the named argument
// DISPID_PROPERTYPUT. Every failing HRESULT of the call, DISP_E_EXCEPTION
// included, is CallStatus::AutomationError; so is an argument that cannot be
// expressed as a VARIANT (see ToVariant), in which case nothing is called.
//
// Threading: a DispatchObject is bound to the apartment of the thread that
// created it (see apartment_binding.h) and may be used from any thread at the
// same time. Each call reaches the object through the interface of the
// calling thread's apartment (the object itself at home, a proxy elsewhere),
// obtained for the call and released on that thread before it returns; no
// thread ever calls the pointer of another apartment. A thread that cannot
// reach the object (it has no COM; or the object was bound in the
// multithreaded apartment and the thread is not in it; or it was created on
// a thread without COM and this is another thread) finds no member
// (kNoMember) and its calls end with CallStatus::AutomationError: the host
// wrappers resolve names where the object arrived, so a lookup there never
// fails this way, and a call from a thread that may not make it is an error,
// not a default.
#pragma once

#include <dispex.h>
#include <oaidl.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/late_bound.h"
#include "platform/win32/apartment_binding.h"
#include "platform/win32/win32_handles.h"

namespace palvo::win32 {

// IID of IDispatchEx. MinGW-w64's libuuid declares IID_IDispatchEx but does
// not define it, so the Windows side uses this one.
extern const IID kIidDispatchEx;

class DispatchObject : public LateBound {
 public:
  // Holds one reference to `dispatch`, which must not be null and must be
  // valid on the calling thread, and binds it to the thread's apartment.
  explicit DispatchObject(ComPtr<IDispatch> dispatch);

  MemberId GetMemberId(std::string_view name) override;
  CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                    Variant* result) override;

  // The wrapped object as the calling thread may call it, with a new
  // reference that the caller releases on this thread; null when this thread
  // cannot reach it.
  ComPtr<IDispatch> DispatchForCurrentThread() const { return binding.ForCurrentThread(); }
  // Whether names of this object have been resolved through IDispatchEx.
  bool UsesDispatchEx() const { return usesDispatchEx.load(); }
  const ApartmentBinding& Binding() const { return binding; }

 private:
  ApartmentBinding binding;
  std::atomic<bool> usesDispatchEx{false};  // set once a name resolved through it
};

// A DispatchObject over `dispatch` (taking its own reference, bound to the
// calling thread's apartment), or null for a null pointer.
ObjectRef WrapDispatch(IDispatch* dispatch);

// VARIANT -> Variant. True when `in` converted; false, with `out` Empty, when
// it holds nothing the core can take. Accepted:
//   VT_EMPTY, VT_NULL, VT_ERROR (a missing optional argument) -> Empty;
//   VT_I1, VT_I2, VT_I4, VT_INT, VT_UI1, VT_UI2, VT_UI4, VT_UINT, VT_I8, VT_UI8
//     -> Int32, or Double when the value does not fit in 32 bits;
//   VT_R4, VT_R8, VT_CY, VT_DECIMAL -> Double;  VT_BOOL -> Bool;
//   VT_BSTR -> Text (UTF-16 to UTF-8; a null BSTR is the empty text);
//   VT_DISPATCH, and VT_UNKNOWN that offers IDispatch -> Object (a
//     DispatchObject), a null pointer -> Empty;
//   one-dimensional VT_ARRAY of VT_BSTR -> TextArray; of VT_R8, VT_R4 or the
//     integer types -> DoubleArray; of VT_VARIANT -> TextArray when every
//     element is a text, DoubleArray when every element is a number (the
//     empty array of variants is an empty DoubleArray);
//   each of these VT_BYREF, and VT_BYREF|VT_VARIANT pointing at one of them.
// Everything else (dates, interfaces without IDispatch, arrays of several
// dimensions or of mixed elements, null by-reference pointers) does not
// convert. Callers that read host results treat that as Empty, so the host
// wrappers yield their defaults.
bool FromVariant(const VARIANT& in, Variant* out);

// How many VARIANTs by reference a chain may pass through before the VARIANT
// it stands for. Clients pass one (a script's variable); a longer chain is
// refused as if it did not end.
inline constexpr int kMaxVariantReferences = 8;

// The VARIANT that `in` stands for: VT_BYREF|VT_VARIANT followed to the end
// of the chain, `in` itself when it is no VARIANT by reference. A null
// reference ends the chain at the VARIANT that holds it (callers treat that
// as no value). Null when the chain does not end within
// kMaxVariantReferences: a VARIANT that points at itself, or two that point
// at each other. Every reader of automation arguments follows references
// through this one, so that no argument can make a call run without end.
const VARIANT* FollowVariantReferences(const VARIANT& in);

// How ToVariant builds arrays: typed (VT_ARRAY|VT_BSTR, VT_ARRAY|VT_R8), what
// the host takes for its lists and render values, or as arrays of VARIANTs
// each holding a VT_BSTR or VT_R8, the only arrays script clients can index.
enum class ArrayForm { Typed, Variants };

// Variant -> VARIANT. `out` must be cleared or uninitialised; on success it
// owns what it holds. Empty -> VT_EMPTY, Int32 -> VT_I4, Bool -> VT_BOOL,
// Double -> VT_R8, Text -> VT_BSTR, TextArray and DoubleArray -> a
// one-dimensional SAFEARRAY with lower bound 0 in the given form,
// Object -> VT_DISPATCH of the wrapped object when it is a DispatchObject,
// as the calling thread may pass it on (DispatchForCurrentThread);
// RPC_E_WRONG_THREAD, `out` VT_EMPTY, when this thread cannot reach it.
// Other objects have no IDispatch: DISP_E_TYPEMISMATCH, `out` VT_EMPTY.
// E_OUTOFMEMORY when a string or array cannot be allocated.
HRESULT ToVariant(const Variant& in, VARIANT* out, ArrayForm arrays = ArrayForm::Typed);

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD.
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
std::wstring WideFromUtf8(std::string_view text);
// A new BSTR holding `text`; null only when out of memory.
UniqueBstr BstrFromUtf8(std::string_view text);

}  // namespace palvo::win32
