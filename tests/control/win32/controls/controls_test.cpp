// The module's two controls and two property pages, created in process
// through their class factories (the module's code linked into the suite),
// driven through IDispatch the way the host and script clients call them,
// with the root's board simulated.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ocidl.h>
#include <ole2.h>
#include <commctrl.h>
#include <olectl.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/module_remote.h"
#include "controls_fixture.h"
#include "module_resources.h"
#include "platform/warning_box.h"
#include "platform/win32/com_object.h"

namespace palvo::test {
namespace {

// How a client passes the status and how a stored TRUE/FALSE reads back.
struct StatusForm {
  const char* name;
  VARTYPE type;  // VT_BYREF | this
};
// The forms differ in what counts as a stored TRUE: 1 for the two integer types, VARIANT_TRUE for
// VT_BOOL, and for VT_VARIANT a target that has itself become a VT_BOOL. StatusVariable handles
// these four types and no others, so a new form here also needs a branch in its constructor and in
// Read.
const StatusForm kStatusForms[] = {{"BOOL*", VT_I4},
                                   {"BOOL* as an int", VT_INT},
                                   {"VARIANT_BOOL*", VT_BOOL},
                                   {"VARIANT by reference", VT_VARIANT}};

// A status variable of `form`, preset to the opposite of `expected`, so that
// a write that does not happen shows.
struct StatusVariable {
  // Storage for all forms sits side by side, and byRef points at the one chosen by the
  // constructor's type. Because byRef points into this same object, the variable has to stay in
  // place until the call has returned and Read has run; the byRef of a copy would still point at
  // the first object.
  LONG asBool = 0;
  INT asInt = 0;
  VARIANT_BOOL asVariantBool = 0;
  VARIANT asVariant;
  VARIANT byRef;

  StatusVariable(VARTYPE type, bool expected) {
    VariantInit(&asVariant);
    V_VT(&asVariant) = VT_I4;
    // For an expected TRUE the numbers start at 0, for an expected FALSE at 7. As 7 is neither
    // status, Read turns an untouched number into -1 and not into the FALSE the test waits for.
    // The VARIANT starts as VT_I4 either way, a type Read does not accept as a status.
    V_I4(&asVariant) = expected ? 0 : 7;
    asBool = asInt = expected ? 0 : 7;
    asVariantBool = expected ? VARIANT_FALSE : VARIANT_TRUE;
    V_VT(&byRef) = VT_BYREF | type;
    // With a type from kStatusForms exactly one of these four lines runs. Any other type would
    // leave the pointer in byRef unset.
    if (type == VT_I4) V_I4REF(&byRef) = &asBool;
    if (type == VT_INT) V_INTREF(&byRef) = &asInt;
    if (type == VT_BOOL) V_BOOLREF(&byRef) = &asVariantBool;
    if (type == VT_VARIANT) V_VARIANTREF(&byRef) = &asVariant;
  }
  // After a call asVariant is the one member that can own something, so it is cleared. byRef
  // merely borrows.
  ~StatusVariable() { VariantClear(&asVariant); }
  // The stored status: 1/0, -1 when what is there is no status.
  int Read(VARTYPE type) const {
    // The integer forms must hold exactly 1 or 0. A VARIANT_TRUE stored there by mistake is -1 as
    // a number and so reads back as no status.
    if (type == VT_I4) return asBool == 1 ? 1 : asBool == 0 ? 0 : -1;
    if (type == VT_INT) return asInt == 1 ? 1 : asInt == 0 ? 0 : -1;
    if (type == VT_BOOL) {
      return asVariantBool == VARIANT_TRUE ? 1 : asVariantBool == VARIANT_FALSE ? 0 : -1;
    }
    // An untouched target is still VT_I4 and ends here with -1. Past this check every value but
    // VARIANT_TRUE reads as 0.
    if (V_VT(&asVariant) != VT_BOOL) return -1;
    return V_BOOL(&asVariant) == VARIANT_TRUE ? 1 : 0;
  }
};

// Invokes member `id` of `object` with `flags` and `args` given first to
// last, the last `named.size()` of them named so; *argError starts at ~0u.
HRESULT InvokeMember(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args,
                     UINT* argError, std::vector<DISPID> named = {}, REFIID iid = IID_NULL) {
  // DISPPARAMS holds arguments last to first. {command, status} becomes rgvarg[0] = status and
  // rgvarg[1] = command, and argError counts in that order, so a bad command is reported at 1 and
  // a bad status at 0. Named arguments come first in rgvarg, which is why they are the last ones
  // of `args`.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(),
                    named.empty() ? nullptr : named.data(), static_cast<UINT>(reversed.size()),
                    static_cast<UINT>(named.size())};
  *argError = ~0u;
  // Zeroed so that the strings are null when the call raises no exception; SysFreeString accepts
  // null, so the three frees below need no test of hr.
  EXCEPINFO exception{};
  // Takes whatever the member returns and clears it on leaving. Tests that look at the result go
  // through Call, which hands it out.
  Arg result;
  const HRESULT hr = object->Invoke(id, iid, LOCALE_USER_DEFAULT, flags, &params, &result.value,
                                    &exception, argError);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

TEST_F(ControlsTest, TwoControlsShareOneRootAndTheLastReleaseShutsTheBoardDown) {
  ComPtr<IDispatch> first = MainControl();
  ASSERT_TRUE(first);
  CVelMixer* root = SharedRoot();
  ASSERT_NE(root, nullptr);
  // The number of commands sent so far serves as the baseline: creating the first control must
  // have raised it above 0, and creating the second must leave it where it is.
  const std::size_t startup = board.CommandTexts().size();
  EXPECT_GT(startup, 0u);

  ComPtr<IDispatch> second = MainControl();
  ASSERT_TRUE(second);
  EXPECT_EQ(SharedRoot(), root);
  EXPECT_EQ(board.CommandTexts().size(), startup) << "the second control starts nothing";

  // The controls are released in the order they were made, which shows that the root belongs to
  // neither of them in particular: it outlives its first user and goes with the last.
  first.Reset();
  EXPECT_EQ(SharedRoot(), root);
  EXPECT_FALSE(board.ShutdownSeen());
  second.Reset();
  EXPECT_EQ(SharedRoot(), nullptr);
  EXPECT_TRUE(board.ShutdownSeen());
}

TEST_F(ControlsTest, CommandsAndSettingsStoreTheirStatusInEveryForm) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  wchar_t folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring settings = std::wstring(folder) + L"palvo_controls_test.ini";
  const std::wstring missing = std::wstring(folder) + L"palvo_controls_missing.ini";
  // Files left by an earlier run would spoil two checks: the settings file has to be made by the
  // "record" case, and the missing one has to be missing.
  DeleteFileW(settings.c_str());
  DeleteFileW(missing.c_str());

  struct Case {
    const char* name;
    DISPID member;
    const wchar_t* text;
    bool status;
  };
  // The order matters: "record" writes the file that "read back" opens next. The table runs once
  // for each status form, so from the second form on the settings file already exists and is
  // recorded over.
  const Case cases[] = {
      {"swap, any case", 6, L"zorvid SWAP", true},
      {"render leaves FALSE", 6, L"Zorvid Render", false},
      {"unknown command", 6, L"no such command", false},
      {"record", 8, settings.c_str(), true},
      {"read back", 7, settings.c_str(), true},
      {"read a missing file", 7, missing.c_str(), false},
  };
  for (const StatusForm& form : kStatusForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      StatusVariable status(form.type, c.status);
      win32::UniqueBstr text(SysAllocString(c.text));
      Arg result;
      // The call's own result is the long 0 in all cases, also when the status is FALSE. A command
      // that fails is therefore no failed call: "no such command" gives S_OK, result 0 and a
      // stored FALSE.
      ASSERT_EQ(Call(control.Get(), c.member, {Text(text.Get()), status.byRef}, &result.value),
                S_OK);
      EXPECT_EQ(status.Read(form.type), c.status ? 1 : 0);
      EXPECT_EQ(V_VT(&result.value), VT_I4);
      EXPECT_EQ(V_I4(&result.value), 0);
    }
  }
  EXPECT_NE(GetFileAttributesW(settings.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(settings.c_str());
}

TEST_F(ControlsTest, AStatusPassedByValueIsLeftAloneAndTheCallStillRuns) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  const std::size_t before = board.CommandTexts().size();
  win32::UniqueBstr swap(SysAllocString(L"Zorvid Swap"));
  // A VT_BOOL without VT_BYREF carries a copy, so there is no variable of the caller to store
  // into. The call must neither refuse it nor skip the command because of it.
  VARIANT byValue;
  V_VT(&byValue) = VT_BOOL;
  V_BOOL(&byValue) = VARIANT_FALSE;
  EXPECT_EQ(Call(control.Get(), 6, {Text(swap.Get()), byValue}), S_OK);
  EXPECT_GT(board.CommandTexts().size(), before) << "the swap reached the board";
}

// Where no status can go nothing is stored, and the command runs all the
// same; a VARIANT by reference takes the status itself, whatever it held.
TEST_F(ControlsTest, AStatusIsStoredOnlyWhereAStatusCanGo) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  win32::UniqueBstr swap(SysAllocString(L"Zorvid Swap"));
  // What the reference arguments of one case point at. The case's `status` function returns a
  // VARIANT pointing in here, so the object has to live through both the call and the check; each
  // case gets a fresh one, so no case sees what another left behind.
  struct Slots {
    SHORT number = 3;
    win32::UniqueBstr text{SysAllocString(L"kept")};
    // A second copy of the pointer, which the call is given by reference. If the call replaced it,
    // it would differ from `text`, which stays the owner and frees the string either way. It is
    // declared after `text` because it is initialised from it.
    BSTR textRef = text.Get();
    VARIANT_BOOL flag = VARIANT_FALSE;
    VARIANT target;  // what the VARIANT by reference points at
    VARIANT inner;   // what `target` points at, in a chain
    // Most cases leave these two unused, and the destructor clears both, so they must be valid
    // empty VARIANTs from the start.
    Slots() {
      VariantInit(&target);
      VariantInit(&inner);
    }
    ~Slots() {
      // Clearing a VARIANT with VT_BYREF frees nothing it points at, so a `target` that still
      // refers to `flag` or `inner` can be cleared like any other.
      VariantClear(&target);
      VariantClear(&inner);
    }
  };
  struct Case {
    const char* name;
    // Prepares the slots and returns the status argument to pass. `check` is empty where the
    // caller has no variable to look at afterwards, as with the null pointers.
    std::function<VARIANT(Slots&)> status;
    std::function<void(const Slots&)> check;
  };
  auto storedTrue = [](const VARIANT& v) {
    EXPECT_EQ(V_VT(&v), VT_BOOL);
    EXPECT_EQ(V_BOOL(&v), VARIANT_TRUE);
  };
  const Case cases[] = {
      {"a null BOOL*", [](Slots&) { return ByRef(VT_I4, nullptr); }, nullptr},
      {"a null BOOL* as an int", [](Slots&) { return ByRef(VT_INT, nullptr); }, nullptr},
      {"a null VARIANT_BOOL*", [](Slots&) { return ByRef(VT_BOOL, nullptr); }, nullptr},
      {"a null VARIANT by reference", [](Slots&) { return ByRef(VT_VARIANT, nullptr); }, nullptr},
      {"a short by reference", [](Slots& s) { return ByRef(VT_I2, &s.number); },
       [](const Slots& s) { EXPECT_EQ(s.number, 3); }},
      {"a text by reference", [](Slots& s) { return ByRef(VT_BSTR, &s.textRef); },
       [](const Slots& s) { EXPECT_EQ(s.textRef, s.text.Get()); }},
      {"an array by value", [](Slots&) { return OfType(VT_ARRAY | VT_UNKNOWN); }, nullptr},
      {"a VARIANT by reference to a VARIANT_BOOL*",
       [](Slots& s) {
         // The status goes into the VARIANT the argument points at and is not passed on through
         // it: `target` stops being a reference and becomes VT_BOOL itself, while `flag` keeps its
         // VARIANT_FALSE.
         s.target = ByRef(VT_BOOL, &s.flag);
         return ByRef(VT_VARIANT, &s.target);
       },
       [&](const Slots& s) {
         storedTrue(s.target);
         EXPECT_EQ(s.flag, VARIANT_FALSE);
       }},
      {"a VARIANT by reference to a text",
       [](Slots& s) {
         // `target` owns this text, as a script variable that held a string before the call would.
         // It must end up as a plain TRUE, whatever type it had.
         V_VT(&s.target) = VT_BSTR;
         V_BSTR(&s.target) = SysAllocString(L"old");
         return ByRef(VT_VARIANT, &s.target);
       },
       [&](const Slots& s) { storedTrue(s.target); }},
      {"a chain of two VARIANTs by reference",
       [](Slots& s) {
         // Of the chain argument, `target`, `inner`, the first VARIANT pointed at is the one that
         // is overwritten. `inner` must still be the long 7 afterwards.
         s.inner = I4Arg(7);
         s.target = ByRef(VT_VARIANT, &s.inner);
         return ByRef(VT_VARIANT, &s.target);
       },
       [&](const Slots& s) {
         storedTrue(s.target);
         EXPECT_EQ(V_VT(&s.inner), VT_I4);
         EXPECT_EQ(V_I4(&s.inner), 7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots slots;
    // Counted anew for each case, because the board keeps the commands of the cases before;
    // otherwise the first swap would satisfy the check for all later ones.
    const std::size_t before = board.CommandTexts().size();
    UINT argError = 0;
    EXPECT_EQ(InvokeMember(control.Get(), 6, DISPATCH_METHOD, {Text(swap.Get()), c.status(slots)},
                           &argError),
              S_OK);
    EXPECT_GT(board.CommandTexts().size(), before) << "the swap reached the board";
    if (c.check) c.check(slots);
  }
}

// The command (and a settings file's name) is whatever automation makes of
// the argument as text; what it cannot make text of fails the call at the
// argument's position and stores no status.
TEST_F(ControlsTest, TheCommandIsTheArgumentAsAutomationWritesItAsText) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  win32::UniqueBstr swap(SysAllocString(L"zorvid swap"));
  BSTR swapRef = swap.Get();
  // `held` borrows the text of `swap` and is never cleared, so the text is freed once, by its
  // owner. `heldRef` points at `held`, and the chain case points at `heldRef`, which makes two
  // references to follow before the text is reached. All of them must outlive the loop.
  VARIANT held = TextArg(swap.Get());
  VARIANT heldRef = VariantRefArg(&held);
  struct Case {
    const char* name;
    VARIANT command;
    HRESULT hr;
    int status;  // 1 or 0 stored, -1 none
  };
  const Case cases[] = {
      {"a text by reference", ByRef(VT_BSTR, &swapRef), S_OK, 1},
      {"a VARIANT by reference", VariantRefArg(&held), S_OK, 1},
      {"a chain of two VARIANTs by reference", VariantRefArg(&heldRef), S_OK, 1},
      {"a number", I4Arg(5), S_OK, 0},
      {"nothing", OfType(VT_EMPTY), S_OK, 0},
      {"null", OfType(VT_NULL), DISP_E_TYPEMISMATCH, -1},
      {"a null VARIANT by reference", VariantRefArg(nullptr), DISP_E_TYPEMISMATCH, -1},
      {"an array", OfType(VT_ARRAY | VT_UNKNOWN), DISP_E_TYPEMISMATCH, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the refused commands the expected status is -1, so this passes false and the variable
    // starts as the long 7. Read then gives -1 only if nothing was stored; a stored FALSE would
    // give 0.
    StatusVariable status(VT_VARIANT, c.status == 1);
    UINT argError = 0;
    EXPECT_EQ(InvokeMember(control.Get(), 6, DISPATCH_METHOD, {c.command, status.byRef},
                           &argError),
              c.hr);
    // The command is the first of two arguments and so sits at rgvarg[1]. On success argError
    // keeps the ~0u that InvokeMember put there. "a number" and "nothing" do become text, so they
    // run as unknown commands and store FALSE.
    EXPECT_EQ(argError, FAILED(c.hr) ? 1u : ~0u);
    EXPECT_EQ(status.Read(VT_VARIANT), c.status);
  }
}

// The members are methods (script syntax may call them as property gets)
// without named arguments, of the default interface.
TEST_F(ControlsTest, TheMainControlsMembersAreMethodsWithoutNamedArguments) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  win32::UniqueBstr text(SysAllocString(L"x"));
  struct Case {
    const char* name;
    DISPID member;
    WORD flags;
    std::vector<VARIANT> args;
    std::vector<DISPID> named;
    const IID* iid;
    HRESULT expected;
  };
  // Each row breaks one rule, except the property get, which must work like a method call. The
  // rows with puts and with flags 0 pass arguments in a number the member takes, so that the
  // refusal is due to the kind of call.
  const Case cases[] = {
      {"a put", 6, DISPATCH_PROPERTYPUT, {Text(text.Get()), I4Arg(0)}, {DISPID_PROPERTYPUT},
       &IID_NULL, DISP_E_MEMBERNOTFOUND},
      {"a put by reference", 3, DISPATCH_PROPERTYPUTREF, {I4Arg(0)}, {DISPID_PROPERTYPUT},
       &IID_NULL, DISP_E_MEMBERNOTFOUND},
      {"no kind of call", 2, 0, {I4Arg(0)}, {}, &IID_NULL, DISP_E_MEMBERNOTFOUND},
      {"a property get", 2, DISPATCH_PROPERTYGET, {I4Arg(0)}, {}, &IID_NULL, S_OK},
      {"a named argument", 3, DISPATCH_METHOD, {Text(text.Get())}, {0}, &IID_NULL,
       DISP_E_NONAMEDARGS},
      {"another interface", 2, DISPATCH_METHOD, {I4Arg(0)}, {}, &IID_IDispatch,
       DISP_E_UNKNOWNINTERFACE},
      {"Execute with three arguments", 5, DISPATCH_METHOD, {I4Arg(0), I4Arg(0), I4Arg(0)}, {},
       &IID_NULL, DISP_E_BADPARAMCOUNT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UINT argError = 0;
    EXPECT_EQ(InvokeMember(control.Get(), c.member, c.flags, c.args, &argError, c.named, *c.iid),
              c.expected);
    // These refusals concern the call as a whole, so none of them may name an argument. The 0 set
    // above is replaced by ~0u inside InvokeMember, and ~0u has to survive the call.
    EXPECT_EQ(argError, ~0u);
  }
}

TEST_F(ControlsTest, InitialisingWithTheHostRegistersTheMenuItem) {
  HostFixture host;
  ComPtr<IDispatch> application = ExposeHostObject(host.app);
  ASSERT_TRUE(application);
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);

  struct Case {
    const char* name;
    bool object;  // the host's object, else the long 5
    bool status;
  };
  // The refused object comes first because the call count adds up over the loop: it must still be
  // 0 after the long 5 and exactly 1 after the application object.
  const Case cases[] = {{"not an object", false, false}, {"the application", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusVariable status(VT_VARIANT, c.status);
    VARIANT object;
    if (c.object) {
      V_VT(&object) = VT_DISPATCH;
      V_DISPATCH(&object) = application.Get();
    } else {
      V_VT(&object) = VT_I4;
      V_I4(&object) = 5;
    }
    // Something that is no object is not an error of the call: it returns S_OK, and the caller
    // learns of the refusal from the FALSE in the status.
    EXPECT_EQ(Call(control.Get(), 1, {object, status.byRef}), S_OK);
    EXPECT_EQ(status.Read(VT_VARIANT), c.status ? 1 : 0);
    EXPECT_EQ(host.app->CallCount("RegisterMenuItem"), c.object ? 1u : 0u);
  }
  auto menu = host.app->CallsTo("RegisterMenuItem");
  ASSERT_EQ(menu.size(), 1u);
}

TEST_F(ControlsTest, AHostErrorDuringInitialisingFailsTheCall) {
  HostFixture host;
  // From here on the simulated host answers RegisterMenuItem with an automation error, which the
  // control meets while it initialises.
  host.app->RaiseError("RegisterMenuItem");
  ComPtr<IDispatch> application = ExposeHostObject(host.app);
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(application && control);
  for (const StatusForm& form : kStatusForms) {
    SCOPED_TRACE(form.name);
    // An expected FALSE presets the variable so that an untouched BOOL* reads as -1. Reading 0
    // below thus shows, for all forms but VARIANT_BOOL*, whose preset is VARIANT_TRUE and reads as
    // 1, the same thing: FALSE was written although the call failed.
    StatusVariable status(form.type, false);
    VARIANT object;
    V_VT(&object) = VT_DISPATCH;
    V_DISPATCH(&object) = application.Get();
    EXPECT_EQ(Call(control.Get(), 1, {object, status.byRef}), DISP_E_EXCEPTION);
    EXPECT_EQ(status.Read(form.type), 0);
  }

  // The exception names the control and says what happened.
  Arg status;
  // Built by hand in rgvarg order, the status first and the application last, because this call
  // goes straight to Invoke. InvokeMember frees the exception's strings itself, so it cannot be
  // used to look at them.
  std::vector<VARIANT> args{VariantRefArg(&status.value), DispatchArg(application.Get())};
  DISPPARAMS params{args.data(), nullptr, 2, 0};
  EXCEPINFO exception{};
  ASSERT_EQ(control->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                            &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_FAIL);
  ASSERT_NE(exception.bstrSource, nullptr);
  ASSERT_NE(exception.bstrDescription, nullptr);
  EXPECT_STREQ(exception.bstrSource, L"VelMixer");
  EXPECT_STREQ(exception.bstrDescription, L"The host raised an automation error during the call");
  // The strings of a filled EXCEPINFO belong to the caller, who has to free them.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

// The host hands over one reference on each object with Execute; the control
// keeps its own on the application object while it lives.
TEST_F(ControlsTest, ExecuteReleasesTheReferencesTheHostHandsOver) {
  HostFixture host;
  ComPtr<IDispatch> application = ExposeHostObject(host.app);
  ComPtr<IDispatch> property = ExposeHostObject(host.app);
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(application && property && control);
  // Reference counts are compared with these values and not with fixed numbers, since how many
  // references exist at this point depends on the wrappers.
  const ULONG applicationBefore = References(application.Get());
  const ULONG propertyBefore = References(property.Get());
  // These are the references that Execute takes over. Without them the control would release the
  // ones held by the ComPtrs above, and the objects would be destroyed while the test still uses
  // them.
  application->AddRef();
  property->AddRef();
  VARIANT first;
  V_VT(&first) = VT_DISPATCH;
  V_DISPATCH(&first) = application.Get();
  VARIANT second;
  V_VT(&second) = VT_DISPATCH;
  V_DISPATCH(&second) = property.Get();
  Arg result;
  EXPECT_EQ(Call(control.Get(), 5, {first, second}, &result.value), S_OK);
  EXPECT_EQ(V_VT(&result.value), VT_I4);
  EXPECT_EQ(V_I4(&result.value), 0);
  EXPECT_EQ(References(property.Get()), propertyBefore);
  // The control's own: it holds the object through the apartment's global
  // interface table, which keeps as many references as COM needs.
  EXPECT_GT(References(application.Get()), applicationBefore) << "the control's own";

  // Objects without IDispatch are handed over all the same, by value or by
  // reference.
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
  const ULONG streamBefore = References(stream.Get());
  // One reference for each of the two arguments below, as both name the same stream. With n
  // references before, there are n + 2 at the call and n again after it.
  stream->AddRef();
  stream->AddRef();
  IUnknown* unknown = stream.Get();
  VARIANT byValue;
  V_VT(&byValue) = VT_UNKNOWN;
  V_UNKNOWN(&byValue) = unknown;
  VARIANT byReference;
  V_VT(&byReference) = VT_BYREF | VT_UNKNOWN;
  V_UNKNOWNREF(&byReference) = &unknown;
  EXPECT_EQ(Call(control.Get(), 5, {byValue, byReference}, &result.value), S_OK);
  EXPECT_EQ(References(stream.Get()), streamBefore);

  // So is an object by reference, and one that a VARIANT by reference points
  // at; the first argument, a long, keeps the host the control has.
  IDispatch* dispatch = property.Get();
  VARIANT heldDispatch = DispatchArg(property.Get());
  VARIANT heldUnknown;
  V_VT(&heldUnknown) = VT_UNKNOWN;
  V_UNKNOWN(&heldUnknown) = unknown;
  struct Form {
    const char* name;
    IUnknown* object;
    VARIANT value;
  };
  const Form forms[] = {
      {"an object by reference", property.Get(), ByRef(VT_DISPATCH, &dispatch)},
      {"a VARIANT by reference to an object", property.Get(), VariantRefArg(&heldDispatch)},
      {"a VARIANT by reference to an object without IDispatch", unknown,
       VariantRefArg(&heldUnknown)},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const ULONG before = References(f.object);
    f.object->AddRef();
    EXPECT_EQ(Call(control.Get(), 5, {I4Arg(0), f.value}), S_OK);
    EXPECT_EQ(References(f.object), before);
  }

  // A call refused before it runs takes over nothing.
  VARIANT endless;
  // A VARIANT that refers to itself can never be resolved to a value. No reference is added before
  // the call: if the refused call released the property object all the same, its count would be
  // one below propertyBefore.
  V_VT(&endless) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&endless) = &endless;
  UINT argError = 0;
  EXPECT_EQ(InvokeMember(control.Get(), 5, DISPATCH_METHOD, {DispatchArg(property.Get()), endless},
                         &argError),
            DISP_E_TYPEMISMATCH);
  // `endless` is the second argument and therefore stands at rgvarg[0].
  EXPECT_EQ(argError, 0u);
  EXPECT_EQ(References(property.Get()), propertyBefore);

  // Only after the control is gone must the application object be back at its first count, because
  // until then the control holds it for calls to the host.
  control.Reset();
  EXPECT_EQ(References(application.Get()), applicationBefore);
}

TEST_F(ControlsTest, CallsTheMembersDoNotTakeFailCleanly) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  win32::UniqueBstr text(SysAllocString(L"x"));
  // A null array is enough here: the type alone makes the conversion to text fail, and there is
  // nothing to free afterwards.
  VARIANT array;
  V_VT(&array) = VT_ARRAY | VT_UNKNOWN;
  V_ARRAY(&array) = nullptr;
  struct Case {
    const char* name;
    DISPID member;
    std::vector<VARIANT> args;
    HRESULT expected;
  };
  // Two kinds of mistake are told apart. A wrong number of arguments or an unusable command is
  // refused with its error code, while an event argument that is a text is accepted and ignored
  // with S_OK.
  const Case cases[] = {
      {"status missing", 6, {Text(text.Get())}, DISP_E_BADPARAMCOUNT},
      {"no arguments", 8, {}, DISP_E_BADPARAMCOUNT},
      {"a command that is no text", 6, {array, array}, DISP_E_TYPEMISMATCH},
      {"event as text is ignored", 2, {Text(text.Get())}, S_OK},
      {"event id", 2, {[] { VARIANT v; V_VT(&v) = VT_I4; V_I4(&v) = 3; return v; }()}, S_OK},
      {"no such member", 99, {}, DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(control.Get(), c.member, c.args), c.expected);
  }
}

TEST_F(ControlsTest, ArgumentsThatReferToThemselvesFailEveryMemberAtOnce) {
  ComPtr<IDispatch> control = MainControl();
  ComPtr<IDispatch> mdi = Create<IDispatch>(CLSID_VelMixerMDI, IID_IDispatch);
  ASSERT_TRUE(control && mdi);
  struct Member {
    const char* name;
    IDispatch* object;
    DISPID id;
    unsigned count;
  };
  // `count` must be the number of arguments the member takes, or the call would be refused for its
  // count before the references are looked at. The counts add up to 17 positions, and with two
  // kinds of endless reference for each that makes 34 calls.
  const Member members[] = {
      {"OnInitialize", control.Get(), 1, 2}, {"BravikEvent", control.Get(), 2, 1},
      {"OnVelMixer", control.Get(), 3, 1},   {"CustomPrimitive", control.Get(), 4, 3},
      {"Execute", control.Get(), 5, 2},      {"OnCommand", control.Get(), 6, 2},
      {"OnRead", control.Get(), 7, 2},       {"OnRecord", control.Get(), 8, 2},
      {"SetBravik", mdi.Get(), 1, 1},        {"the panel host's BravikEvent", mdi.Get(), 3, 1},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    ExpectEndlessReferencesRefused(m.object, m.id, m.count);
  }
}

// Containers ask in the locale they run in, or in none; the library is
// registered for US English only, and here not at all: the module's own
// library serves every locale.
TEST_F(ControlsTest, TypeInformationIsServedForTheLocalesContainersPass) {
  struct Class {
    const char* name;
    const CLSID* clsid;
    const IID* dispatch;
  };
  for (const Class& c : {Class{"main", &CLSID_VelMixer, &DIID__DVelMixer},
                         Class{"panel host", &CLSID_VelMixerMDI, &DIID__DVelMixerMDI}}) {
    SCOPED_TRACE(c.name);
    ComPtr<IDispatch> object = Create<IDispatch>(*c.clsid, IID_IDispatch);
    ASSERT_TRUE(object);
    UINT count = 0;
    ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // 0 stands for no locale, 0x0409 is US English and 0x0407 German. The German one shows that a
    // locale the library was not made for gets the same type information.
    for (LCID locale : {LCID{0}, LCID{LOCALE_USER_DEFAULT}, LCID{LOCALE_SYSTEM_DEFAULT},
                        LCID{0x0409}, LCID{0x0407}}) {
      SCOPED_TRACE(locale);
      ComPtr<ITypeInfo> info;
      ASSERT_EQ(object->GetTypeInfo(0, locale, info.Put()), S_OK);
      TYPEATTR* attributes = nullptr;
      ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
      // The type information has to describe the control's own dispatch interface, not merely
      // exist. The attributes belong to the ITypeInfo and are given back to it before it is
      // released.
      EXPECT_TRUE(IsEqualGUID(attributes->guid, *c.dispatch));
      info->ReleaseTypeAttr(attributes);
    }
    // IProvideClassInfo describes the class, where GetTypeInfo describes the interface: the same
    // object must answer with a coclass whose GUID is its CLSID.
    ComPtr<IProvideClassInfo> provider;
    ASSERT_EQ(object->QueryInterface(IID_IProvideClassInfo, provider.PutVoid()), S_OK);
    ComPtr<ITypeInfo> classInfo;
    ASSERT_EQ(provider->GetClassInfo(classInfo.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(classInfo->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, *c.clsid));
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    classInfo->ReleaseTypeAttr(attributes);
  }
}

TEST_F(ControlsTest, NamesResolveToTheLibrarysIds) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  struct Case {
    const wchar_t* name;
    DISPID id;
  };
  // Two names are written in another case on purpose, since automation names are matched without
  // regard to case. AboutBox and Text have the standard negative ids of OLE controls, the others
  // small positive ones.
  const Case cases[] = {{L"OnInitialize", 1}, {L"bravikevent", 2}, {L"OnVelMixer", 3},
                        {L"CustomPrimitive", 4}, {L"Execute", 5}, {L"OnCommand", 6},
                        {L"OnRead", 7}, {L"ONRECORD", 8}, {L"AboutBox", DISPID_ABOUTBOX},
                        {L"Text", DISPID_TEXT}};
  for (const Case& c : cases) {
    // GetIDsOfNames takes its names through non-const pointers although it just reads them, hence
    // the cast.
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    DISPID id = 0;
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
}

TEST_F(ControlsTest, ThePanelHostTakesItsMembers) {
  ComPtr<IDispatch> mdi = Create<IDispatch>(CLSID_VelMixerMDI, IID_IDispatch);
  ASSERT_TRUE(mdi);
  VARIANT number;
  V_VT(&number) = VT_I4;
  V_I4(&number) = 4;
  Arg result;
  // Member 1 takes one argument and returns a long, member 2 takes none and member 3 takes one.
  // The value 4 is no object, and member 1 still accepts it without an error.
  EXPECT_EQ(Call(mdi.Get(), 1, {number}, &result.value), S_OK);
  EXPECT_EQ(V_VT(&result.value), VT_I4);
  EXPECT_EQ(Call(mdi.Get(), 2, {}), S_OK);
  EXPECT_EQ(Call(mdi.Get(), 3, {number}), S_OK);
  EXPECT_EQ(Call(mdi.Get(), 3, {}), DISP_E_BADPARAMCOUNT);
}

// The remote server's threads run the module's code: while one runs, the
// module must stay loaded, whatever holds the root.
TEST_F(ControlsTest, TheModuleIsNotIdleWhileItsRemoteServerRuns) {
  RegKey key = UserKey();
  // Port 0 lets the system pick a free one, so the test cannot collide with another program. The
  // terminating zero is part of the value and is counted in the size, as registry strings are
  // stored.
  const std::string listen = std::string("127.0.0.1:0") + '\0';
  ASSERT_EQ(registry->SetValue(key, "RemoteListen", RegType::String, listen.data(),
                               static_cast<std::uint32_t>(listen.size())),
            RegStatus::Ok);
  registry->CloseKey(key);
  ASSERT_TRUE(win32::ModuleIsIdle());
  // A root held by no COM object of the module.
  CountingOwner owner;
  // CountingOwner joins the root directly, so no control or factory of the module exists. Whatever
  // keeps the module from being idle below can then only be the running server.
  ASSERT_NE(JoinSharedRoot(&owner), nullptr);
  ASSERT_TRUE(ModuleServerRunning()) << GetModuleRemoteState().note;
  EXPECT_FALSE(win32::ModuleIsIdle());
  // The last owner leaving ends the root and with it the server, after which the module counts as
  // idle again.
  LeaveSharedRoot(&owner);
  EXPECT_EQ(SharedRoot(), nullptr);
  EXPECT_FALSE(ModuleServerRunning());
  EXPECT_TRUE(win32::ModuleIsIdle());
}

// A port another program holds: the main control comes up on its root and
// drives the board without the server; nothing is shown to the operator.
TEST_F(ControlsTest, ARemoteServerThatCannotListenLeavesTheControlWorkingSilently) {
  struct Silent : WarningBox {
    void ShowWarning(const std::string&) override { ++shown; }
    int shown = 0;
  } box;
  // The box lives on this test's stack, so the one installed before is put back at the end, before
  // `box` goes out of scope.
  WarningBox* previous = InstallWarningBox(&box);
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const SOCKET taken = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(taken, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // The port in `address` is still 0, so bind chooses a free one. getsockname then tells which, in
  // network byte order, and that address is given to the module as the one to listen on.
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  RegKey key = UserKey();
  const std::string value = listen + '\0';
  ASSERT_EQ(registry->SetValue(key, "RemoteListen", RegType::String, value.data(),
                               static_cast<std::uint32_t>(value.size())),
            RegStatus::Ok);
  registry->CloseKey(key);

  {
    // The control lives in its own block so that it is released, and the root with it, while the
    // port is still taken and the counting box still installed. Warnings shown during shutdown
    // would be counted too.
    ComPtr<IDispatch> control = MainControl();
    ASSERT_TRUE(control);
    ASSERT_NE(SharedRoot(), nullptr);
    EXPECT_FALSE(ModuleServerRunning());
    const std::string note = GetModuleRemoteState().note;
    // rfind with position 0 matches at the start of the text only, so this tests the prefix. The
    // note has to give the address as well, which tells an operator what to change.
    EXPECT_EQ(note.rfind("remote control is off: ", 0), 0u) << note;
    EXPECT_NE(note.find(listen), std::string::npos) << note;
    const std::size_t before = board.CommandTexts().size();
    win32::UniqueBstr swap(SysAllocString(L"Zorvid Swap"));
    LONG status = 0;
    VARIANT statusRef;
    V_VT(&statusRef) = VT_BYREF | VT_I4;
    V_I4REF(&statusRef) = &status;
    EXPECT_EQ(Call(control.Get(), 6, {Text(swap.Get()), statusRef}), S_OK);
    EXPECT_EQ(status, 1);
    EXPECT_GT(board.CommandTexts().size(), before) << "the swap reached the board";
  }
  EXPECT_EQ(SharedRoot(), nullptr);
  EXPECT_EQ(box.shown, 0);
  closesocket(taken);
  WSACleanup();
  InstallWarningBox(previous);
}

TEST_F(ControlsTest, TheModuleIsIdleOnlyWithoutObjectsAndLocks) {
  ASSERT_TRUE(win32::ModuleIsIdle());
  ComPtr<IClassFactory> factory;
  // Three things keep the module busy: a factory, a control and a server lock. The test takes them
  // together and gives them up one after another, so that at each step one fewer remains to
  // account for the answer.
  ASSERT_EQ(win32::GetModuleClassObject(CLSID_VelMixerMDI, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  EXPECT_FALSE(win32::ModuleIsIdle()) << "a factory held";
  ComPtr<IUnknown> control;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, control.PutVoid()), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_FALSE(win32::ModuleIsIdle()) << "a control and a lock";
  control.Reset();
  EXPECT_FALSE(win32::ModuleIsIdle()) << "a lock";
  ASSERT_EQ(win32::GetModuleClassObject(CLSID_VelMixerMDI, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  // This unlock matches the lock taken above and the next one matches none. If the count fell to
  // -1 there, the following LockServer(TRUE) would bring it back to 0, and the module could be
  // unloaded although a client holds a lock.
  factory->LockServer(FALSE);
  // An unlock without a lock does not let a later lock count for nothing.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory.Reset();
  EXPECT_FALSE(win32::ModuleIsIdle()) << "a lock taken after an unlock too many";
  ASSERT_EQ(win32::GetModuleClassObject(CLSID_VelMixerMDI, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  factory->LockServer(FALSE);
  factory.Reset();
  EXPECT_TRUE(win32::ModuleIsIdle());

  // Starts as a non-null pointer so that the check below shows the failed call has cleared it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(win32::GetModuleClassObject(IID_IUnknown, IID_IClassFactory, &none),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(win32::GetModuleClassObject(CLSID_VelMixer, IID_IClassFactory, factory.PutVoid()),
            S_OK);
  // Any non-null outer object asks for aggregation; the factory itself serves as one here, since
  // the request is refused in any case.
  ComPtr<IUnknown> outer = ComPtr<IUnknown>(factory.Get());
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, control.PutVoid()),
            CLASS_E_NOAGGREGATION);
}

// An event sink that counts the events it receives by dispatch id.
class EventSink final : public win32::ComObject<IDispatch> {
 public:
  // Ids in the order of arrival, so that comparing with a one-element vector checks both which
  // event was fired and that it was fired once.
  std::vector<DISPID> events;
  // Lives on the test's stack; its references do not keep it alive.
  void OnLastRelease() override {}
  // A connection point asks a sink for its event interface by that interface's own id. `listed` is
  // null when the id is not among the interfaces found already, and the event interface is then
  // answered with the same IDispatch.
  void* FindInterface(REFIID iid, void* listed) override {
    return listed == nullptr && iid == DIID__DVelMixerEvents ? static_cast<IDispatch*>(this)
                                                            : listed;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    events.push_back(id);
    return S_OK;
  }
};

// Captions of the thread's dialogs seen by the timer, which closes them, and
// the texts of the tabs they show.
std::vector<std::wstring> modalCaptions;
// The timer callback has no parameter for a context, so what it finds goes into these two
// variables. A test clears what it is going to compare before it starts its timer.
std::vector<std::wstring> modalTabs;

BOOL CALLBACK ReadTabs(HWND window, LPARAM) {
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  // Child windows of other classes are passed over. Returning TRUE keeps the enumeration going, so
  // the tab control is found wherever it is nested in the dialog.
  if (_wcsicmp(name, WC_TABCONTROLW) != 0) return TRUE;
  const auto count = static_cast<int>(SendMessageW(window, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    SendMessageW(window, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    modalTabs.push_back(text);
  }
  return TRUE;
}

BOOL CALLBACK CloseDialog(HWND window, LPARAM) {
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  // #32770 is the window class of system dialogs. Test windows such as the STATIC hosts fail the
  // comparison and stay open, and a dialog that is still hidden is left for a later tick.
  if (std::wstring(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  wchar_t caption[128] = {};
  GetWindowTextW(window, caption, 128);
  modalCaptions.push_back(caption);
  EnumChildWindows(window, ReadTabs, 0);
  // Posted, not sent, so that the dialog closes from its own message loop after this enumeration
  // is finished. The caption and tabs have been read by then.
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// Runs on the test's thread when the modal dialog's message loop dispatches the timer message,
// which is how a dialog gets closed while the test waits inside the call that opened it. A dialog
// still open at the next tick would be recorded a second time.
void CALLBACK CloseModalDialogs(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), CloseDialog, 0);
}

TEST_F(ControlsTest, ALeftClickRunsThePanelModallyThenFiresClick) {
  const AxAttachControl attach = LoadAtlContainer();
  ASSERT_TRUE(attach);
  HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  ComPtr<IUnknown> control = Create<IUnknown>(CLSID_VelMixer, IID_IUnknown);
  ASSERT_TRUE(control);
  ComPtr<IUnknown> container;
  // The container gives the control a site and a window. The test needs both: the window to click
  // on, and an active control.
  ASSERT_EQ(attach(control.Get(), host, container.Put()), S_OK);

  EventSink sink;
  ComPtr<IConnectionPointContainer> points;
  ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, points.PutVoid()), S_OK);
  ComPtr<IConnectionPoint> events;
  ASSERT_EQ(points->FindConnectionPoint(DIID__DVelMixerEvents, events.Put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(events->Advise(&sink, &cookie), S_OK);

  ComPtr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(control->QueryInterface(IID_IOleInPlaceObject, inPlace.PutVoid()), S_OK);
  HWND button = nullptr;
  ASSERT_EQ(inPlace->GetWindow(&button), S_OK);
  wchar_t text[64] = {};
  GetWindowTextW(button, text, 64);
  EXPECT_STREQ(text, L"Palvo Settings");

  struct Case {
    UINT message;
    std::size_t dialogs;
  };
  // The right button must open no dialog and the left exactly one, while both fire a single click
  // event.
  const Case cases[] = {{WM_RBUTTONDOWN, 0}, {WM_LBUTTONDOWN, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    modalCaptions.clear();
    sink.events.clear();
    // Started before the click because SendMessageW does not return until the modal panel has
    // closed. For the right button no message loop runs, so the timer is removed again without
    // having fired.
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, CloseModalDialogs);
    SendMessageW(button, c.message, 0, MAKELPARAM(5, 5));
    KillTimer(nullptr, timer);
    EXPECT_EQ(modalCaptions.size(), c.dialogs);
    EXPECT_EQ(sink.events, std::vector<DISPID>{DISPID_CLICK});
    if (c.message == WM_RBUTTONDOWN) SendMessageW(button, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  }
  // The sink is on the stack and is not kept alive by references, so the connection has to be cut
  // before the test returns. The interfaces are then released ahead of the window and of
  // OleUninitialize in TearDown.
  EXPECT_EQ(events->Unadvise(cookie), S_OK);
  events.Reset();
  points.Reset();
  inPlace.Reset();
  container.Reset();
  control.Reset();
  DestroyWindow(host);
}

// AboutBox runs the module's About box modally over the control's window (no
// owner while the control has none); a second thread reads it and ends it
// with OK.
TEST_F(ControlsTest, AboutBoxShowsTheVersionModallyUntilOk) {
  const AxAttachControl attach = LoadAtlContainer();
  ASSERT_TRUE(attach);
  HWND host = PopupWindow(200, 100);
  ASSERT_NE(host, nullptr);
  for (bool active : {false, true}) {
    SCOPED_TRACE(active ? "active in a container" : "not active");
    ComPtr<IDispatch> control = MainControl();
    ASSERT_TRUE(control);
    ComPtr<IUnknown> container;
    if (active) {
      ASSERT_EQ(attach(control.Get(), host, container.Put()), S_OK);
    }

    struct Seen {
      bool found = false;
      std::wstring version;
      HWND owner = nullptr;
    } seen;
    // The call to AboutBox blocks this thread until the box is closed, so another thread has to
    // find the box and press OK. `seen` needs no lock, because this thread reads it only after
    // join.
    std::thread driver([&seen] {
      // Up to ten seconds for the box to show.
      for (int attempt = 0; attempt < 1000 && !seen.found; ++attempt) {
        HWND box = FindWindowW(L"#32770", L"About Palvo Control");
        // The box can exist before it is shown. Waiting until it is visible avoids reading the
        // version while the dialog is still being set up. 1000 attempts of 10 ms make the ten
        // seconds.
        if (box == nullptr || !IsWindowVisible(box)) {
          Sleep(10);
          continue;
        }
        seen.found = true;
        wchar_t text[128] = {};
        GetDlgItemTextW(box, IDC_ABOUT_VERSION, text, 128);
        seen.version = text;
        seen.owner = GetWindow(box, GW_OWNER);
        SendDlgItemMessageW(box, IDOK, BM_CLICK, 0, 0);
      }
    });
    Arg result;
    const HRESULT hr = Call(control.Get(), DISPID_ABOUTBOX, {}, &result.value);
    // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    driver.join();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(V_VT(&result.value), VT_EMPTY);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.version, L"Version 2.0 Build 126");
    // Windows makes the top-level window the owner of a dialog even when a child window is named,
    // so the expected owner is `host` and not the control's own window inside it.
    EXPECT_EQ(seen.owner, active ? host : nullptr);
    EXPECT_EQ(FindWindowW(L"#32770", L"About Palvo Control"), nullptr) << "the box is gone";
    EXPECT_EQ(Call(control.Get(), DISPID_ABOUTBOX, {I4Arg(1)}), DISP_E_BADPARAMCOUNT);
    container.Reset();
  }
  DestroyWindow(host);
}

TEST_F(ControlsTest, ThePanelHostCarriesThePanelAtItsSize) {
  const AxAttachControl attach = LoadAtlContainer();
  ASSERT_TRUE(attach);
  // The main control is created for its shared root, which the panel host is attached to below. It
  // also stays alive past the panel, since it is released when the test ends.
  ComPtr<IDispatch> main = MainControl();
  ASSERT_TRUE(main);
  HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                              400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(host, nullptr);
  ComPtr<IUnknown> control = Create<IUnknown>(CLSID_VelMixerMDI, IID_IUnknown);
  ASSERT_TRUE(control);
  ComPtr<IUnknown> container;
  ASSERT_EQ(attach(control.Get(), host, container.Put()), S_OK);

  CVelMixerMDI* hosting = CVelMixerMDI::Current();
  ASSERT_NE(hosting, nullptr) << "the control's window made it current";
  ASSERT_TRUE(hosting->AttachRoot(SharedRoot()));
  HWND window = reinterpret_cast<HWND>(hosting->GetWindow());
  HWND panel = reinterpret_cast<HWND>(hosting->GetPanel());
  ASSERT_TRUE(IsWindow(panel));
  EXPECT_EQ(GetParent(panel), window);
  EXPECT_TRUE(IsWindowVisible(panel));
  EXPECT_NE(hosting->GetPanelPresenter(), nullptr);

  // Resizing the host has to travel through the container and the control's window down to the
  // panel. The panel is compared with the control's client area rather than with 520 by 360, so
  // borders would not matter.
  MoveWindow(host, 0, 0, 520, 360, TRUE);
  RECT client{};
  GetClientRect(window, &client);
  RECT panelRect{};
  GetClientRect(panel, &panelRect);
  EXPECT_EQ(panelRect.right, client.right);
  EXPECT_EQ(panelRect.bottom, client.bottom);

  // The control is released before its host window is destroyed, and the handle `panel` is kept
  // just to ask whether the window still exists.
  container.Reset();
  control.Reset();
  DestroyWindow(host);
  EXPECT_FALSE(IsWindow(panel)) << "the panel goes with the control";
  EXPECT_EQ(CVelMixerMDI::Current(), nullptr);
}

TEST_F(ControlsTest, ThePropertiesVerbShowsThePageInTheSystemFrame) {
  // The frame creates the page by its class id: served from this process.
  ComPtr<IClassFactory> pages;
  ASSERT_EQ(win32::GetModuleClassObject(CLSID_VelMixerPropPage, IID_IClassFactory,
                                        pages.PutVoid()),
            S_OK);
  DWORD registration = 0;
  // The registration makes COM find the page's class in this process without any registry entry.
  // It has to be in place before DoVerb and is revoked before the factory is released.
  ASSERT_EQ(CoRegisterClassObject(CLSID_VelMixerPropPage, pages.Get(), CLSCTX_INPROC_SERVER,
                                  REGCLS_MULTIPLEUSE, &registration),
            S_OK);
  HWND owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  ComPtr<IOleObject> control = Create<IOleObject>(CLSID_VelMixer, IID_IOleObject);
  ASSERT_TRUE(control);

  modalCaptions.clear();
  modalTabs.clear();
  const UINT_PTR timer = SetTimer(nullptr, 0, 200, CloseModalDialogs);
  // The control has been given neither a site nor a window, so the frame is owned by the window
  // passed here. The call returns once the timer has closed the frame.
  const HRESULT hr = control->DoVerb(OLEIVERB_PROPERTIES, nullptr, nullptr, 0, owner, nullptr);
  KillTimer(nullptr, timer);
  EXPECT_EQ(hr, S_OK);
  EXPECT_FALSE(modalCaptions.empty()) << "the property frame ran";
  // Exactly one tab is expected, from the control's own page; an extra page or a page that could
  // not be created would change the list.
  EXPECT_EQ(modalTabs, std::vector<std::wstring>{L"General"}) << "showing the page";

  control.Reset();
  CoRevokeClassObject(registration);
  pages.Reset();
  DestroyWindow(owner);
}

// What each control tells a container of itself, as the module's class table
// describes it: class, user type name (from the string table), status bits,
// extent, its own property page and its event interface.
TEST_F(ControlsTest, EachControlDescribesItselfToItsContainer) {
  struct Case {
    const char* name;
    const CLSID* clsid;
    const wchar_t* userType;
    const CLSID* page;
    const IID* events;
  };
  const Case cases[] = {
      {"main", &CLSID_VelMixer, L"Palvo Control", &CLSID_VelMixerPropPage,
       &DIID__DVelMixerEvents},
      {"panel host", &CLSID_VelMixerMDI, L"Palvo MDI Control", &CLSID_VelMixerMDIPropPage,
       &DIID__DVelMixerMDIEvents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IOleObject> control = Create<IOleObject>(*c.clsid, IID_IOleObject);
    ASSERT_TRUE(control);
    CLSID clsid{};
    EXPECT_EQ(control->GetUserClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, *c.clsid));
    LPOLESTR userType = nullptr;
    ASSERT_EQ(control->GetUserType(USERCLASSTYPE_FULL, &userType), S_OK);
    // The user type is allocated by the control and freed by the caller with CoTaskMemFree, as are
    // the page list and the page title further down.
    EXPECT_STREQ(userType, c.userType);
    CoTaskMemFree(userType);
    DWORD status = 0;
    EXPECT_EQ(control->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20191u);
    SIZEL extent{};
    EXPECT_EQ(control->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    // Extents are in hundredths of a millimetre, so this is 26.46 mm by 13.23 mm, and both
    // controls start with the same size.
    EXPECT_EQ(extent.cx, 2646);
    EXPECT_EQ(extent.cy, 1323);

    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(control.As(&pages, IID_ISpecifyPropertyPages), S_OK);
    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(list.pElems[0], *c.page));
    CoTaskMemFree(list.pElems);

    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(control.As(&classInfo, IID_IProvideClassInfo2), S_OK);
    GUID events{};
    // This asks for the default event interface, the id a container uses to find the connection
    // point for its sink.
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_TRUE(IsEqualGUID(events, *c.events));
  }
}

TEST_F(ControlsTest, ThePropertyPagesShowTheirTemplates) {
  // The frame is never shown; it just serves as the parent of the page's dialog.
  HWND frame = CreateWindowExW(0, L"STATIC", L"frame", WS_POPUP, 0, 0, 400, 300, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(frame, nullptr);
  for (const CLSID* clsid : {&CLSID_VelMixerPropPage, &CLSID_VelMixerMDIPropPage}) {
    ComPtr<IPropertyPage> page = Create<IPropertyPage>(*clsid, IID_IPropertyPage);
    ASSERT_TRUE(page);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_STREQ(info.pszTitle, L"General");
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    CoTaskMemFree(info.pszTitle);

    ComPtr<IUnknown> control(static_cast<IUnknown*>(MainControl().Get()));
    IUnknown* objects[] = {control.Get()};
    // The calls follow the order a property frame uses: objects first, then Activate, Show, Apply
    // and Deactivate, and at last SetObjects with 0 to make the page let go of its objects.
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    const RECT rect{10, 10, 210, 110};
    ASSERT_EQ(page->Activate(frame, &rect, TRUE), S_OK);
    // The frame has no children of its own, so the first child found is the dialog that Activate
    // created. Its handle is kept to check that Deactivate destroys it.
    HWND dialog = FindWindowExW(frame, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(page->Show(SW_SHOW), S_OK);
    // S_FALSE is the answer for a page without changes; S_OK would mean that there is something to
    // apply.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  }
  DestroyWindow(frame);
}

}  // namespace
}  // namespace palvo::test
