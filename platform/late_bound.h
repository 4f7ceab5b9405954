// The host's automation objects as the core sees them. A member is looked up
// by name once (GetMemberId) and then called as a method, a property get or a
// property put with variant arguments, the way automation clients bind late.
//
// "The host has no such member" (GetMemberId gives kNoMember) and "the host
// raised an automation error" (Invoke gives CallStatus::AutomationError) are
// different results: the first makes a wrapper yield its default, the second
// ends the operation in progress.
//
// Objects are shared: a Variant or a wrapper holding an object holds one
// reference. On Windows an adapter implements this over IDispatch; tests and
// the simulated host implement it in C++.
//
// Threading: each implementation says which threads may call it. The Windows
// adapter may be called from any thread that joined the object model
// (platform/thread_apartment.h), reaching the host's object in its own
// apartment; a thread that may not reach it finds no member and its calls
// end with CallStatus::AutomationError.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace palvo {

class LateBound;
using ObjectRef = std::shared_ptr<LateBound>;

class Variant {
 public:
  enum class Type { Empty, Int32, Bool, Double, Text, Object, TextArray, DoubleArray };

  Variant() = default;
  Variant(std::int32_t v) : value(v) {}
  Variant(bool v) : value(v) {}
  Variant(double v) : value(v) {}
  Variant(const char* v) : value(std::string(v)) {}
  Variant(std::string v) : value(std::move(v)) {}
  Variant(ObjectRef v) : value(std::move(v)) {}
  Variant(std::vector<std::string> v) : value(std::move(v)) {}
  Variant(std::vector<double> v) : value(std::move(v)) {}

  Type GetType() const { return static_cast<Type>(value.index()); }
  bool IsEmpty() const { return GetType() == Type::Empty; }

  // Exact accessors: null when the variant holds another type.
  const std::int32_t* AsInt32() const { return std::get_if<std::int32_t>(&value); }
  const bool* AsBool() const { return std::get_if<bool>(&value); }
  const double* AsDouble() const { return std::get_if<double>(&value); }
  const std::string* AsText() const { return std::get_if<std::string>(&value); }
  const std::vector<std::string>* AsTextArray() const {
    return std::get_if<std::vector<std::string>>(&value);
  }
  const std::vector<double>* AsDoubleArray() const {
    return std::get_if<std::vector<double>>(&value);
  }
  ObjectRef AsObject() const {
    auto p = std::get_if<ObjectRef>(&value);
    return p ? *p : nullptr;
  }

  // Conversion to a 32-bit integer the way automation converts (VariantChangeType
  // to VT_I4): integers as they are, bool as -1 or 0, doubles rounded half to
  // even within range, text parsed as a decimal number (surrounding blanks
  // allowed). False, with `out` untouched, for empty, objects, arrays, text
  // that is not a number and values out of range.
  bool ToInt32(std::int32_t* out) const;

  bool operator==(const Variant& other) const { return value == other.value; }

 private:
  std::variant<std::monostate, std::int32_t, bool, double, std::string, ObjectRef,
               std::vector<std::string>, std::vector<double>>
      value;
};

using MemberId = std::int32_t;
inline constexpr MemberId kNoMember = -1;

enum class CallKind { Method, PropertyGet, PropertyPut };
enum class CallStatus { Ok, NoMember, AutomationError };

class LateBound {
 public:
  virtual ~LateBound() = default;
  // The id of the member with that name (ASCII case ignored), or kNoMember.
  virtual MemberId GetMemberId(std::string_view name) = 0;
  // Calls the member. For PropertyPut the last argument is the value to put.
  // `result` may be null when the caller ignores it.
  virtual CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                            Variant* result) = 0;
};

}  // namespace palvo
