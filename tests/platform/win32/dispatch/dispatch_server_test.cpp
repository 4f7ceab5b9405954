// Our late-bound objects served to automation clients through DispatchServer,
// driven the way clients drive it: IDispatch::GetIDsOfNames and Invoke with
// arguments by value, by reference and as VARIANTs by reference.
#include "platform/win32/dispatch_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/dispatch_adapter.h"
#include "tests/platform/win32/dispatch/hand_dispatch.h"

namespace palvo::test {
namespace {

using win32::ComPtr;
using win32::DispatchMember;
using win32::DispatchMemberKind;
using win32::DispatchServer;
using win32::UniqueVariant;
using win32::UniqueVariantArray;

// Records what reaches it. "Fail" raises an automation error, "Echo" returns
// its argument, "Count" is a property; it has no member "Absent".
class RecordingObject : public LateBound {
 public:
  // One call as it arrived. The arguments are copied, because the span that Invoke gets refers to
  // storage of the caller.
  struct Received {
    std::string member;
    CallKind kind;
    std::vector<Variant> args;
  };

  // The id is the position in kNames, from 0 to 5, and the case has to match. The DISPIDs clients
  // use start at 1, so "Render" is 1 outside and 0 here, and a server that passed its DISPID on
  // unchanged would reach the wrong member.
  MemberId GetMemberId(std::string_view name) override {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (name == kNames[i]) return static_cast<MemberId>(i);
    }
    return kNoMember;
  }

  CallStatus Invoke(MemberId id, CallKind kind, std::span<const Variant> args,
                    Variant* result) override {
    // The id is used as an index without a check, so it must be one that GetMemberId returned;
    // kNoMember must not get here.
    const std::string member(kNames[id]);
    // Recorded before the outcome is decided, so that a failing call counts as one that reached
    // the object.
    received.push_back(Received{member, kind, {args.begin(), args.end()}});
    if (member == "Fail") return CallStatus::AutomationError;
    // Puts and calls whose result nobody wants come without a place for it, so this has to precede
    // the assignments. "Echo" reads args[0] unchecked and relies on the one argument that kMembers
    // declares for it.
    if (result == nullptr) return CallStatus::Ok;
    if (member == "Echo") *result = args[0];
    if (member == "Count") *result = Variant(count);
    if (member == "Local") *result = Variant(ObjectRef(std::make_shared<RecordingObject>()));
    return CallStatus::Ok;
  }

  std::vector<Received> received;
  // The answer to a get of "Count". A put is recorded but does not change it, so it stays 4 after
  // a put of 9.
  std::int32_t count = 4;

 private:
  static constexpr std::string_view kNames[] = {"Render", "Enable", "Count",
                                                "Fail",   "Echo",   "Local"};
};

constexpr DISPID kRender = 1, kEnable = 2, kCount = 3, kFail = 4, kEcho = 5, kLocal = 6,
                 kAbsent = 7;

// The last number is how many arguments a member takes, not counting the value of a put. "Absent"
// is listed although the object does not know it, so the server cannot rely on this table alone to
// decide what exists.
constexpr DispatchMember kMembers[] = {
    {kRender, "Render", DispatchMemberKind::Method, 3},
    {kEnable, "Enable", DispatchMemberKind::Method, 1},
    {kCount, "Count", DispatchMemberKind::Property, 0},
    {kFail, "Fail", DispatchMemberKind::Method, 0},
    {kEcho, "Echo", DispatchMemberKind::Method, 1},
    {kLocal, "Local", DispatchMemberKind::Method, 0},
    {kAbsent, "Absent", DispatchMemberKind::Method, 0},
};

class DispatchServerTest : public testing::Test {
 protected:
  // `object` is declared before `server` and thus initialized first, which the second initializer
  // depends on. Both share the object from here on.
  DispatchServerTest()
      : object(std::make_shared<RecordingObject>()),
        server(DispatchServer::Create(object, kMembers, "Palvo.Test")) {}

  // Invokes with `args` given first to last (reversed into rgvarg here).
  HRESULT Call(DISPID id, WORD flags, UniqueVariantArray& args, VARIANT* result = nullptr,
               std::vector<DISPID> named = {}) {
    // Arguments arrive in the array in declared order; rgvarg wants them
    // last first.
    const std::size_t n = args.Size();
    // Swapping the ends reverses the array in place: of three, the first and third change places
    // and the middle one stays. The same loop after the call restores the order, so a test can
    // pass the same array to Call again.
    for (std::size_t i = 0; i < n / 2; ++i) std::swap(args[i], args[n - 1 - i]);
    DISPPARAMS params{args.Data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(n),
                      static_cast<UINT>(named.size())};
    // A value that no argument index here can have, so a test can tell an index that was written
    // from one that was left alone.
    argError = 12345;
    exception = EXCEPINFO{};
    HRESULT hr = server->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                &exception, &argError);
    for (std::size_t i = 0; i < n / 2; ++i) std::swap(args[i], args[n - 1 - i]);
    return hr;
  }

  // The strings in an EXCEPINFO belong to the caller once Invoke has returned. Those that were not
  // set are null, which SysFreeString accepts.
  ~DispatchServerTest() override {
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }

  std::shared_ptr<RecordingObject> object;
  ComPtr<IDispatch> server;
  UINT argError = 0;
  EXCEPINFO exception{};
};

using Fill = std::function<void(VARIANT*)>;

// Takes the arguments in declared order; Call does the reversing. The array owns what the fills
// put into it, so a fill that stores an object has to add a reference for it.
UniqueVariantArray Args(std::initializer_list<Fill> fills) {
  UniqueVariantArray args(fills.size());
  std::size_t i = 0;
  for (const Fill& fill : fills) fill(&args[i++]);
  return args;
}

// `value` is captured by copy because the returned function is run after this one has returned.
Fill I4(LONG value) {
  return [value](VARIANT* v) {
    V_VT(v) = VT_I4;
    V_I4(v) = value;
  };
}

Fill Date() {
  return [](VARIANT* v) {
    V_VT(v) = VT_DATE;
    V_DATE(v) = 1.0;
  };
}

TEST_F(DispatchServerTest, NamesResolveIgnoringCaseOnlyForMembersTheObjectHas) {
  struct Case {
    const wchar_t* name;
    HRESULT hr;
    DISPID id;
  };
  // "Renderer" and "Rende" are one member's name made longer and shorter, so matching by prefix in
  // either direction would be caught. "Absent" is in the table but not in the object, and must
  // look just like an unknown name.
  const Case cases[] = {
      {L"Render", S_OK, kRender},
      {L"render", S_OK, kRender},
      {L"ENABLE", S_OK, kEnable},
      {L"Renderer", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {L"Rende", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {L"Absent", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name " << c.name);
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    // Starting at 999 shows that a failed lookup writes DISPID_UNKNOWN and does not leave the
    // caller's value standing.
    DISPID id = 999;
    EXPECT_EQ(server->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }

  // Named parameters are not supported.
  LPOLESTR withParameter[] = {const_cast<LPOLESTR>(L"Enable"), const_cast<LPOLESTR>(L"state")};
  // The first name is the member, the second one of its parameters. The member's id is filled in
  // even though the call as a whole fails because of the parameter.
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(server->GetIDsOfNames(IID_NULL, withParameter, 2, LOCALE_USER_DEFAULT, ids),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kEnable);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  UINT count = 9;
  EXPECT_EQ(server->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

// Every way a client passes one argument, and what the object receives.
TEST_F(DispatchServerTest, ArgumentsArriveByValueByReferenceAndAsVariantByReference) {
  // What the by-reference cases point at. They are static so that the lambdas can name them
  // without captures and so that the pointers stay valid during the call.
  static LONG i4 = 17;
  static SHORT i2 = -2;
  static VARIANT_BOOL vbool = VARIANT_TRUE;
  static BSTR bstr = SysAllocString(L"Fade");
  static double r8 = 2.25;
  static SAFEARRAY* doubles = nullptr;
  static VARIANT held;  // what a script variable holds
  if (doubles == nullptr) {
    doubles = SafeArrayCreateVector(VT_R8, 0, 2);
    // Index 0 is left alone and keeps the zero the array was created with, which is why the case
    // below expects 0 and then 2.25.
    LONG index = 1;
    SafeArrayPutElement(doubles, &index, &r8);
  }
  struct Case {
    const char* what;
    Fill fill;
    // Null in the cases that pass their value directly, so the loop tests it before calling.
    std::function<void(VARIANT*)> hold;  // sets `held` for VARIANT by reference
    Variant expected;
  };
  auto byRefVariant = [](VARIANT* v) {
    V_VT(v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(v) = &held;
  };
  const Case cases[] = {
      {"I4", I4(17), nullptr, Variant(17)},
      {"I2 (a script literal)",
       [](VARIANT* v) {
         V_VT(v) = VT_I2;
         V_I2(v) = -2;
       },
       nullptr, Variant(-2)},
      {"BYREF I4",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_I4;
         V_I4REF(v) = &i4;
       },
       nullptr, Variant(17)},
      {"BYREF I2",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_I2;
         V_I2REF(v) = &i2;
       },
       nullptr, Variant(-2)},
      {"BYREF BOOL",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_BOOL;
         V_BOOLREF(v) = &vbool;
       },
       nullptr, Variant(true)},
      {"BYREF BSTR",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_BSTR;
         V_BSTRREF(v) = &bstr;
       },
       nullptr, Variant("Fade")},
      {"BYREF R8",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_R8;
         V_R8REF(v) = &r8;
       },
       nullptr, Variant(2.25)},
      {"BYREF ARRAY of R8",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_ARRAY | VT_R8;
         V_ARRAYREF(v) = &doubles;
       },
       nullptr, Variant(std::vector<double>{0, 2.25})},
      {"VARIANT by reference holding I2", byRefVariant,
       [](VARIANT* h) {
         V_VT(h) = VT_I2;
         V_I2(h) = 41;
       },
       Variant(41)},
      {"VARIANT by reference holding BSTR", byRefVariant,
       [](VARIANT* h) {
         V_VT(h) = VT_BSTR;
         V_BSTR(h) = SysAllocString(L"Anna");
       },
       Variant("Anna")},
      {"VARIANT by reference holding BOOL", byRefVariant,
       [](VARIANT* h) {
         V_VT(h) = VT_BOOL;
         V_BOOL(h) = VARIANT_FALSE;
       },
       Variant(false)},
      {"VARIANT by reference holding an array of VARIANTs", byRefVariant,
       [](VARIANT* h) {
         SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 2);
         // One VARIANT serves for both elements, since the array copies it at each put. It holds a
         // double and owns nothing, so it needs no clearing.
         VARIANT e;
         V_VT(&e) = VT_R8;
         for (LONG i = 0; i < 2; ++i) {
           V_R8(&e) = i + 0.5;
           SafeArrayPutElement(a, &i, &e);
         }
         V_VT(h) = VT_ARRAY | VT_VARIANT;
         V_ARRAY(h) = a;
       },
       Variant(std::vector<double>{0.5, 1.5})},
      {"VARIANT by reference holding Empty", byRefVariant, [](VARIANT*) {}, Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    object->received.clear();
    // `held` has to be a valid empty VARIANT before `hold` runs, also for the case that leaves it
    // Empty. The argument merely refers to it, so clearing `args` does not free its text or array;
    // the VariantClear at the end of the round does.
    VariantInit(&held);
    if (c.hold) c.hold(&held);
    UniqueVariantArray args = Args({c.fill});
    UniqueVariant result;
    ASSERT_EQ(Call(kEnable, DISPATCH_METHOD, args, result.Get()), S_OK);
    ASSERT_EQ(object->received.size(), 1u);
    EXPECT_EQ(object->received[0].member, "Enable");
    EXPECT_EQ(object->received[0].kind, CallKind::Method);
    EXPECT_EQ(object->received[0].args, std::vector<Variant>{c.expected});
    VariantClear(&held);
  }
}

TEST_F(DispatchServerTest, ArgumentsArriveInDeclaredOrder) {
  // Three different values, so any wrong order shows. The VT_NULL in front arrives as an empty
  // Variant and still takes up its place.
  UniqueVariantArray args = Args({[](VARIANT* v) { V_VT(v) = VT_NULL; }, I4(30), I4(1)});
  ASSERT_EQ(Call(kRender, DISPATCH_METHOD, args), S_OK);
  ASSERT_EQ(object->received.size(), 1u);
  EXPECT_EQ(object->received[0].args, (std::vector<Variant>{Variant(), Variant(30), Variant(1)}));
}

TEST_F(DispatchServerTest, RefusedCallsNeverReachTheObject) {
  struct Case {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<Fill> args;
    std::vector<DISPID> named;
    HRESULT hr;
    // The index counts in rgvarg, where the last argument comes first. With three arguments, a bad
    // one in the middle gives 1 and a bad first one gives 2; a single bad argument gives 0.
    // Refusals that concern no particular argument leave the value alone.
    UINT argError;  // 12345: untouched
  };
  const Fill nullRef = [](VARIANT* v) {
    V_VT(v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(v) = nullptr;
  };
  const Case cases[] = {
      {"too few arguments",
       kRender,
       DISPATCH_METHOD,
       {I4(1), I4(2)},
       {},
       DISP_E_BADPARAMCOUNT,
       12345},
      {"too many arguments",
       kEnable,
       DISPATCH_METHOD,
       {I4(1), I4(2)},
       {},
       DISP_E_BADPARAMCOUNT,
       12345},
      {"a date", kEnable, DISPATCH_METHOD, {Date()}, {}, DISP_E_TYPEMISMATCH, 0},
      {"a date in the middle",
       kRender,
       DISPATCH_METHOD,
       {I4(1), Date(), I4(3)},
       {},
       DISP_E_TYPEMISMATCH,
       1},
      {"a null reference first",
       kRender,
       DISPATCH_METHOD,
       {nullRef, I4(2), I4(3)},
       {},
       DISP_E_TYPEMISMATCH,
       2},
      {"an unknown id", 99, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"a member the object lacks", kAbsent, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 12345},
      {"a put on a method",
       kEnable,
       DISPATCH_PROPERTYPUT,
       {I4(1), I4(2)},
       {DISPID_PROPERTYPUT},
       DISP_E_MEMBERNOTFOUND,
       12345},
      {"named arguments", kEnable, DISPATCH_METHOD, {I4(1)}, {7}, DISP_E_NONAMEDARGS, 12345},
      {"a put without its value",
       kCount,
       DISPATCH_PROPERTYPUT,
       {},
       {},
       DISP_E_BADPARAMCOUNT,
       12345},
      {"a put with another named argument",
       kCount,
       DISPATCH_PROPERTYPUT,
       {I4(1)},
       {3},
       DISP_E_NONAMEDARGS,
       12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueVariantArray args(c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) c.args[i](&args[i]);
    UniqueVariant result;
    EXPECT_EQ(Call(c.id, c.flags, args, result.Get(), c.named), c.hr);
    EXPECT_EQ(argError, c.argError);
    // The result is left empty by a refusal, so the client has nothing to clear.
    EXPECT_EQ(V_VT(result.Get()), VT_EMPTY);
  }
  // Checked once after the loop: as nothing clears the record in between, one call getting through
  // in any of the cases is enough to fail.
  EXPECT_TRUE(object->received.empty());
}

TEST_F(DispatchServerTest, AutomationErrorsBecomeExceptionsWithTheirSource) {
  UniqueVariantArray none(0);
  ASSERT_EQ(Call(kFail, DISPATCH_METHOD, none), DISP_E_EXCEPTION);
  // The source is the name given to DispatchServer::Create, while the return value says just that
  // there is an exception to look at. The actual code is in `scode`.
  EXPECT_EQ(std::wstring(exception.bstrSource), L"Palvo.Test");
  ASSERT_NE(exception.bstrDescription, nullptr);
  EXPECT_GT(SysStringLen(exception.bstrDescription), 0u);
  EXPECT_EQ(exception.scode, E_FAIL);
  EXPECT_EQ(object->received.size(), 1u);

  // A client may pass null for the result, the exception and the argument index. The failure must
  // then be reported through the return value alone, without writing to them.
  DISPPARAMS params{};
  EXPECT_EQ(server->Invoke(kFail, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
            DISP_E_EXCEPTION);
}

TEST_F(DispatchServerTest, PropertiesTakePutsAndAnswerGetsInEitherForm) {
  UniqueVariantArray value = Args({I4(9)});
  ASSERT_EQ(Call(kCount, DISPATCH_PROPERTYPUT, value, nullptr, {DISPID_PROPERTYPUT}), S_OK);
  // Some clients leave out the name of the put's value.
  ASSERT_EQ(Call(kCount, DISPATCH_PROPERTYPUT, value), S_OK);
  UniqueVariantArray none(0);
  // Scripts often send both flags for a read. For a property the two forms must arrive as the same
  // PropertyGet. The casts are needed because combining the flags gives an int, and the list must
  // be of one type.
  for (WORD flags : {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_METHOD | DISPATCH_PROPERTYGET)}) {
    UniqueVariant result;
    ASSERT_EQ(Call(kCount, flags, none, result.Get()), S_OK);
    ASSERT_EQ(V_VT(result.Get()), VT_I4);
    EXPECT_EQ(V_I4(result.Get()), 4);
  }
  // Two puts, then two gets. The gets answered 4 in spite of the 9 that was put, because the
  // object records a put without storing it.
  ASSERT_EQ(object->received.size(), 4u);
  EXPECT_EQ(object->received[0].kind, CallKind::PropertyPut);
  EXPECT_EQ(object->received[0].args, std::vector<Variant>{Variant(9)});
  EXPECT_EQ(object->received[1].kind, CallKind::PropertyPut);
  EXPECT_EQ(object->received[2].kind, CallKind::PropertyGet);
  EXPECT_EQ(object->received[3].kind, CallKind::PropertyGet);
}

TEST_F(DispatchServerTest, ArraysGoBackAsArraysOfVariants) {
  UniqueVariantArray args = Args({[](VARIANT* v) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG i = 0;
    for (const wchar_t* text : {L"Cut", L"Fade"}) {
      BSTR b = SysAllocString(text);
      SafeArrayPutElement(a, &i, b);
      SysFreeString(b);
      ++i;
    }
    V_VT(v) = VT_ARRAY | VT_BSTR;
    V_ARRAY(v) = a;
  }});
  UniqueVariant result;
  ASSERT_EQ(Call(kEcho, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, result.Get()), S_OK);
  // The list came in as VT_ARRAY | VT_BSTR and leaves as an array of VARIANTs, the form that
  // script languages can index. Its elements still carry their own type, here VT_BSTR.
  ASSERT_EQ(V_VT(result.Get()), VT_ARRAY | VT_VARIANT);
  LONG index = 1;
  UniqueVariant element;
  ASSERT_EQ(SafeArrayGetElement(V_ARRAY(result.Get()), &index, element.Get()), S_OK);
  ASSERT_EQ(V_VT(element.Get()), VT_BSTR);
  EXPECT_EQ(std::wstring(V_BSTR(element.Get())), L"Fade");
}

TEST_F(DispatchServerTest, ObjectsPassInAsHostObjectsAndComeBackAsThemselves) {
  auto host = HandDispatch::Create(HandDispatch::Names::GetIDsOfNames);
  {
    UniqueVariantArray args = Args({[&](VARIANT* v) {
      // The argument array releases this pointer when it goes, so it gets a reference of its own
      // and `host` keeps the one it has.
      host->AddRef();
      V_VT(v) = VT_DISPATCH;
      V_DISPATCH(v) = host.Get();
    }});
    UniqueVariant result;
    ASSERT_EQ(Call(kEcho, DISPATCH_METHOD, args, result.Get()), S_OK);
    ASSERT_EQ(V_VT(result.Get()), VT_DISPATCH);
    // The client gets back the pointer it passed and not a server around the wrapper, so it can
    // recognize its own object.
    EXPECT_EQ(V_DISPATCH(result.Get()), static_cast<IDispatch*>(host.Get()));
    ASSERT_EQ(object->received.size(), 1u);
    EXPECT_NE(dynamic_cast<win32::DispatchObject*>(object->received[0].args[0].AsObject().get()),
              nullptr);
    // The recorded argument holds the host object through its wrapper. It is dropped here, and
    // `args` and `result` go with the block, so that the count after it shows a reference the
    // server forgot to release.
    object->received.clear();
  }
  EXPECT_EQ(host->References(), 1u);

  // An object of ours that has no IDispatch cannot be handed out.
  UniqueVariantArray none(0);
  UniqueVariant result;
  // The object itself answers Ok. It is turning its result into a VARIANT that fails, and the
  // client sees this as an exception with an empty result.
  EXPECT_EQ(Call(kLocal, DISPATCH_METHOD, none, result.Get()), DISP_E_EXCEPTION);
  EXPECT_EQ(V_VT(result.Get()), VT_EMPTY);
}

TEST_F(DispatchServerTest, ServesIUnknownAndIDispatchAndGoesWithItsLastReference) {
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(server.As(&unknown, IID_IUnknown), S_OK);
  // COM compares objects by their IUnknown pointer, so it is worth fixing that both interfaces
  // here share one address.
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(server.Get()));
  ComPtr<IDispatchEx> ex;
  EXPECT_EQ(server.As(&ex, win32::kIidDispatchEx), E_NOINTERFACE);
  EXPECT_FALSE(ex);

  // The count is compared with its value before the release, as the number of servers alive need
  // not start at zero.
  const long live = DispatchServer::LiveCount();
  std::weak_ptr<RecordingObject> watch = object;
  // With the test's own share gone, the server alone keeps the object alive. Giving up `unknown`
  // must not change that; the last COM reference, dropped by server.Reset(), has to end the server
  // and the object with it.
  object.reset();
  unknown.Reset();
  EXPECT_FALSE(watch.expired());
  server.Reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(DispatchServer::LiveCount(), live - 1);
}

// A target with out-parameters: "Answer" (text, status) and "Take" (object,
// object) record what they receive, leave `answer` (when set) in the
// status and give `status`.
class AnsweringTarget : public win32::DispatchTarget {
 public:
  // The ids come straight from the table, so here they equal the DISPIDs, unlike in
  // RecordingObject, where the two differ.
  MemberId GetMemberId(std::string_view name) override {
    return win32::FindDispatchMember(kTable, name);
  }
  CallStatus Invoke(MemberId, CallKind, std::span<Variant> args, Variant*) override {
    // Recorded before the answer is written, so the record shows the out-parameter as it arrived.
    // The span can be written to, and an out-value is given by replacing the argument in place.
    received.push_back({args.begin(), args.end()});
    if (answer && args.size() == 2) args[1] = Variant(*answer);
    return status;
  }

  static constexpr win32::DispatchFailure kFailure{"", "The answer could not be found."};
  // The masks say how each argument is treated: for "Answer" the first is converted to text and
  // the second is an out-parameter; for "Take" both may be of any type and both hand a reference
  // over. Several arguments are joined with |.
  static constexpr DispatchMember kTable[] = {
      {.id = 1, .name = "Answer", .kind = DispatchMemberKind::Method, .params = 2,
       .textArgs = win32::DispatchArg(0), .outArgs = win32::DispatchArg(1),
       .failure = &kFailure},
      {.id = 2, .name = "Take", .kind = DispatchMemberKind::Method, .params = 2,
       .anyArgs = win32::DispatchArg(0) | win32::DispatchArg(1),
       .handedArgs = win32::DispatchArg(0) | win32::DispatchArg(1)},
  };

  std::vector<std::vector<Variant>> received;
  // Without a value the target leaves the out-parameter as it found it, which is a case of its own
  // and differs from answering false.
  std::optional<bool> answer;
  CallStatus status = CallStatus::Ok;
};

class DispatchTargetTest : public testing::Test {
 protected:
  DispatchTargetTest()
      : target(std::make_shared<AnsweringTarget>()),
        server(DispatchServer::Create(target, AnsweringTarget::kTable, "Palvo.Answers")) {}
  ~DispatchTargetTest() override { ClearException(); }

  // Invokes `id` with `args` given first to last, in `locale`.
  HRESULT Call(DISPID id, std::vector<VARIANT> args, LCID locale = LOCALE_USER_DEFAULT) {
    // The VARIANTs are copied byte by byte, without adding references or duplicating texts, and
    // are not cleared here. What they hold stays the business of the test, except where the server
    // releases a reference handed to it.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // Call runs several times in some tests. Freeing the strings of the previous call first keeps
    // them from leaking and from being taken for the result of this one.
    ClearException();
    argError = 12345;
    return server->Invoke(id, IID_NULL, locale, DISPATCH_METHOD, &params, nullptr, &exception,
                          &argError);
  }
  void ClearException() {
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    // Set to zero after freeing, because the next call and the destructor come through here again
    // and would otherwise free the same strings twice.
    exception = EXCEPINFO{};
  }

  std::shared_ptr<AnsweringTarget> target;
  ComPtr<IDispatch> server;
  UINT argError = 0;
  EXCEPINFO exception{};
};

// Sets the type alone; a caller that needs a certain value fills it in. The plain VARIANT has no
// owner that would clear it.
VARIANT Of(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = type;
  return v;
}

// Borrows the text: the BSTR has to outlive the VARIANT and is freed by its owner, which is
// `question` in the test below.
VARIANT Text(BSTR text) {
  VARIANT v = Of(VT_BSTR);
  V_BSTR(&v) = text;
  return v;
}

// The object finds an out-parameter Empty, whatever the client passed, and
// what it leaves there goes back once it was called, also when it raised an
// automation error; a call refused before it reaches the object writes
// nothing.
TEST_F(DispatchTargetTest, OutParametersGoBackOnceTheObjectWasCalled) {
  win32::UniqueBstr question(SysAllocString(L"why"));
  struct Case {
    const char* name;
    std::optional<bool> answer;
    CallStatus status;
    VARIANT text;
    HRESULT hr;
    int stored;  // what the client's VARIANT_BOOL holds: 1 TRUE, 0 FALSE, -1 as it was
  };
  const Case cases[] = {
      {"TRUE", true, CallStatus::Ok, Text(question.Get()), S_OK, 1},
      {"FALSE with an automation error", false, CallStatus::AutomationError,
       Text(question.Get()), DISP_E_EXCEPTION, 0},
      {"nothing left there", std::nullopt, CallStatus::Ok, Text(question.Get()), S_OK, -1},
      {"refused: a text that is none", true, CallStatus::Ok, Of(VT_NULL), DISP_E_TYPEMISMATCH,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target->received.clear();
    target->answer = c.answer;
    target->status = c.status;
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so it remains recognizable when
    // nothing was written back.
    VARIANT_BOOL flag = 7;
    VARIANT status = Of(VT_BYREF | VT_BOOL);
    V_BOOLREF(&status) = &flag;
    EXPECT_EQ(Call(1, {c.text, status}), c.hr);
    EXPECT_EQ(flag, c.stored == 1 ? VARIANT_TRUE : c.stored == 0 ? VARIANT_FALSE : 7);
    if (c.hr == DISP_E_TYPEMISMATCH) {
      // The text is the first of two arguments and so has index 1 in rgvarg. The answer was set to
      // true for this case, and the flag staying at 7 confirms that the target was not asked.
      EXPECT_EQ(argError, 1u);
      EXPECT_TRUE(target->received.empty());
    } else {
      ASSERT_EQ(target->received.size(), 1u);
      // The client's variable held 7, yet the second argument arrives empty: an out-parameter
      // carries nothing in.
      EXPECT_EQ(target->received[0], (std::vector<Variant>{Variant("why"), Variant()}));
    }
  }
}

TEST_F(DispatchTargetTest, AMembersFailureIsDescribedItsOwnWay) {
  target->status = CallStatus::AutomationError;
  VARIANT_BOOL flag = 0;
  VARIANT status = Of(VT_BYREF | VT_BOOL);
  V_BOOLREF(&status) = &flag;
  // An empty VARIANT is accepted as a text argument, whereas VT_NULL is refused with a type
  // mismatch in the test above. The call thus reaches the target, and the failure is the target's
  // own.
  ASSERT_EQ(Call(1, {Of(VT_EMPTY), status}), DISP_E_EXCEPTION);
  EXPECT_EQ(std::wstring(exception.bstrSource), L"Palvo.Answers") << "the server's source";
  EXPECT_EQ(std::wstring(exception.bstrDescription), L"The answer could not be found.");
  EXPECT_EQ(exception.scode, E_FAIL);
}

// Text arguments are written in the caller's locale, as automation writes
// them.
TEST_F(DispatchTargetTest, TextArgumentsAreWrittenInTheCallersLocale) {
  // The same number is written twice, and just the locale of the call differs: the expected texts
  // have a point in one and a comma in the other. Using a fixed locale would fail one of the two.
  VARIANT number = Of(VT_R8);
  V_R8(&number) = 1.5;
  struct Case {
    LCID locale;
    const char* text;
  };
  for (const Case& c : {Case{MAKELCID(0x0409, SORT_DEFAULT), "1.5"},
                        Case{MAKELCID(0x0407, SORT_DEFAULT), "1,5"}}) {
    SCOPED_TRACE(c.text);
    target->received.clear();
    // The out-parameter is passed as a plain empty value, with no variable to write to. The call
    // must still go through.
    VARIANT nothing = Of(VT_EMPTY);
    ASSERT_EQ(Call(1, {number, nothing}, c.locale), S_OK);
    ASSERT_EQ(target->received.size(), 1u);
    EXPECT_EQ(target->received[0][0], Variant(c.text));
  }
}

// A reference handed over with an argument is released once the object was
// called, whatever it answered, and not when the call is refused.
TEST_F(DispatchTargetTest, HandedReferencesAreReleasedOnceTheObjectWasCalled) {
  auto first = HandDispatch::Create(HandDispatch::Names::GetIDsOfNames);
  auto second = HandDispatch::Create(HandDispatch::Names::GetIDsOfNames);
  IDispatch* secondPointer = second.Get();
  VARIANT held = Of(VT_DISPATCH);
  V_DISPATCH(&held) = first.Get();
  VARIANT endless = Of(VT_BYREF | VT_VARIANT);
  // A VARIANT that refers to itself. Following references without a limit would not come to an end
  // here, so the conversion has to give up, which makes this the argument that gets a call
  // refused.
  V_VARIANTREF(&endless) = &endless;
  struct Case {
    const char* name;
    CallStatus status;
    VARIANT a, b;
    HRESULT hr;
    // Every call starts with two references on each object, one held by the test and one to hand
    // over. 1 means the handed one was released, 2 that it was not: either the call was refused
    // or, as with `second` in the third case, the object was not passed at all.
    ULONG firstLeft, secondLeft;  // references after the call
  };
  VARIANT byValue = Of(VT_DISPATCH);
  V_DISPATCH(&byValue) = first.Get();
  VARIANT byRef = Of(VT_BYREF | VT_DISPATCH);
  V_DISPATCHREF(&byRef) = &secondPointer;
  VARIANT throughVariant = Of(VT_BYREF | VT_VARIANT);
  V_VARIANTREF(&throughVariant) = &held;
  const Case cases[] = {
      {"by value and by reference", CallStatus::Ok, byValue, byRef, S_OK, 1, 1},
      {"an automation error", CallStatus::AutomationError, byValue, byRef, DISP_E_EXCEPTION, 1,
       1},
      {"through a VARIANT by reference, and a number", CallStatus::Ok, throughVariant,
       Of(VT_I4), S_OK, 1, 2},
      {"refused", CallStatus::Ok, byValue, endless, DISP_E_TYPEMISMATCH, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target->status = c.status;
    // The reference that the call is meant to take over. The loops at the end of each round
    // release it if the call did not, so that the next case starts from the same count.
    first->AddRef();
    second->AddRef();
    EXPECT_EQ(Call(2, {c.a, c.b}), c.hr);
    target->received.clear();  // its own references on what it was given
    EXPECT_EQ(first->References(), c.firstLeft);
    EXPECT_EQ(second->References(), c.secondLeft);
    while (first->References() > 1) first->Release();
    while (second->References() > 1) second->Release();
  }
}

// Both adapters in series: the core calls a DispatchObject over a server over
// one of our objects, and every value makes the round trip.
TEST_F(DispatchServerTest, ValuesSurviveBothAdaptersInSeries) {
  ObjectRef client = win32::WrapDispatch(server.Get());
  // The id found through both layers is the server's DISPID, here 5, though the object behind it
  // calls the same member 4. The name is found in lower case because the server ignores case.
  const MemberId echo = client->GetMemberId("echo");
  ASSERT_EQ(echo, kEcho);
  EXPECT_EQ(client->GetMemberId("Absent"), kNoMember);

  auto host = HandDispatch::Create(HandDispatch::Names::GetIDsOfNames);
  const Variant values[] = {
      Variant(),
      Variant(-3),
      Variant(true),
      Variant(0.1),
      Variant("\xE2\x82\xAC 5"),
      Variant(std::vector<std::string>{"Cut", "Fade", "Dissolve"}),
      Variant(std::vector<double>(25, -1.5)),
  };
  for (const Variant& value : values) {
    Variant back;
    // The span covers the one value in place, without building a vector for a single argument.
    ASSERT_EQ(client->Invoke(echo, CallKind::Method, std::span(&value, 1), &back), CallStatus::Ok);
    // Lists change their form on the way, since the server answers with arrays of VARIANTs.
    // Equality holds because the client's side joins these back into a list of texts or of
    // doubles.
    EXPECT_EQ(back, value);
  }
  const Variant hostObject(win32::WrapDispatch(host.Get()));
  Variant back;
  ASSERT_EQ(client->Invoke(echo, CallKind::Method, std::span(&hostObject, 1), &back),
            CallStatus::Ok);
  auto* returned = dynamic_cast<win32::DispatchObject*>(back.AsObject().get());
  ASSERT_NE(returned, nullptr);
  // After going through both layers the host's object is wrapped once and not in a wrapper of a
  // wrapper, so the pointer underneath is still the host's own.
  EXPECT_EQ(returned->DispatchForCurrentThread().Get(), static_cast<IDispatch*>(host.Get()));

  const Variant nine(9);
  ASSERT_EQ(client->Invoke(client->GetMemberId("Count"), CallKind::PropertyPut, std::span(&nine, 1),
                           nullptr),
            CallStatus::Ok);
  EXPECT_EQ(object->received.back().kind, CallKind::PropertyPut);
  EXPECT_EQ(object->received.back().args, std::vector<Variant>{nine});
  // The object's AutomationError crosses as DISP_E_EXCEPTION and becomes AutomationError again on
  // the client's side.
  EXPECT_EQ(client->Invoke(client->GetMemberId("Fail"), CallKind::Method, {}, nullptr),
            CallStatus::AutomationError);
  // Here the server refuses the call for its missing argument. The client reports this refusal
  // with the same status as an error raised by the object.
  EXPECT_EQ(client->Invoke(echo, CallKind::Method, {}, nullptr), CallStatus::AutomationError);
}

}  // namespace
}  // namespace palvo::test
