// An in-process COM server with one creatable class, "Palvo.TestAutomation.1":
// a small LateBound object exposed through DispatchServer, for script
// clients. Its members cover numbers, texts, arrays and properties, an
// automation error on request, and calls back into objects the client hands
// in (through DispatchObject, so that script objects take the IDispatchEx
// path).
#include <objbase.h>
#include <olectl.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "platform/late_bound.h"
#include "platform/win32/com_object.h"
#include "platform/win32/dispatch_adapter.h"
#include "platform/win32/dispatch_server.h"
#include "platform/win32/win32_handles.h"

namespace palvo::test {
namespace {

using win32::ComPtr;
using win32::DispatchMember;
using win32::DispatchMemberKind;
using win32::DispatchServer;

// {5F677735-C37A-431D-8C2F-6A614697F807}
constexpr CLSID kClsid = {
    0x5f677735, 0xc37a, 0x431d, {0x8c, 0x2f, 0x6a, 0x61, 0x46, 0x97, 0xf8, 0x07}};
// Must spell the same id as kClsid: registration writes this text, while DllGetClassObject
// compares the binary form.
constexpr wchar_t kClsidText[] = L"{5F677735-C37A-431D-8C2F-6A614697F807}";
constexpr wchar_t kProgId[] = L"Palvo.TestAutomation.1";
constexpr wchar_t kDescription[] = L"Palvo test automation object";

// A new member needs an id here, a row in kMembers and a case in TestAutomation::Call.
enum Member : MemberId {
  kGreet = 1,       // (text) -> "Hello, <text>!"
  kKind,            // (any) -> the Variant type the argument arrived as
  kEcho,            // (any) -> the argument
  kSum,             // (array of numbers) -> their sum
  kJoin,            // (array of texts, separator) -> joined text
  kLabels,          // property get -> {"Cut", "Fade", "Dissolve"}
  kMatrix,          // (n) -> {0, 0.5, 1, ...} with n values
  kCount,           // property get and put, a 32-bit integer
  kFail,            // () -> automation error
  kHas,             // (object, name) -> whether the object has the member
  kGetOf,           // (object, name) -> property get of that member
  kCallOf,          // (object, name, argument) -> method call of that member
  kPutOf,           // (object, name, value) -> property put of that member
  kUsesDispatchEx,  // (object, name) -> whether the name resolved through IDispatchEx
};

// Used both by DispatchServer and by TestAutomation::GetMemberId. The last number in a row matches
// the arguments that Call reads for the member, apart from the value of a Count put. Call indexes
// its arguments without looking at their number, so the two must stay in step.
constexpr std::array<DispatchMember, 14> kMembers = {{
    {kGreet, "Greet", DispatchMemberKind::Method, 1},
    {kKind, "Kind", DispatchMemberKind::Method, 1},
    {kEcho, "Echo", DispatchMemberKind::Method, 1},
    {kSum, "Sum", DispatchMemberKind::Method, 1},
    {kJoin, "Join", DispatchMemberKind::Method, 2},
    {kLabels, "Labels", DispatchMemberKind::Property, 0},
    {kMatrix, "Matrix", DispatchMemberKind::Method, 1},
    {kCount, "Count", DispatchMemberKind::Property, 0},
    {kFail, "Fail", DispatchMemberKind::Method, 0},
    {kHas, "Has", DispatchMemberKind::Method, 2},
    {kGetOf, "GetOf", DispatchMemberKind::Method, 2},
    {kCallOf, "CallOf", DispatchMemberKind::Method, 3},
    {kPutOf, "PutOf", DispatchMemberKind::Method, 3},
    {kUsesDispatchEx, "UsesDispatchEx", DispatchMemberKind::Method, 2},
}};

// The names go to script clients as the result of Kind, so changing one changes what they compare
// against. There is no default label, which lets a compiler report a type that has no case.
const char* KindName(Variant::Type type) {
  switch (type) {
    case Variant::Type::Empty:
      return "Empty";
    case Variant::Type::Int32:
      return "Int32";
    case Variant::Type::Bool:
      return "Bool";
    case Variant::Type::Double:
      return "Double";
    case Variant::Type::Text:
      return "Text";
    case Variant::Type::Object:
      return "Object";
    case Variant::Type::TextArray:
      return "TextArray";
    case Variant::Type::DoubleArray:
      return "DoubleArray";
  }
  return "?";
}

// Lets a script write "greet" for Greet. Only A to Z are folded, and the length test first keeps
// b[i] in range.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The object behind each created instance. A client's name becomes an id in GetMemberId, and
// Invoke passes that id to Call. The only state is count, so instances do not affect each other.
class TestAutomation : public LateBound {
 public:
  MemberId GetMemberId(std::string_view name) override {
    for (const DispatchMember& m : kMembers) {
      if (EqualsIgnoringCase(m.name, name)) return m.id;
    }
    return kNoMember;
  }

  CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                    Variant* result) override {
    // Call always gets a place to write, even when the caller wants no result. The value is handed
    // over on failure as well, replacing whatever result held before.
    Variant value;
    CallStatus status = Call(id, kind, args, &value);
    if (result != nullptr) *result = std::move(value);
    return status;
  }

 private:
  // Only Labels and Count look at kind; the other members answer the same way however they are
  // called. An argument of an unsuitable type gives AutomationError.
  CallStatus Call(MemberId id, CallKind kind, std::span<const Variant> args, Variant* out) {
    constexpr CallStatus kError = CallStatus::AutomationError;
    switch (id) {
      case kGreet: {
        const std::string* name = args[0].AsText();
        if (name == nullptr) return kError;
        *out = Variant("Hello, " + *name + "!");
        return CallStatus::Ok;
      }
      case kKind:
        *out = Variant(KindName(args[0].GetType()));
        return CallStatus::Ok;
      case kEcho:
        *out = args[0];
        return CallStatus::Ok;
      case kSum: {
        const std::vector<double>* numbers = args[0].AsDoubleArray();
        if (numbers == nullptr) return kError;
        *out = Variant(std::accumulate(numbers->begin(), numbers->end(), 0.0));
        return CallStatus::Ok;
      }
      case kJoin: {
        const std::vector<std::string>* texts = args[0].AsTextArray();
        const std::string* separator = args[1].AsText();
        if (texts == nullptr || separator == nullptr) return kError;
        std::string joined;
        for (std::size_t i = 0; i < texts->size(); ++i) {
          // The separator goes before every text but the first: "a", "b", "c" with "-" give
          // "a-b-c". An empty array gives an empty text.
          if (i > 0) joined += *separator;
          joined += (*texts)[i];
        }
        *out = Variant(std::move(joined));
        return CallStatus::Ok;
      }
      case kLabels:
        if (kind != CallKind::PropertyGet) return kError;
        *out = Variant(std::vector<std::string>{"Cut", "Fade", "Dissolve"});
        return CallStatus::Ok;
      case kMatrix: {
        std::int32_t n = 0;
        // The range is checked before n becomes a size, since a negative n would turn into a huge
        // one. Zero is allowed and gives an empty array; 1000 is the largest size.
        if (!args[0].ToInt32(&n) || n < 0 || n > 1000) return kError;
        std::vector<double> values(static_cast<std::size_t>(n));
        // For n = 4 the values are 0, 0.5, 1 and 1.5. Halves are exact in a double, so a client
        // can compare them for equality.
        for (std::int32_t i = 0; i < n; ++i) values[i] = 0.5 * i;
        *out = Variant(std::move(values));
        return CallStatus::Ok;
      }
      case kCount:
        // The new value is the last argument. Every other kind of call reads the count.
        if (kind == CallKind::PropertyPut)
          return args.back().ToInt32(&count) ? CallStatus::Ok : kError;
        *out = Variant(count);
        return CallStatus::Ok;
      case kFail:
        return kError;
      case kHas:
      case kGetOf:
      case kCallOf:
      case kPutOf:
        return CallOn(id, args, out);
      case kUsesDispatchEx: {
        // Only a DispatchObject can tell which lookup it used, so a missing object or one of
        // another class ends in the error below.
        auto* object = dynamic_cast<win32::DispatchObject*>(args[0].AsObject().get());
        const std::string* name = args[1].AsText();
        // In the result below, the lookup has to come first, because UsesDispatchEx is asked about
        // the name just resolved. A name that is not found gives false.
        if (object == nullptr || name == nullptr) return kError;
        *out = Variant(object->GetMemberId(*name) != kNoMember && object->UsesDispatchEx());
        return CallStatus::Ok;
      }
      default:
        return CallStatus::NoMember;
    }
  }

  // The client's object, called the way the host wrappers call host objects:
  // the name is resolved first, then the member is invoked by id.
  static CallStatus CallOn(MemberId id, std::span<const Variant> args, Variant* out) {
    // This reference is held across both the lookup and the invocation.
    ObjectRef object = args[0].AsObject();
    const std::string* name = args[1].AsText();
    if (object == nullptr || name == nullptr) return CallStatus::AutomationError;
    MemberId member = object->GetMemberId(*name);
    // Answered before the test for an absent member, because Has must return false there and not
    // Empty.
    if (id == kHas) {
      *out = Variant(member != kNoMember);
      return CallStatus::Ok;
    }
    if (member == kNoMember) return CallStatus::Ok;  // absent: Empty
    switch (id) {
      case kGetOf:
        return object->Invoke(member, CallKind::PropertyGet, {}, out);
      case kCallOf:
        // The arguments are object, name, value; only the third is passed on. The status of the
        // client's object goes back unchanged.
        return object->Invoke(member, CallKind::Method, args.subspan(2, 1), out);
      // Only kPutOf gets here, as Call sends four ids to this function and the other three are
      // handled above. A put has no result, so out is left as it was.
      default:
        return object->Invoke(member, CallKind::PropertyPut, args.subspan(2, 1), nullptr);
    }
  }

  std::int32_t count = 0;
};

// Changed by LockServer and read by DllCanUnloadNow, which may run on different threads.
std::atomic<long> serverLocks{0};

class ClassFactory final : public win32::ComObject<IClassFactory> {
 public:
  // The factory is a static object; its references do not keep it alive.
  void OnLastRelease() override {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // An outer object is refused, as these objects cannot be part of an aggregate.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ComPtr<IDispatch> server;
    // A C++ exception must not cross the COM boundary, so a failed allocation is turned into an
    // HRESULT.
    try {
      server = DispatchServer::Create(std::make_shared<TestAutomation>(), kMembers,
                                      "Palvo.TestAutomation.1");
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!server) return E_OUTOFMEMORY;
    // QueryInterface takes the client's own reference, and the local one is released on return. If
    // the interface is not supported, that release is the last one and the new object goes away.
    return server->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++serverLocks;
    } else {
      --serverLocks;
    }
    return S_OK;
  }
};

// One factory serves the whole DLL. ModulePath also uses its address to find the module.
ClassFactory factory;

// Creates the key if needed, then writes one text value. A null name means the key's default
// value; registration passes a name only for ThreadingModel.
LONG SetDefaultValue(HKEY root, const std::wstring& path, const wchar_t* name,
                     const std::wstring& value) {
  win32::UniqueRegKey key;
  LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                nullptr, key.Put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the terminating null: "Apartment" has 9 characters, so (9 +
  // 1) * 2 = 20.
  return RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG DeleteTree(HKEY root, const std::wstring& path) {
  LONG status = RegDeleteTreeW(root, path.c_str());
  // A key that is already gone counts as success, so unregistering twice works, and so does
  // undoing a registration that stopped halfway.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Looks the module up by an address inside it, because a null module handle would give the path of
// the host program. The reference count is left unchanged, so there is nothing to free. Returns an
// empty path on failure.
std::wstring ModulePath() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&factory), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length means success. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace
}  // namespace palvo::test

using palvo::test::DeleteTree;
using palvo::test::SetDefaultValue;

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, palvo::test::kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return palvo::test::factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() {
  // Both must be zero: a client may hold a lock without any object, or an object without a lock.
  return palvo::test::serverLocks == 0 && palvo::win32::DispatchServer::LiveCount() == 0 ? S_OK
                                                                                         : S_FALSE;
}

STDAPI DllRegisterServer() {
  using namespace palvo::test;
  const std::wstring path = ModulePath();
  // Checked before the first write, so an unknown path leaves the registry untouched.
  if (path.empty()) return SELFREG_E_CLASS;
  const std::wstring clsidKey = std::wstring(L"CLSID\\") + kClsidText;
  const std::wstring progIdKey = kProgId;
  // The chain stops at the first write that fails. With the Apartment model COM runs all calls to
  // an instance on the thread of its apartment, so TestAutomation needs no locking for count.
  const bool ok =
      SetDefaultValue(HKEY_CLASSES_ROOT, clsidKey, nullptr, kDescription) == ERROR_SUCCESS &&
      SetDefaultValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", nullptr, path) ==
          ERROR_SUCCESS &&
      SetDefaultValue(HKEY_CLASSES_ROOT, clsidKey + L"\\InprocServer32", L"ThreadingModel",
                      L"Apartment") == ERROR_SUCCESS &&
      SetDefaultValue(HKEY_CLASSES_ROOT, clsidKey + L"\\ProgID", nullptr, kProgId) ==
          ERROR_SUCCESS &&
      SetDefaultValue(HKEY_CLASSES_ROOT, progIdKey, nullptr, kDescription) == ERROR_SUCCESS &&
      SetDefaultValue(HKEY_CLASSES_ROOT, progIdKey + L"\\CLSID", nullptr, kClsidText) ==
          ERROR_SUCCESS;
  // Removes both trees whichever write failed, so no partial registration is left to be found. The
  // results are not checked, since failure is reported anyway.
  if (!ok) {
    DeleteTree(HKEY_CLASSES_ROOT, clsidKey);
    DeleteTree(HKEY_CLASSES_ROOT, progIdKey);
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  using namespace palvo::test;
  const LONG clsidStatus = DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClsidText);
  // Runs even if the first deletion failed, so one stuck key does not keep the other; the statuses
  // are compared only afterwards.
  const LONG progIdStatus = DeleteTree(HKEY_CLASSES_ROOT, kProgId);
  return clsidStatus == ERROR_SUCCESS && progIdStatus == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}
