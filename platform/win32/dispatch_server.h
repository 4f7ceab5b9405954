// One of our objects exposed to automation clients as IDispatch, with a
// fixed table of dispatch ids and names and no type information.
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
// clients send). Arguments are read as the entry declares them (see
// DispatchMember); only out-parameters are written back. Unless declared
// otherwise they convert as FromVariant describes; one that does not convert
// fails the call with DISP_E_TYPEMISMATCH and its position in *puArgErr; so
// does, for every member and every kind of argument, a VARIANT by reference
// whose chain does not end (one that points at itself or two that point at
// each other, see FollowVariantReferences). Arguments are checked from the
// first to the last, and the first that fails is the one reported. A wrong
// argument count is DISP_E_BADPARAMCOUNT. An automation error from the object
// becomes DISP_E_EXCEPTION with EXCEPINFO filled (source as given at
// creation, unless the member's DispatchFailure says otherwise). A result goes back converted by ToVariant, arrays as arrays of
// VARIANTs so that script clients can index them; a result that cannot (an
// object that has no IDispatch of its own) is also DISP_E_EXCEPTION.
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
#include <memory>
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

// What the EXCEPINFO of an automation error says, where a member's error
// means something more particular than "The call failed.".
struct DispatchFailure {
  std::string_view source;  // empty: the source the server was created with
  std::string_view description;
};

// The argument sets below hold bit i for the i-th argument from the first
// (i < 32).
struct DispatchMember {
  DISPID id;
  std::string_view name;
  DispatchMemberKind kind;
  // Arguments of a method or of a property get (a put takes one more), or
  // kAnyParamCount.
  int params;
  // Arguments that the object takes as 32-bit integers: each is coerced with
  // VariantChangeTypeEx to VT_I4 in the caller's locale and arrives as
  // Int32; one that does not coerce fails the call with DISP_E_TYPEMISMATCH
  // (or DISP_E_OVERFLOW) and its position.
  std::uint32_t int32Args = 0;
  // Arguments that take any value: one FromVariant cannot convert arrives as
  // Empty instead of failing the call.
  std::uint32_t anyArgs = 0;
  // Arguments that the object takes as text: each is coerced with
  // VariantChangeTypeEx to VT_BSTR in the caller's locale (a number or a
  // date as automation writes it, Empty as the empty text) and arrives as
  // Text; one that does not coerce (Null, an array, a null VARIANT by
  // reference) fails the call with DISP_E_TYPEMISMATCH and its position.
  std::uint32_t textArgs = 0;
  // Out-parameters: whatever the client passes is taken (nothing is read
  // from it) and arrives as Empty. A Bool the object leaves there is written
  // back once the object was called, whether or not it raised an automation
  // error, the way the client passed the argument: BOOL* (VT_BYREF|VT_I4 or
  // VT_BYREF|VT_INT) receives 1 or 0, VARIANT_BOOL* (VT_BYREF|VT_BOOL)
  // VARIANT_TRUE or VARIANT_FALSE, and the VARIANT that a VARIANT by
  // reference points at becomes that VT_BOOL, whatever it held before. A null
  // reference, a reference to any other type and a value passed by value
  // (a script that cannot pass a reference) receive nothing.
  std::uint32_t outArgs = 0;
  // Arguments whose reference the call takes over: once the object was
  // called, whatever it answered, the server releases one reference on the
  // interface each holds (VT_DISPATCH or VT_UNKNOWN, by value, by reference
  // or in the VARIANT that a VARIANT by reference points at). A call refused
  // before it reaches the object releases nothing.
  std::uint32_t handedArgs = 0;
  // How the member's automation errors are described (copied at creation);
  // null for the server's source and "The call failed.".
  const DispatchFailure* failure = nullptr;
};

// The bit of argument `index` (from the first) in the argument sets.
constexpr std::uint32_t DispatchArg(unsigned index) { return std::uint32_t{1} << index; }

// The index of the entry called `name` (ASCII case ignored) in `members`, or
// kNoMember: the member ids of an object that numbers its members by its
// table.
MemberId FindDispatchMember(std::span<const DispatchMember> members, std::string_view name);

// What a server calls: the members of an object looked up by name and called
// as LateBound describes, except that the arguments are the server's own, so
// that a member can leave its answers in its out-parameters
// (DispatchMember::outArgs).
class DispatchTarget {
 public:
  virtual ~DispatchTarget() = default;
  virtual MemberId GetMemberId(std::string_view name) = 0;
  virtual CallStatus Invoke(MemberId id, CallKind kind, std::span<Variant> args,
                            Variant* result) = 0;
};

class DispatchServer final : public ComObject<IDispatch> {
 public:
  // A new server over `target` with one reference, held by the result; null
  // for a null target or when out of memory. `members` is copied; `source`
  // names the object in the EXCEPINFO of its automation errors.
  static ComPtr<IDispatch> Create(std::shared_ptr<DispatchTarget> target,
                                  std::span<const DispatchMember> members,
                                  std::string_view source);
  // The same over one of our LateBound objects (whose members have no
  // out-parameters).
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
    DispatchMember member;  // without its name and failure, copied below
    std::wstring name;
    MemberId id;  // the object's id for the name, or kNoMember
    std::wstring failureSource;
    std::string failureDescription;
  };

  DispatchServer(std::shared_ptr<DispatchTarget> target, std::span<const DispatchMember> members,
                 std::string_view source);
  ~DispatchServer() override;

  const Entry* Find(DISPID id) const;
  HRESULT Call(const Entry& entry, LCID locale, WORD flags, const DISPPARAMS& params,
               VARIANT* result, EXCEPINFO* exception, UINT* argError);
  HRESULT Raise(EXCEPINFO* exception, const std::wstring& from,
                std::string_view description) const;

  std::shared_ptr<DispatchTarget> target;
  std::vector<Entry> entries;
  std::wstring source;
};

}  // namespace palvo::win32
