// Self-registration of PALVO.OCX through Wine's regsvr32: every key and value
// registration writes, the registered type library, and unregistration.
#include "registration.h"

#include <gtest/gtest.h>
#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "class_ids.h"
#include "module_test_support.h"
#include "platform/win32/win32_handles.h"

namespace palvo {
namespace {

using test::ClassesKeyExists;
using test::ClassesValue;

// Macros rather than constants, because the tables join them with further literals at compile
// time: VELMIXER L"\\ProgID" is a single string. The ids are written out here a second time,
// independent of the binary ids in class_ids.h, so a change to a class id has to be made in both
// places.
#define VELMIXER L"CLSID\\{2B27F20F-3E14-4C5B-9612-D8D7EAFCFA43}"
#define VELMIXER_MDI L"CLSID\\{F9170E38-EFA0-44BE-BAB2-39401D83C7D5}"
#define VELMIXER_PPG L"CLSID\\{AD366753-CAB6-4E09-AFEA-02A1AB30419F}"
#define VELMIXER_MDI_PPG L"CLSID\\{A1178869-A255-4F84-9FA3-3966171ACCE0}"
#define LIBID L"{EE6A6128-EA5B-4237-BA94-3F9F3B2177F6}"

// A value of HKCR that registration writes; "@" in `data` stands for the
// module's path. A null `data` is a key without a value of interest.
struct ExpectedValue {
  const wchar_t* key;
  // Empty for the key's default value.
  const wchar_t* name;
  const wchar_t* data;
};

// The controls have the full set of keys. The property pages have only the server keys under their
// class id, plus a ProgID that points to the class. Rows are checked in this order, and a missing
// key or value ends the check at its row.
const ExpectedValue kRegistered[] = {
    {VELMIXER, L"", L"Palvo Control"},
    {VELMIXER L"\\ProgID", L"", L"Orvane.Quorlet.Palvo.1"},
    {VELMIXER L"\\InprocServer32", L"", L"@"},
    {VELMIXER L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {VELMIXER L"\\Control", L"", nullptr},
    {VELMIXER L"\\ToolboxBitmap32", L"", L"@, 1"},
    {VELMIXER L"\\MiscStatus", L"", L"0"},
    {VELMIXER L"\\MiscStatus\\1", L"", L"131473"},
    {VELMIXER L"\\TypeLib", L"", LIBID},
    {VELMIXER L"\\Version", L"", L"1.0"},
    {VELMIXER L"\\PropertyPage", L"", L"{AD366753-CAB6-4E09-AFEA-02A1AB30419F}"},
    {L"Orvane.Quorlet.Palvo.1", L"", L"Palvo Control"},
    {L"Orvane.Quorlet.Palvo.1\\CLSID", L"", L"{2B27F20F-3E14-4C5B-9612-D8D7EAFCFA43}"},

    {VELMIXER_MDI, L"", L"Palvo MDI Control"},
    {VELMIXER_MDI L"\\ProgID", L"", L"Orvane.Quorlet.PalvoMDI.1"},
    {VELMIXER_MDI L"\\InprocServer32", L"", L"@"},
    {VELMIXER_MDI L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {VELMIXER_MDI L"\\Control", L"", nullptr},
    {VELMIXER_MDI L"\\ToolboxBitmap32", L"", L"@, 2"},
    {VELMIXER_MDI L"\\MiscStatus", L"", L"0"},
    {VELMIXER_MDI L"\\MiscStatus\\1", L"", L"131473"},
    {VELMIXER_MDI L"\\TypeLib", L"", LIBID},
    {VELMIXER_MDI L"\\Version", L"", L"1.0"},
    {VELMIXER_MDI L"\\PropertyPage", L"", L"{A1178869-A255-4F84-9FA3-3966171ACCE0}"},
    {L"Orvane.Quorlet.PalvoMDI.1", L"", L"Palvo MDI Control"},
    {L"Orvane.Quorlet.PalvoMDI.1\\CLSID", L"", L"{F9170E38-EFA0-44BE-BAB2-39401D83C7D5}"},

    {VELMIXER_PPG, L"", L"Palvo Property Page"},
    {VELMIXER_PPG L"\\InprocServer32", L"", L"@"},
    {VELMIXER_PPG L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {L"Orvane.Quorlet.PalvoPpg.1", L"", L"Palvo Property Page"},
    {L"Orvane.Quorlet.PalvoPpg.1\\CLSID", L"", L"{AD366753-CAB6-4E09-AFEA-02A1AB30419F}"},

    {VELMIXER_MDI_PPG, L"", L"Palvo MDI Property Page"},
    {VELMIXER_MDI_PPG L"\\InprocServer32", L"", L"@"},
    {VELMIXER_MDI_PPG L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    {L"Orvane.Quorlet.PalvoMDIPpg.1", L"", L"Palvo MDI Property Page"},
    {L"Orvane.Quorlet.PalvoMDIPpg.1\\CLSID", L"", L"{A1178869-A255-4F84-9FA3-3966171ACCE0}"},
};

// Keys that registration owns; unregistration removes each with its subtree.
const wchar_t* const kOwnedKeys[] = {
    VELMIXER,
    VELMIXER_MDI,
    VELMIXER_PPG,
    VELMIXER_MDI_PPG,
    L"Orvane.Quorlet.Palvo.1",
    L"Orvane.Quorlet.PalvoMDI.1",
    L"Orvane.Quorlet.PalvoPpg.1",
    L"Orvane.Quorlet.PalvoMDIPpg.1",
};

#define EXPECT_FAILED(hr) EXPECT_TRUE(FAILED(hr))

// The dispatch interfaces, which registering the library enters under
// HKCR\Interface.
const wchar_t* const kInterfaceKeys[] = {
    L"Interface\\{5F73F0D5-3583-4E0C-9A50-3D79658C9317}",
    L"Interface\\{C1738411-FE16-4E20-8A35-6DF5089B9796}",
    L"Interface\\{EAD29C3B-690A-4B69-8F03-654AB3F8D3EF}",
    L"Interface\\{F49D0EA9-0A94-4DA7-AF12-E9C66D622C17}",
};

// Each "@" becomes the whole path and other characters are copied. With the path Z:\a\PALVO.OCX,
// "@, 1" becomes "Z:\a\PALVO.OCX, 1", while "Apartment" stays as it is. Data that needs a literal
// "@" cannot be written in the table.
std::wstring Expand(const wchar_t* pattern, const std::wstring& path) {
  std::wstring result;
  for (const wchar_t* p = pattern; *p; ++p) {
    if (*p == L'@')
      result += path;
    else
      result += *p;
  }
  return result;
}

// Cuts each character to one byte, which keeps only plain ASCII intact; that is enough for the
// names and help strings compared here. A null pointer gives an empty string, so a BSTR that a
// failed call left null can be passed in.
std::string Narrow(const wchar_t* text) {
  std::string result;
  for (const wchar_t* p = text; p && *p; ++p) result += static_cast<char>(*p);
  return result;
}

// Ordinal comparison is independent of the user's locale. Both lengths are -1, so each string is
// read up to its terminator, and TRUE ignores case.
bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The ASSERT lines leave only this function: after a missing key the remaining rows go unchecked,
// but the calling test continues with its next step.
void ExpectRegistered(const std::wstring& modulePath) {
  for (const auto& e : kRegistered) {
    SCOPED_TRACE(std::wstring(e.key) + L" : " + e.name);
    ASSERT_TRUE(ClassesKeyExists(e.key));
    // The key's existence, checked above, is all such a row asks for.
    if (e.data == nullptr) continue;
    const auto value = ClassesValue(e.key, e.name);
    ASSERT_TRUE(value.has_value());
    const std::wstring expected = Expand(e.data, modulePath);
    // Paths compare without regard to case, as Windows resolves them.
    EXPECT_TRUE(SameText(*value, expected))
        << "is '" << std::string(value->begin(), value->end()) << "'";
  }
  // The scenario plants this key under VELMIXER before registering, so its absence shows that
  // registration deletes it and does not merely refrain from writing it.
  for (const wchar_t* control : {VELMIXER, VELMIXER_MDI})
    EXPECT_FALSE(ClassesKeyExists(std::wstring(control) + L"\\Insertable"));
  // The library's path is stored by version, locale and platform: a 64-bit build reads
  // TypeLib\{...}\1.0\409\win64. The locale is US English, 0x0409, in hex without leading zeros. A
  // missing value turns into an empty string, which cannot equal the path.
  EXPECT_TRUE(SameText(ClassesValue(L"TypeLib\\" LIBID L"\\1.0\\409\\" +
                                    std::wstring(sizeof(void*) == 8 ? L"win64" : L"win32"))
                           .value_or(L""),
                       modulePath));
  for (const wchar_t* key : kInterfaceKeys) EXPECT_TRUE(ClassesKeyExists(key)) << key;
}

// A 64-bit Windows keeps class keys apart for 32-bit and 64-bit programs: the
// module's classes must be in the view of its own architecture only, so that
// a host of the other one never tries to load it in process. The ProgID keys
// are shared by both views.
void ExpectClassesInTheirOwnViewOnly() {
  // The view flags follow the pointer size of the test program, which loads or registers the same
  // module. In a 64-bit build the key must open with KEY_WOW64_64KEY and must fail to open with
  // KEY_WOW64_32KEY; a 32-bit build expects the reverse.
  const REGSAM own = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
  const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  for (const wchar_t* control : {VELMIXER, VELMIXER_MDI, VELMIXER_PPG, VELMIXER_MDI_PPG}) {
    const std::wstring key = std::wstring(control) + L"\\InprocServer32";
    win32::UniqueRegKey handle;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | own, handle.Put()),
              ERROR_SUCCESS)
        << "not in its own view: " << Narrow(control);
    win32::UniqueRegKey foreign;
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | other, foreign.Put()),
              ERROR_SUCCESS)
        << "visible to programs of the other architecture: " << Narrow(control);
  }
}

// Serves as the starting condition as well as the check after unregistration. Apart from looking
// for the keys, it asks the system to load the library by id, which must fail too.
void ExpectNothingRegistered() {
  for (const wchar_t* key : kOwnedKeys) EXPECT_FALSE(ClassesKeyExists(key)) << key;
  EXPECT_FALSE(ClassesKeyExists(L"TypeLib\\" LIBID));
  for (const wchar_t* key : kInterfaceKeys) EXPECT_FALSE(ClassesKeyExists(key)) << key;
  ITypeLib* library = nullptr;
  EXPECT_FAILED(LoadRegTypeLib(LIBID_VELMIXERLib, 1, 0, 0x0409, &library));
  // Set only when the load succeeded against expectation; the reference is then given back.
  if (library) library->Release();
}

// ---- type library read-back ------------------------------------------------

std::string TypeText(ITypeInfo* owner, const TYPEDESC& type) {
  // Spells a type as text so that whole signatures can be compared as strings. Pointers recurse
  // into the type they point to: VT_PTR to VT_I4 gives "long*", and a second VT_PTR around it
  // would give "long**".
  switch (type.vt) {
    case VT_PTR:
      return TypeText(owner, *type.lptdesc) + "*";
    // A type defined elsewhere is held as a reference that only the type info it was found in can
    // resolve, which is why `owner` is handed down through the recursion. If it cannot be
    // resolved, "?" takes its place and the comparison fails visibly.
    case VT_USERDEFINED: {
      ITypeInfo* ref = nullptr;
      if (FAILED(owner->GetRefTypeInfo(type.hreftype, &ref))) return "?";
      BSTR name = nullptr;
      ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
      std::string text = Narrow(name);
      SysFreeString(name);
      ref->Release();
      return text;
    }
    case VT_VOID:
      return "void";
    case VT_I4:
      return "long";
    case VT_INT:
      return "int";
    case VT_UI4:
      return "ULONG";
    case VT_BSTR:
      return "BSTR";
    case VT_LPSTR:
      return "LPSTR";
    case VT_LPWSTR:
      return "LPWSTR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_HRESULT:
      return "HRESULT";
    // A type without a name here still shows up in the failure message by number: VT_R8, which is
    // 5, reads "vt5". A new member with such a type needs a case above or that text in the table.
    default:
      return "vt" + std::to_string(type.vt);
  }
}

// Every member of a dispatch interface, by dispatch id: "long OnRead(LPWSTR,
// long*)" for methods, "BSTR Text" for properties. The library records the
// resolved types: BOOL as long, colours (OLE_COLOR) as ULONG.
std::vector<std::pair<MEMBERID, std::string>> Members(ITypeInfo* info) {
  // Properties of a dispatch interface are stored as variables and methods as functions, hence two
  // loops over two kinds of descriptor. A descriptor that cannot be read is skipped and then shows
  // as a missing member when the caller compares. Each descriptor goes back to the type info that
  // handed it out, through the matching Release call.
  std::vector<std::pair<MEMBERID, std::string>> members;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return members;
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* var = nullptr;
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    BSTR name = nullptr;
    info->GetDocumentation(var->memid, &name, nullptr, nullptr, nullptr);
    members.emplace_back(var->memid, TypeText(info, var->elemdescVar.tdesc) + " " + Narrow(name));
    SysFreeString(name);
    info->ReleaseVarDesc(var);
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    BSTR name = nullptr;
    info->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr);
    // Built up from return type, name and parameters in declared order: "long OnRead(" grows by
    // "LPWSTR", then ", long*", and the closing bracket is added when the member is stored.
    std::string text = TypeText(info, func->elemdescFunc.tdesc) + " " + Narrow(name) + "(";
    for (SHORT p = 0; p < func->cParams; ++p) {
      if (p) text += ", ";
      text += TypeText(info, func->lprgelemdescParam[p].tdesc);
    }
    members.emplace_back(func->memid, text + ")");
    SysFreeString(name);
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(attr);
  return members;
}

struct ExpectedType {
  const GUID* guid;
  const char* name;
  TYPEKIND kind;
  const char* helpString;
  WORD flags;  // the TYPEFLAG_ bits below that must be set; the others must not
  std::vector<std::pair<MEMBERID, std::string>> members;  // dispatch interfaces
  // Left null for dispatch interfaces, since these two names are compared only for control
  // classes.
  const char* defaultInterface = nullptr;                 // control classes
  const char* sourceInterface = nullptr;
};

// Flag bits outside this mask are ignored, so other flags that the type library compiler sets do
// not fail the test.
constexpr WORD kCheckedFlags = TYPEFLAG_FHIDDEN | TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;

// Loads the library by its registered id, not by file, so it works only while the module is
// registered and checks the registry entries along with the contents.
void ExpectTypeLibrary() {
  ITypeLib* raw = nullptr;
  ASSERT_EQ(LoadRegTypeLib(LIBID_VELMIXERLib, 1, 0, 0x0409, &raw), S_OK);
  auto library = win32::ComPtr<ITypeLib>::Adopt(raw);

  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 means the library itself and not one of its types.
  ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(name), "VELMIXERLib");
  EXPECT_EQ(Narrow(help), "VelMixer ActiveX Control module");
  SysFreeString(name);
  SysFreeString(help);
  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&libAttr), S_OK);
  EXPECT_EQ(libAttr->wMajorVerNum, 1);
  EXPECT_EQ(libAttr->wMinorVerNum, 0);
  EXPECT_EQ(libAttr->lcid, 0x0409u);
  library->ReleaseTLibAttr(libAttr);
  // Equals the number of rows below. The loop looks up each row by id, so only this count reveals
  // a type in the library that the table does not list.
  EXPECT_EQ(library->GetTypeInfoCount(), 6u);

  // In the member lists, negative ids are the standard ones from olectl.h, such as -517 for Text
  // (DISPID_TEXT) and -600 for Click, and positive ids are the interface's own. Clients may bind
  // to the numbers, so id and signature are compared together.
  const ExpectedType types[] = {
      {&DIID__DVelMixer,
       "_DVelMixer",
       TKIND_DISPATCH,
       "Dispatch interface for VelMixer Control",
       TYPEFLAG_FHIDDEN,
       {{-517, "BSTR Text"},
        {-501, "ULONG BackColor"},
        {-513, "ULONG ForeColor"},
        {1, "long OnInitialize(VARIANT, long*)"},
        {2, "void BravikEvent(VARIANT)"},
        {3, "long OnVelMixer(VARIANT)"},
        {4, "IDispatch* CustomPrimitive(LPSTR, VARIANT, VARIANT)"},
        {5, "long Execute(IDispatch*, IDispatch*)"},
        {6, "long OnCommand(LPWSTR, long*)"},
        {7, "long OnRead(LPWSTR, long*)"},
        {8, "long OnRecord(LPWSTR, long*)"},
        {-552, "void AboutBox()"}}},
      {&DIID__DVelMixerEvents,
       "_DVelMixerEvents",
       TKIND_DISPATCH,
       "Event interface for VelMixer Control",
       0,
       {{-600, "void Click()"}}},
      {&CLSID_VelMixer,
       "VelMixer",
       TKIND_COCLASS,
       "VelMixer Control",
       TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
       {},
       "_DVelMixer",
       "_DVelMixerEvents"},
      {&DIID__DVelMixerMDI,
       "_DVelMixerMDI",
       TKIND_DISPATCH,
       "Dispatch interface for VelMixer MDI Control",
       TYPEFLAG_FHIDDEN,
       {{1, "long SetBravik(VARIANT)"}, {2, "void Close()"}, {3, "void BravikEvent(int)"}}},
      {&DIID__DVelMixerMDIEvents,
       "_DVelMixerMDIEvents",
       TKIND_DISPATCH,
       "Event interface for VelMixer MDI Control",
       0,
       {}},
      {&CLSID_VelMixerMDI,
       "VelMixerMDI",
       TKIND_COCLASS,
       "VelMixer MDI Control",
       TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
       {},
       "_DVelMixerMDI",
       "_DVelMixerMDIEvents"},
  };
  for (const auto& t : types) {
    SCOPED_TRACE(t.name);
    ITypeInfo* rawInfo = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*t.guid, &rawInfo), S_OK);
    auto info = win32::ComPtr<ITypeInfo>::Adopt(rawInfo);
    BSTR typeName = nullptr;
    BSTR typeHelp = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &typeName, &typeHelp, nullptr, nullptr), S_OK);
    EXPECT_EQ(Narrow(typeName), t.name);
    EXPECT_EQ(Narrow(typeHelp), t.helpString);
    SysFreeString(typeName);
    SysFreeString(typeHelp);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, t.kind);
    // Equality after masking makes absent flags count too: a row with 0, such as the event
    // interfaces, fails if the type is hidden, creatable or a control.
    EXPECT_EQ(attr->wTypeFlags & kCheckedFlags, t.flags);
    // Copied out because the attributes are released before the count is used.
    const UINT implemented = attr->cImplTypes;
    info->ReleaseTypeAttr(attr);
    if (t.kind == TKIND_DISPATCH) {
      auto members = Members(info.Get());
      // Both lists are sorted by id, then text, so neither the library's order nor the table's
      // matters. The ids -517, -501, -513 of the first row become -517, -513, -501.
      std::sort(members.begin(), members.end());
      auto expected = t.members;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(members, expected);
    } else {
      // The default interface and the default source interface.
      ASSERT_EQ(implemented, 2u);
      // The two interfaces may come in either order: the source flag of each decides which
      // expected name it is compared with. Both must carry the default flag.
      for (UINT i = 0; i < implemented; ++i) {
        INT implFlags = 0;
        ASSERT_EQ(info->GetImplTypeFlags(i, &implFlags), S_OK);
        HREFTYPE ref = 0;
        ASSERT_EQ(info->GetRefTypeOfImplType(i, &ref), S_OK);
        ITypeInfo* rawImpl = nullptr;
        ASSERT_EQ(info->GetRefTypeInfo(ref, &rawImpl), S_OK);
        auto impl = win32::ComPtr<ITypeInfo>::Adopt(rawImpl);
        BSTR implName = nullptr;
        impl->GetDocumentation(MEMBERID_NIL, &implName, nullptr, nullptr, nullptr);
        const bool source = implFlags & IMPLTYPEFLAG_FSOURCE;
        EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT) << Narrow(implName);
        EXPECT_EQ(Narrow(implName), source ? t.sourceInterface : t.defaultInterface);
        SysFreeString(implName);
      }
    }
  }
}

// ---- the scenario ------------------------------------------------------------

// One sequence: the suite's prefix starts without the module.
TEST(Registration, Regsvr32RegistersTwiceAndUnregistersEverything) {
  const std::wstring modulePath = test::ModuleFile();
  // Leftovers of an earlier run would let the checks after registration pass without proof, so the
  // sequence begins by showing that nothing is there.
  ExpectNothingRegistered();

  // A stale Insertable key left by something else is removed.
  {
    win32::UniqueRegKey stale;
    // Creating the subkey also creates the class key above it, so the first registration meets a
    // class key that already exists. The handle closes with the block, before regsvr32 runs.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, VELMIXER L"\\Insertable", 0, nullptr, 0, KEY_WRITE,
                              nullptr, stale.Put(), nullptr),
              ERROR_SUCCESS);
  }

  ASSERT_EQ(test::RunRegsvr32(L"/s"), 0);
  // The second run finds its own keys in place and has to succeed as well. The contents are
  // checked only after it, so they must hold for a repeated registration.
  ASSERT_EQ(test::RunRegsvr32(L"/s"), 0) << "registering again";
  ExpectRegistered(modulePath);
  ExpectClassesInTheirOwnViewOnly();
  ExpectTypeLibrary();

  ASSERT_EQ(test::RunRegsvr32(L"/u /s"), 0);
  ExpectNothingRegistered();

  ASSERT_EQ(test::RunRegsvr32(L"/u /s"), 0) << "unregistering without a registration";
  ExpectNothingRegistered();
}

TEST(Registration, MissingTypeLibraryStopsBeforeTheClasses) {
  // These tests call the registration code in process and not through regsvr32, because the exact
  // error code matters. Unregistering first gives a known empty start and succeeds even when
  // nothing is registered.
  ASSERT_EQ(UnregisterModule(ModuleClasses()), S_OK);
  // The type library is registered before any class. A path that yields no library therefore has
  // to end with the library's error and leave no class keys, which the last check confirms.
  EXPECT_EQ(RegisterModule(L"Z:\\no\\such\\folder\\PALVO.OCX", ModuleClasses()), kSelfRegTypeLibError);
  EXPECT_EQ(RegisterModule(L"", ModuleClasses()), kSelfRegTypeLibError);
  ExpectNothingRegistered();
}

TEST(Registration, UnwritableClassKeyStopsWithTheClassError) {
  // The class key must be gone before the volatile one is made: RegCreateKeyExW merely opens an
  // existing key and ignores the volatile option, and the subkeys could then be written.
  ASSERT_EQ(UnregisterModule(ModuleClasses()), S_OK);
  // Under a volatile key the registry refuses the lasting subkeys
  // registration writes.
  {
    win32::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, VELMIXER, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_WRITE, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(RegisterModule(test::ModuleFile(), ModuleClasses()), kSelfRegClassError);
  // VELMIXER is the key that refuses, so finding no VELMIXER_MDI shows that registration stopped
  // there and wrote no later class.
  EXPECT_FALSE(ClassesKeyExists(VELMIXER_MDI)) << "registration goes on after a failure";
  EXPECT_TRUE(ClassesKeyExists(L"TypeLib\\" LIBID)) << "the library was registered first";

  // The failed registration left the library and the volatile key behind; unregistration has to
  // clear such a half-finished state.
  EXPECT_EQ(UnregisterModule(ModuleClasses()), S_OK);
  ExpectNothingRegistered();
}

// Unregistration removes everything also when part of the library's keys
// went before it (another tool, or a registration that was half undone).
TEST(Registration, UnregistersEverythingWhenPartOfTheLibrarysKeysIsGone) {
  // Each key is deleted with its whole subtree. The first case leaves the library's version key
  // standing, while the second removes everything under TypeLib and leaves only the keys under
  // Interface.
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"the library's locale key", L"TypeLib\\" LIBID L"\\1.0\\409"},
      {"the library's key, its interfaces' keys left", L"TypeLib\\" LIBID},
  };
  for (const auto& [name, gone] : cases) {
    SCOPED_TRACE(name);
    // Every round needs a complete registration, because the round before ended with nothing
    // registered.
    ASSERT_EQ(RegisterModule(test::ModuleFile(), ModuleClasses()), S_OK);
    // Makes sure the key is really there, so that the deletion sets up the damage the case
    // describes.
    ASSERT_TRUE(ClassesKeyExists(gone));
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, gone), ERROR_SUCCESS);
    EXPECT_EQ(UnregisterModule(ModuleClasses()), S_OK);
    ExpectNothingRegistered();
  }
}

TEST(Registration, LeavesAProgIdThatNowNamesAnotherClass) {
  ASSERT_EQ(RegisterModule(test::ModuleFile(), ModuleClasses()), S_OK);
  // An id that belongs to none of the module's classes.
  const std::wstring other = L"{00000000-1111-2222-3333-444444444444}";
  {
    win32::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Orvane.Quorlet.PalvoMDIPpg.1\\CLSID", 0, nullptr,
                              0, KEY_WRITE, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    // The size counts bytes and includes the terminator: 38 characters plus one, at 2 bytes each,
    // make 78.
    ASSERT_EQ(
        RegSetValueExW(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                       static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }
  ASSERT_EQ(UnregisterModule(ModuleClasses()), S_OK);
  // Unregistration must compare the ProgID's class id with its own before deleting. The redirected
  // ProgID keeps its new value, while the page's class key and the untouched ProgIDs still go.
  EXPECT_EQ(ClassesValue(L"Orvane.Quorlet.PalvoMDIPpg.1\\CLSID"), other);
  EXPECT_FALSE(ClassesKeyExists(VELMIXER_MDI_PPG));
  EXPECT_FALSE(ClassesKeyExists(L"Orvane.Quorlet.PalvoMDI.1"));
  // The kept ProgID is now the test's to remove; otherwise the check below and the tests that
  // start from an empty registry would fail.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Orvane.Quorlet.PalvoMDIPpg.1");
  ExpectNothingRegistered();
}

}  // namespace
}  // namespace palvo
