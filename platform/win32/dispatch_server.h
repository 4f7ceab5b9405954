// One of our LateBound objects exposed to automation clients as IDispatch,
// with a fixed table of dispatch ids and names and no type information.
//
// Each table entry names a member of the object; the server resolves the
// names on the object once, when it is created. GetIDsOfNames matches names
// ignoring ASCII case and answers DISP_E_UNKNOWNNAME for any other name and
// for table names the object does not have; named parameters are not
// supported (their ids come back DISPID_UNKNOWN with DISP_E_UNKNOWNNAME).
//
// Invoke accepts each argument the way automation clients pass it: by value
// (VT_x), by reference (VT_BYREF|VT_x, what compiled clients send for
// variables) or as a VARIANT by reference (VT_BYREF|VT_VARIANT, what script
// clients send). Arguments are read, never written back. They convert as
// FromVariant describes; one that does not convert fails the call with
// DISP_E_TYPEMISMATCH and its position in *puArgErr; so does, for every
// member, a VARIANT by reference whose chain does not end (one that points at
// itself or two that point at each other, see FollowVariantReferences). A member may declare
// arguments as 32-bit integers (coerced the way automation coerces to VT_I4,
// so that they fail with DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW and their
// position) or as taking any value (one that does not convert reaches the
// object as Empty, and the object decides what to do). A wrong argument count
// is DISP_E_BADPARAMCOUNT. An automation error from the object becomes
// DISP_E_EXCEPTION with EXCEPINFO filled (source as given at creation). A
// result goes back converted by ToVariant, arrays as arrays of VARIANTs so
// that script clients can index them; a result that cannot (an object that
// has no IDispatch of its own) is also DISP_E_EXCEPTION.
//
// How flags map to calls: a Method entry is called for DISPATCH_METHOD and
// DISPATCH_PROPERTYGET alike (script clients send either, depending on the
// syntax); a Property entry is a property get for DISPATCH_PROPERTYGET or
// DISPATCH_METHOD and a put for DISPATCH_PROPERTYPUT and
// DISPATCH_PROPERTYPUTREF, whose value is the argument named
// DISPID_PROPERTYPUT (a put without that name is taken as well).
//
// Threading: reference counting is atomic; calls go to the object on the
// caller's thread, so the object serves the threads its clients call from.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/late_bound.h"
#include "platform/win32/com_object.h"
#include "platform/win32/win32_handles.h"

namespace palvo::win32 {

enum class DispatchMemberKind { Method, Property };

// Accept any number of arguments; the object checks them itself.
inline constexpr int kAnyParamCount = -1;

struct DispatchMember {
  DISPID id;
  std::string_view name;
  DispatchMemberKind kind;
  // Arguments of a method or of a property get (a put takes one more), or
  // kAnyParamCount.
  int params;
  // Arguments, bit i for the i-th from the first (i < 32), that the object
  // takes as 32-bit integers: each is coerced with VariantChangeTypeEx to
  // VT_I4 in the caller's locale and arrives as Int32.
  std::uint32_t int32Args = 0;
  // Arguments that take any value: one FromVariant cannot convert arrives as
  // Empty instead of failing the call.
  std::uint32_t anyArgs = 0;
};

// The bit of argument `index` (from the first) in int32Args and anyArgs.
constexpr std::uint32_t DispatchArg(unsigned index) { return std::uint32_t{1} << index; }

class DispatchServer final : public ComObject<IDispatch> {
 public:
  // A new server over `object` with one reference, held by the result; null
  // for a null object or when out of memory. `members` is copied; `source`
  // names the object in the EXCEPINFO of its automation errors.
  static ComPtr<IDispatch> Create(ObjectRef object, std::span<const DispatchMember> members,
                                  std::string_view source);

  // Servers alive in this module: what DllCanUnloadNow asks.
  static long LiveCount();

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override;

 private:
  struct Entry {
    DISPID id;
    std::wstring name;
    DispatchMemberKind kind;
    int params;
    std::uint32_t int32Args;
    std::uint32_t anyArgs;
    MemberId member;  // the object's id for the name, or kNoMember
  };

  DispatchServer(ObjectRef object, std::span<const DispatchMember> members,
                 std::string_view source);
  ~DispatchServer() override;

  const Entry* Find(DISPID id) const;
  HRESULT Call(const Entry& entry, LCID locale, WORD flags, const DISPPARAMS& params,
               VARIANT* result, EXCEPINFO* exception, UINT* argError);
  HRESULT Raise(EXCEPINFO* exception, std::string_view description) const;

  ObjectRef object;
  std::vector<Entry> entries;
  std::wstring source;
};

}  // namespace palvo::win32
