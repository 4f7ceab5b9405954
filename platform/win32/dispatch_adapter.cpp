#include "platform/win32/dispatch_adapter.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace palvo::win32 {

// {A6EF9860-C720-11D0-9337-00A0C90DCAA9}
const IID kIidDispatchEx = {
    0xa6ef9860, 0xc720, 0x11d0, {0x93, 0x37, 0x00, 0xa0, 0xc9, 0x0d, 0xca, 0xa9}};

static_assert(kNoMember == DISPID_UNKNOWN,
              "an id that GetIDsOfNames never gives for a real member marks absence");

namespace {

// Arrays of VARIANTs nest; the bound keeps a broken or cyclic nesting from
// recursing without end.
constexpr int kMaxVariantDepth = 8;

// Declared ahead because arrays of VARIANTs recurse: ArrayToVariant converts each element through
// Convert, which calls ArrayToVariant for arrays.
bool Convert(const VARIANT& in, Variant* out, int depth);

// A value that fits 32 bits stays an integer and a wider one becomes a double, exact up to 2^53 in
// magnitude: 2147483648, one past INT32_MAX, comes out as 2147483648.0.
Variant FromSigned(std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
  return Variant(static_cast<double>(v));
}

// Takes the unsigned value as it is, so that a VT_UI4 of 4294967295 becomes 4294967295.0 and not
// -1.
Variant FromUnsigned(std::uint64_t v) {
  if (v <= static_cast<std::uint64_t>(INT32_MAX)) return Variant(static_cast<std::int32_t>(v));
  return Variant(static_cast<double>(v));
}

// Copies the bytes instead of dereferencing a cast pointer, so `data` needs no particular
// alignment. T must be trivially copyable. A loaded BSTR or interface pointer is only borrowed:
// its owner still frees it.
template <typename T>
T Load(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Calls `use` with the integer of element type `vt` stored at `data`; false
// for types that are not integers.
template <typename Use>
bool VisitInteger(VARTYPE vt, const void* data, Use&& use) {
  switch (vt) {
    case VT_I1:
      use(Load<signed char>(data));
      return true;
    case VT_UI1:
      use(Load<unsigned char>(data));
      return true;
    case VT_I2:
      use(Load<SHORT>(data));
      return true;
    case VT_UI2:
      use(Load<USHORT>(data));
      return true;
    case VT_I4:
      use(Load<LONG>(data));
      return true;
    case VT_UI4:
      use(Load<ULONG>(data));
      return true;
    case VT_INT:
      use(Load<INT>(data));
      return true;
    case VT_UINT:
      use(Load<UINT>(data));
      return true;
    case VT_I8:
      use(Load<LONGLONG>(data));
      return true;
    case VT_UI8:
      use(Load<ULONGLONG>(data));
      return true;
    default:
      return false;
  }
}

// A number of element type `vt` stored at `data`, as a double. False for
// types that are not plain numbers.
bool NumberAt(VARTYPE vt, const void* data, double* out) {
  if (vt == VT_R8) {
    *out = Load<double>(data);
    return true;
  }
  if (vt == VT_R4) {
    *out = Load<float>(data);
    return true;
  }
  return VisitInteger(vt, data, [out](auto v) { *out = static_cast<double>(v); });
}

// Also decides which element types an array may have, since ArrayToVariant refuses a size of 0.
// Arrays of VT_BOOL or VT_CY are therefore rejected although ScalarToVariant accepts single values
// of both. A type added here needs a branch that reads it there.
std::size_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_R8:
      return sizeof(double);
    case VT_R4:
      return sizeof(float);
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return 4;
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Keeps a SAFEARRAY's data locked while its elements are read.
class ArrayData {
 public:
  explicit ArrayData(SAFEARRAY* a) : array(a) {
    // A failed lock leaves `data` null, which tells the caller not to read and the destructor not
    // to unlock.
    if (FAILED(SafeArrayAccessData(array, &data))) data = nullptr;
  }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  ~ArrayData() {
    if (data) SafeArrayUnaccessData(array);
  }
  const unsigned char* Get() const { return static_cast<const unsigned char*>(data); }

 private:
  SAFEARRAY* array;
  void* data = nullptr;
};

// Yields a text array or a double array; integer elements widen to double. One element that cannot
// be converted fails the whole array, and `out` is assigned only on success.
bool ArrayToVariant(SAFEARRAY* array, VARTYPE elementType, Variant* out, int depth) {
  if (array == nullptr || SafeArrayGetDim(array) != 1) return false;
  const std::size_t size = ElementSize(elementType);
  // The element size must be what the declared type says, or the reads
  // below would run past the elements.
  if (size == 0 || SafeArrayGetElemsize(array) != size) return false;
  // What the array says it holds must match the VARIANT's claim as well: a
  // pointer and a double have the same size on x86_64.
  VARTYPE actual = VT_EMPTY;
  // An array may carry no type of its own, in which case this call fails. Numbers are then read on
  // the strength of the matching size alone, but BSTR and VARIANT elements lead to pointers and
  // need the confirmed type.
  if (SUCCEEDED(SafeArrayGetVartype(array, &actual))) {
    if (actual != elementType) return false;
  } else if (elementType == VT_BSTR || elementType == VT_VARIANT) {
    return false;
  }
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return false;
  }
  // Both bounds are inclusive, and widening before the subtraction keeps extreme LONG bounds from
  // overflowing. Bounds 0 and 4 give 5 elements; an empty array's 0 and -1 give 0.
  const std::int64_t count = static_cast<std::int64_t>(upper) - lower + 1;
  if (count < 0) return false;
  ArrayData data(array);
  if (count > 0 && data.Get() == nullptr) return false;

  if (elementType == VT_BSTR) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      BSTR b = Load<BSTR>(data.Get() + i * size);
      // A null BSTR counts as empty text. The length comes from the BSTR itself, so embedded null
      // characters do not cut the text short.
      texts.push_back(Utf8FromWide(b, b ? SysStringLen(b) : 0));
    }
    *out = Variant(std::move(texts));
    return true;
  }
  if (elementType == VT_VARIANT) {
    // At most one of these vectors fills: the first element settles the kind and an element of the
    // other kind fails the array. The values 1 and 2.5 give {1.0, 2.5}, while 1 and "a" fail, as
    // does a boolean, an empty value, an object or a nested array. No elements at all give an
    // empty double array.
    std::vector<std::string> texts;
    std::vector<double> numbers;
    for (std::int64_t i = 0; i < count; ++i) {
      const auto* element = reinterpret_cast<const VARIANT*>(data.Get() + i * size);
      Variant value;
      if (!Convert(*element, &value, depth + 1)) return false;
      if (const std::string* text = value.AsText()) {
        if (!numbers.empty()) return false;
        texts.push_back(*text);
      } else if (const std::int32_t* n = value.AsInt32()) {
        if (!texts.empty()) return false;
        numbers.push_back(*n);
      } else if (const double* d = value.AsDouble()) {
        if (!texts.empty()) return false;
        numbers.push_back(*d);
      } else {
        return false;
      }
    }
    *out = texts.empty() ? Variant(std::move(numbers)) : Variant(std::move(texts));
    return true;
  }
  std::vector<double> numbers(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    if (!NumberAt(elementType, data.Get() + i * size, &numbers[i])) return false;
  }
  *out = Variant(std::move(numbers));
  return true;
}

// A value of base type `vt` stored at `data` (the VARIANT's own storage for
// a by-value VARIANT, the pointed-at storage for a by-reference one).
bool ScalarToVariant(VARTYPE vt, const void* data, Variant* out) {
  // The visitor passes on the exact C++ type, whose signedness picks the range check at compile
  // time, so a large VT_UI8 never passes through a signed type.
  const bool integer = VisitInteger(vt, data, [out](auto v) {
    if constexpr (std::is_signed_v<decltype(v)>)
      *out = FromSigned(v);
    else
      *out = FromUnsigned(v);
  });
  if (integer) return true;
  switch (vt) {
    // The code inside a VT_ERROR is dropped, so an omitted optional argument, which COM passes as
    // VT_ERROR, reads as empty.
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
      *out = Variant();
      return true;
    case VT_R4:
      *out = Variant(static_cast<double>(Load<float>(data)));
      return true;
    case VT_R8:
      *out = Variant(Load<double>(data));
      return true;
    // Currency is a 64-bit count of ten-thousandths: a stored 12345 means 1.2345.
    case VT_CY:
      *out = Variant(static_cast<double>(Load<CY>(data).int64) / 10000.0);
      return true;
    case VT_DECIMAL: {
      DECIMAL dec = Load<DECIMAL>(data);
      double d = 0;
      if (FAILED(VarR8FromDec(&dec, &d))) return false;
      *out = Variant(d);
      return true;
    }
    // VARIANT_TRUE is -1, but comparing with VARIANT_FALSE lets any other nonzero value count as
    // true as well.
    case VT_BOOL:
      *out = Variant(Load<VARIANT_BOOL>(data) != VARIANT_FALSE);
      return true;
    case VT_BSTR: {
      BSTR b = Load<BSTR>(data);
      *out = Variant(Utf8FromWide(b, b ? SysStringLen(b) : 0));
      return true;
    }
    case VT_DISPATCH: {
      IDispatch* dispatch = Load<IDispatch*>(data);
      *out = dispatch ? Variant(WrapDispatch(dispatch)) : Variant();
      return true;
    }
    case VT_UNKNOWN: {
      IUnknown* unknown = Load<IUnknown*>(data);
      if (unknown == nullptr) {
        *out = Variant();
        return true;
      }
      ComPtr<IDispatch> dispatch;
      // QueryInterface returns a reference that is already counted, so it is moved into the new
      // DispatchObject instead of going through WrapDispatch, which starts from a raw pointer. An
      // object without IDispatch cannot be called by name and is refused.
      if (FAILED(unknown->QueryInterface(IID_IDispatch, dispatch.PutVoid())) || !dispatch) {
        return false;
      }
      *out = Variant(ObjectRef(std::make_shared<DispatchObject>(std::move(dispatch))));
      return true;
    }
    default:
      return false;
  }
}

bool Convert(const VARIANT& given, Variant* out, int depth) {
  *out = Variant();
  if (depth > kMaxVariantDepth) return false;
  const VARIANT* target = FollowVariantReferences(given);
  if (target == nullptr) return false;
  const VARIANT& in = *target;
  const VARTYPE vt = V_VT(&in);
  const bool byRef = (vt & VT_BYREF) != 0;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (byRef && V_BYREF(&in) == nullptr) return false;

  if (vt & VT_ARRAY) {
    if (vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK)) return false;
    SAFEARRAY* array = byRef ? *V_ARRAYREF(&in) : V_ARRAY(&in);
    return ArrayToVariant(array, base, out, depth);
  }
  if (vt & ~(VT_BYREF | VT_TYPEMASK)) return false;  // VT_VECTOR and the like
  if (byRef) {
    if (base == VT_VARIANT) return false;  // a null reference ended the chain
    if (base == VT_EMPTY || base == VT_NULL) return false;
    return ScalarToVariant(base, V_BYREF(&in), out);
  }
  if (base == VT_VARIANT) return false;  // only valid by reference
  const void* storage = base == VT_DECIMAL ? static_cast<const void*>(&V_DECIMAL(&in))
                                           : static_cast<const void*>(&V_I8(&in));
  return ScalarToVariant(base, storage, out);
}

// Fills a new one-dimensional array of `count` elements of type `vt`:
// `fill(slots)` stores each element in the locked data and reports whether
// it could; the array owns what was stored either way.
template <typename Fill>
HRESULT MakeArray(VARTYPE vt, std::size_t count, VARIANT* out, Fill fill) {
  if (count > static_cast<std::size_t>(LONG_MAX)) return E_OUTOFMEMORY;
  UniqueSafeArray array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(count)));
  if (!array.Get()) return E_OUTOFMEMORY;
  if (count > 0) {
    void* slots = nullptr;
    if (FAILED(SafeArrayAccessData(array.Get(), &slots))) return E_OUTOFMEMORY;
    const bool complete = fill(slots);
    // Unlocked before `complete` is tested, because a locked SAFEARRAY cannot be destroyed when
    // the early return drops it.
    SafeArrayUnaccessData(array.Get());
    if (!complete) return E_OUTOFMEMORY;
  }
  // `out` is touched only once the array is complete, so a failure leaves it as the caller
  // initialised it.
  V_VT(out) = VT_ARRAY | vt;
  V_ARRAY(out) = array.Release();
  return S_OK;
}

// The slots of a new array start zeroed: null BSTRs, VT_EMPTY VARIANTs.
HRESULT TextArrayToVariant(const std::vector<std::string>& texts, ArrayForm form, VARIANT* out) {
  if (form == ArrayForm::Typed) {
    return MakeArray(VT_BSTR, texts.size(), out, [&](void* data) {
      auto* slots = static_cast<BSTR*>(data);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        slots[i] = BstrFromUtf8(texts[i]).Release();
        // Empty text still yields a BSTR of length zero, so null here means that the allocation
        // failed.
        if (slots[i] == nullptr) return false;
      }
      return true;
    });
  }
  return MakeArray(VT_VARIANT, texts.size(), out, [&](void* data) {
    auto* slots = static_cast<VARIANT*>(data);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      V_BSTR(&slots[i]) = BstrFromUtf8(texts[i]).Release();
      if (V_BSTR(&slots[i]) == nullptr) return false;
      // The tag goes in after the pointer has been checked, so a slot whose allocation failed
      // remains VT_EMPTY.
      V_VT(&slots[i]) = VT_BSTR;
    }
    return true;
  });
}

HRESULT DoubleArrayToVariant(const std::vector<double>& numbers, ArrayForm form, VARIANT* out) {
  if (form == ArrayForm::Typed) {
    return MakeArray(VT_R8, numbers.size(), out, [&](void* data) {
      // A VT_R8 array stores plain contiguous doubles, as the vector does, so one block copy fills
      // it.
      std::memcpy(data, numbers.data(), numbers.size() * sizeof(double));
      return true;
    });
  }
  return MakeArray(VT_VARIANT, numbers.size(), out, [&](void* data) {
    auto* slots = static_cast<VARIANT*>(data);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      V_VT(&slots[i]) = VT_R8;
      V_R8(&slots[i]) = numbers[i];
    }
    return true;
  });
}

// The called object allocates these strings and the caller has to free them. The three owners do
// so on return, and the reset leaves no stale pointers in `info`.
void ClearExcepInfo(EXCEPINFO* info) {
  UniqueBstr source(info->bstrSource);
  UniqueBstr description(info->bstrDescription);
  UniqueBstr helpFile(info->bstrHelpFile);
  *info = EXCEPINFO{};
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions

const VARIANT* FollowVariantReferences(const VARIANT& in) {
  const VARIANT* at = &in;
  for (int followed = 0;; ++followed) {
    if (V_VT(at) != (VT_BYREF | VT_VARIANT) || V_VARIANTREF(at) == nullptr) return at;
    if (followed == kMaxVariantReferences) return nullptr;
    at = V_VARIANTREF(at);
  }
}

bool FromVariant(const VARIANT& in, Variant* out) {
  // Converts into a local value so that `out` ends up either complete or empty. Running out of
  // memory is reported like an unsupported type.
  Variant value;
  bool converted = false;
  try {
    converted = Convert(in, &value, 0);
  } catch (const std::bad_alloc&) {
    converted = false;
  }
  *out = converted ? std::move(value) : Variant();
  return converted;
}

HRESULT ToVariant(const Variant& in, VARIANT* out, ArrayForm arrays) {
  // VariantInit frees nothing, so `out` must not hold a value that still needs clearing. On
  // success the caller owns the contents and releases them with VariantClear.
  VariantInit(out);
  try {
    switch (in.GetType()) {
      case Variant::Type::Empty:
        return S_OK;
      case Variant::Type::Int32:
        V_VT(out) = VT_I4;
        V_I4(out) = *in.AsInt32();
        return S_OK;
      case Variant::Type::Bool:
        V_VT(out) = VT_BOOL;
        V_BOOL(out) = *in.AsBool() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case Variant::Type::Double:
        V_VT(out) = VT_R8;
        V_R8(out) = *in.AsDouble();
        return S_OK;
      case Variant::Type::Text: {
        UniqueBstr text = BstrFromUtf8(*in.AsText());
        if (!text.Get()) return E_OUTOFMEMORY;
        V_VT(out) = VT_BSTR;
        V_BSTR(out) = text.Release();
        return S_OK;
      }
      case Variant::Type::Object: {
        ObjectRef object = in.AsObject();
        IDispatch* dispatch = nullptr;
        // A null reference skips these checks and goes out as VT_DISPATCH with a null pointer.
        // Only a DispatchObject has a COM interface to offer; any other kind of object is a type
        // mismatch.
        if (object) {
          auto* wrapped = dynamic_cast<DispatchObject*>(object.get());
          if (wrapped == nullptr) return DISP_E_TYPEMISMATCH;
          // Detach hands the reference over to the VARIANT, whose clearing releases it.
          dispatch = wrapped->DispatchForCurrentThread().Detach();
          if (dispatch == nullptr) return RPC_E_WRONG_THREAD;
        }
        V_VT(out) = VT_DISPATCH;
        V_DISPATCH(out) = dispatch;
        return S_OK;
      }
      case Variant::Type::TextArray:
        return TextArrayToVariant(*in.AsTextArray(), arrays, out);
      case Variant::Type::DoubleArray:
        return DoubleArrayToVariant(*in.AsDoubleArray(), arrays, out);
    }
  } catch (const std::bad_alloc&) {
    VariantClear(out);
    return E_OUTOFMEMORY;
  }
  return DISP_E_TYPEMISMATCH;
}

// Converts in two passes: the first only measures, the second fills a string of exactly that size.
// `length` counts UTF-16 units without a terminator; the single unit of U+20AC, for example,
// becomes three bytes. The system call takes an int, so a longer text is treated as an allocation
// failure.
std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return {};
  if (length > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
  const int wideLength = static_cast<int>(length);
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wideLength, out.data(), size, nullptr, nullptr);
  return out;
}

// The mirror of Utf8FromWide, with the same two passes and size limit. The size is passed
// explicitly because a string_view need not end in a null character.
std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
  const int narrowLength = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), narrowLength, nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), narrowLength, out.data(), size);
  return out;
}

// Can fail in two ways, and callers handle both: the wide copy may throw std::bad_alloc, and
// SysAllocStringLen may return null.
UniqueBstr BstrFromUtf8(std::string_view text) {
  std::wstring wide = WideFromUtf8(text);
  return UniqueBstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

// ---------------------------------------------------------------------------
// DispatchObject

DispatchObject::DispatchObject(ComPtr<IDispatch> object) : binding(std::move(object)) {}

// Each failure gives kNoMember, so a caller cannot tell an unknown name from an object this thread
// cannot reach.
MemberId DispatchObject::GetMemberId(std::string_view name) {
  try {
    ComPtr<IDispatch> dispatch = binding.ForCurrentThread();
    if (!dispatch) return kNoMember;
    UniqueBstr wide = BstrFromUtf8(name);
    if (!wide.Get()) return kNoMember;
    LPOLESTR names[] = {wide.Get()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) return id;
    // This answer is final; any other failure leads on to IDispatchEx.
    if (hr == DISP_E_UNKNOWNNAME) return kNoMember;

    // Objects that resolve names only through IDispatchEx (script objects
    // answer E_NOTIMPL above).
    ComPtr<IDispatchEx> ex;
    if (FAILED(dispatch.As(&ex, kIidDispatchEx)) || !ex) return kNoMember;
    id = DISPID_UNKNOWN;
    if (FAILED(ex->GetDispID(wide.Get(), fdexNameCaseInsensitive, &id))) return kNoMember;
    if (id == DISPID_UNKNOWN) return kNoMember;
    // Set only after a successful lookup. From then on Invoke uses IDispatchEx for every id of
    // this object, including those GetIDsOfNames gave.
    usesDispatchEx = true;
    return id;
  } catch (const std::bad_alloc&) {
    return kNoMember;
  }
}

CallStatus DispatchObject::Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                                  Variant* result) {
  // Emptied before anything can fail, so that no earlier value passes for this call's result.
  if (result != nullptr) *result = Variant();
  if (id == kNoMember) return CallStatus::NoMember;
  const bool put = kind == CallKind::PropertyPut;
  // The last argument of a put is the new value, and any before it are indexes, so a put needs at
  // least one.
  if (put && args.empty()) return CallStatus::AutomationError;
  try {
    // Everything obtained for the call (the interface, the arguments' and
    // the result's objects) is released on this thread.
    ComPtr<IDispatch> dispatch = binding.ForCurrentThread();
    if (!dispatch) return CallStatus::AutomationError;
    ComPtr<IDispatchEx> dispatchEx;
    if (usesDispatchEx.load() && (FAILED(dispatch.As(&dispatchEx, kIidDispatchEx)) || !dispatchEx))
      return CallStatus::AutomationError;
    // DISPPARAMS holds the arguments last first.
    UniqueVariantArray argv(args.size());
    // With three arguments, args[0] goes to argv[2] and args[2] to argv[0]. In a put this places
    // the new value at index 0, where the named argument belongs.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (FAILED(ToVariant(args[i], &argv[args.size() - 1 - i]))) {
        return CallStatus::AutomationError;
      }
    }
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{};
    params.rgvarg = argv.Data();
    params.cArgs = static_cast<UINT>(argv.Size());
    // Automation expects the value of a put to be named DISPID_PROPERTYPUT; indexes stay unnamed.
    params.rgdispidNamedArgs = put ? &putId : nullptr;
    params.cNamedArgs = put ? 1 : 0;
    WORD flags = DISPATCH_METHOD;
    // A name followed by arguments may be a method or a property with parameters, so a get allows
    // both and the object decides.
    if (kind == CallKind::PropertyGet) flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    if (put) flags = DISPATCH_PROPERTYPUT;

    UniqueVariant value;
    VARIANT* valueOut = put ? nullptr : value.Get();
    EXCEPINFO exception{};
    UINT argError = 0;
    HRESULT hr = dispatchEx ? dispatchEx->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params,
                                                   valueOut, &exception, nullptr)
                            : dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                               valueOut, &exception, &argError);
    // Runs before `hr` is tested, because a failing call is the one that fills in these strings.
    ClearExcepInfo(&exception);
    if (FAILED(hr)) return CallStatus::AutomationError;
    // A result that cannot be converted, such as a two-dimensional array, leaves `result` empty
    // but still counts as Ok, since the member has run.
    if (result != nullptr) FromVariant(*value.Get(), result);
    return CallStatus::Ok;
  } catch (const std::bad_alloc&) {
    return CallStatus::AutomationError;
  }
}

// `dispatch` must be valid on the calling thread, because the new object is bound to that thread's
// apartment. Each call makes a separate wrapper, even for the same pointer.
ObjectRef WrapDispatch(IDispatch* dispatch) {
  if (dispatch == nullptr) return nullptr;
  return std::make_shared<DispatchObject>(ComPtr<IDispatch>(dispatch));
}

}  // namespace palvo::win32
