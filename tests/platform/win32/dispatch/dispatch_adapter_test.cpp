// The IDispatch test host: hand-written host objects used through the host
// wrappers over DispatchObject, and the VARIANT conversions on their own.
#include "platform/win32/dispatch_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/bravik.h"
#include "platform/win32/com_object.h"
#include "tests/platform/win32/dispatch/hand_dispatch.h"

namespace palvo::test {
namespace {

using win32::ComPtr;
using win32::UniqueSafeArray;
using win32::UniqueVariant;
using win32::WrapDispatch;
using Names = HandDispatch::Names;

// A wrong type is reported without ending the test, and the union is then left unread, since its
// bytes may not be a BSTR. A null BSTR gives an empty text, as automation treats the two alike.
// The length comes from SysStringLen, so a text with an embedded zero is compared whole.
std::wstring BstrOf(const VARIANT& v) {
  EXPECT_EQ(V_VT(&v), VT_BSTR);
  if (V_VT(&v) != VT_BSTR || V_BSTR(&v) == nullptr) return {};
  return std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
}

// The value is read from the union after its type was checked. On a mismatch the failure is
// already recorded, so the 0 returned here cannot let a test pass by accident.
LONG I4Of(const VARIANT& v) {
  EXPECT_EQ(V_VT(&v), VT_I4);
  return V_VT(&v) == VT_I4 ? V_I4(&v) : 0;
}

// The elements of a one-dimensional array with lower bound 0 of type `vt`.
template <typename T>
std::vector<T> ElementsOf(const VARIANT& v, VARTYPE vt) {
  // The element type has to match exactly: an array of VARIANTs holding texts does not pass for
  // VT_ARRAY | VT_BSTR. The return below keeps V_ARRAY from being read out of a VARIANT that holds
  // something else.
  EXPECT_EQ(V_VT(&v), VT_ARRAY | vt);
  std::vector<T> out;
  if (V_VT(&v) != (VT_ARRAY | vt)) return out;
  SAFEARRAY* array = V_ARRAY(&v);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  // Both bounds start at -1 so that a failed bound query shows up in the check of `lower`. The
  // upper bound is inclusive: three elements give 0 and 2, and an empty array gives 0 and -1, for
  // which the loop does not run.
  LONG lower = -1;
  LONG upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 0);
  for (LONG i = lower; i <= upper; ++i) {
    // SafeArrayGetElement copies the element out. For VT_BSTR the copy is a new string that
    // belongs to the caller, which is why TextsOf frees what it gets from here.
    T element{};
    SafeArrayGetElement(array, &i, &element);
    out.push_back(element);
  }
  return out;
}

// Turns the BSTR copies from ElementsOf into ordinary strings. Each copy is freed right after its
// characters were taken; the array inside `v` keeps its own strings and is not changed.
std::vector<std::wstring> TextsOf(const VARIANT& v) {
  std::vector<std::wstring> out;
  for (BSTR b : ElementsOf<BSTR>(v, VT_BSTR)) {
    out.emplace_back(b, SysStringLen(b));
    SysFreeString(b);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Through the host wrappers

TEST(DispatchObjectTest, ResolvesEveryNameOnceWhenAttachedAndCallsByIdAfterwards) {
  // The host gets its members before Attach, because that is when the wrapper looks its names up.
  // Just one of the eleven names exists here, so the list of names asked also shows that a missing
  // member does not stop the lookup.
  auto app = HandDispatch::Create(Names::GetIDsOfNames);
  const DISPID frameBuffer = app->Add(L"ActiveFrameBuffer", ReturnsI4(3));

  BravikApplication application;
  ASSERT_TRUE(application.Attach(WrapDispatch(app.Get())));
  const std::vector<std::wstring> expected = {L"ActiveCanvas",
                                              L"RegisterMenuItem",
                                              L"RegisterObject",
                                              L"RegisterObjectProperty",
                                              L"RegisterObjectPropertyEditor",
                                              L"MDIFrame",
                                              L"GL",
                                              L"ActiveFrameBuffer",
                                              L"FrameBufferPlaying",
                                              L"FrameBufferPlayingHw",
                                              L"WaitForNextFrame"};
  // Comparing whole vectors checks the order as well, and a name asked twice would make the list
  // too long.
  EXPECT_EQ(app->NamesAsked(), expected);

  std::int32_t value = -1;
  // The second round is what tells a kept id from a lookup per call: after two reads the number of
  // lookups must still be eleven, while two invokes were recorded.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(application.ActiveFrameBuffer(&value));
    EXPECT_EQ(value, 3);
  }
  EXPECT_EQ(app->GetIDsOfNamesCalls(), static_cast<int>(expected.size()));
  ASSERT_EQ(app->Calls().size(), 2u);
  for (const HandDispatch::Call& call : app->Calls()) {
    EXPECT_EQ(call.id, frameBuffer);
    // A read is sent with both flags, since a late-bound caller cannot know whether the host
    // implements the member as a method or as a property.
    EXPECT_EQ(call.flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_TRUE(call.args.empty());
    EXPECT_FALSE(call.throughInvokeEx);
  }
}

TEST(DispatchObjectTest, AbsentMembersYieldTheirDefaultsWithoutACall) {
  auto app = HandDispatch::Create(Names::GetIDsOfNames);
  app->Add(L"ActiveFrameBuffer", ReturnsI4(3));
  BravikApplication application;
  ASSERT_TRUE(application.Attach(WrapDispatch(app.Get())));

  // A member the host lacks is not an error: the reads return true and give the default. The
  // variables start at other values (true against false, 0 against -1), so a read that forgot to
  // write its result would be noticed.
  EXPECT_FALSE(application.HasWaitForNextFrame());
  bool playing = true;
  EXPECT_TRUE(application.FrameBufferPlaying(1, &playing));
  EXPECT_FALSE(playing);
  std::int32_t frame = 0;
  EXPECT_TRUE(application.WaitForNextFrame(1, &frame));
  EXPECT_EQ(frame, -1);
  HostCanvas canvas;
  EXPECT_TRUE(application.ActiveCanvas(&canvas));
  EXPECT_FALSE(canvas.IsAttached());
  // The defaults must come from the wrapper itself. Asking the host with an unresolved id would
  // leave a call in this list.
  EXPECT_TRUE(app->Calls().empty());
}

TEST(DispatchObjectTest, PropertyListsGoOutAsArraysOfTextsLastArgumentFirst) {
  auto app = HandDispatch::Create(Names::GetIDsOfNames);
  app->Add(L"RegisterObjectProperty", ReturnsI4(0));
  BravikApplication application;
  ASSERT_TRUE(application.Attach(WrapDispatch(app.Get())));

  // The third choice is split in two literals because a hex escape takes as many hex digits as
  // follow, and the "be" after \x9C would become part of it. The two bytes are UTF-8 for U+00DC,
  // the letter expected on the other side.
  ASSERT_TRUE(application.RegisterObjectProperty("Orvane.Quorlet.Palvo.1", "Effect", 3, "Cut",
                                                 {"Cut", "Fade",
                                                  "\xC3\x9C"
                                                  "berblendung"},
                                                 "extra"));
  ASSERT_EQ(app->Calls().size(), 1u);
  const HandDispatch::Call& call = app->Calls()[0];
  // Registering is an action, so it goes out as a method alone, unlike the reads, which add
  // DISPATCH_PROPERTYGET.
  EXPECT_EQ(call.flags, DISPATCH_METHOD);
  EXPECT_TRUE(call.named.empty());
  // Automation wants the arguments last first, so argument i of these six is found at index 5 - i:
  // the program id at 5, the number 3 at 3 - it is the third argument - hence index 3, and "extra"
  // at 0.
  ASSERT_EQ(call.args.size(), 6u);
  EXPECT_EQ(BstrOf(*call.args[5].Get()), L"Orvane.Quorlet.Palvo.1");
  EXPECT_EQ(BstrOf(*call.args[4].Get()), L"Effect");
  EXPECT_EQ(I4Of(*call.args[3].Get()), 3);
  EXPECT_EQ(BstrOf(*call.args[2].Get()), L"Cut");
  // Reversing concerns the arguments and not their contents: the choices inside the array keep the
  // order in which they were given.
  EXPECT_EQ(TextsOf(*call.args[1].Get()),
            (std::vector<std::wstring>{L"Cut", L"Fade", L"\u00DCberblendung"}));
  EXPECT_EQ(BstrOf(*call.args[0].Get()), L"extra");
}

TEST(DispatchObjectTest, RenderValuesGoOutAsAnArrayOfDoubles) {
  auto access = HandDispatch::Create(Names::GetIDsOfNames);
  access->Add(L"Transform", ReturnsI4(0));
  HostPrimAccess primAccess;
  ASSERT_TRUE(primAccess.Attach(WrapDispatch(access.Get())));

  // The values run from -1 to 5 in steps of 0.25. Binary floating point holds these exactly, so
  // the arrays can be compared with plain equality, and as they all differ, a swapped or repeated
  // element is found.
  std::vector<double> matrix(25);
  for (std::size_t i = 0; i < matrix.size(); ++i) matrix[i] = 0.25 * static_cast<double>(i) - 1;
  ASSERT_TRUE(primAccess.Transform(matrix, 7, -1));
  ASSERT_EQ(access->Calls().size(), 1u);
  const HandDispatch::Call& call = access->Calls()[0];
  ASSERT_EQ(call.args.size(), 3u);
  // The matrix is the first of three arguments and so sits at index 2, with 7 in the middle and -1
  // at index 0.
  EXPECT_EQ(ElementsOf<double>(*call.args[2].Get(), VT_R8), matrix);
  EXPECT_EQ(I4Of(*call.args[1].Get()), 7);
  EXPECT_EQ(I4Of(*call.args[0].Get()), -1);
}

TEST(DispatchObjectTest, PropertyPutPassesTheValueAsTheNamedPutArgument) {
  auto properties = HandDispatch::Create(Names::GetIDsOfNames);
  // The hand-written member gives the same answer to a put and a get. The value read back is
  // therefore "Fade" and not the 2 that was put; what the put carried is checked on the recorded
  // call.
  properties->Add(L"Value", ReturnsText(L"Fade"));
  HostPropertyObject property;
  ASSERT_TRUE(property.Attach(WrapDispatch(properties.Get())));

  ASSERT_TRUE(property.PutValue("Effect", Variant(2)));
  Variant value;
  ASSERT_TRUE(property.GetValue("Effect", &value));
  EXPECT_EQ(value, Variant("Fade"));

  ASSERT_EQ(properties->Calls().size(), 2u);
  const HandDispatch::Call& put = properties->Calls()[0];
  EXPECT_EQ(put.flags, DISPATCH_PROPERTYPUT);
  // Named arguments stand at the front of rgvarg, and a property put names its new value with
  // DISPID_PROPERTYPUT. The one entry here belongs to args[0], the 2, while the index "Effect"
  // follows unnamed at args[1].
  EXPECT_EQ(put.named, (std::vector<DISPID>{DISPID_PROPERTYPUT}));
  ASSERT_EQ(put.args.size(), 2u);
  EXPECT_EQ(I4Of(*put.args[0].Get()), 2);
  EXPECT_EQ(BstrOf(*put.args[1].Get()), L"Effect");
  const HandDispatch::Call& get = properties->Calls()[1];
  EXPECT_EQ(get.flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  EXPECT_TRUE(get.named.empty());
  ASSERT_EQ(get.args.size(), 1u);
  EXPECT_EQ(BstrOf(*get.args[0].Get()), L"Effect");
}

TEST(DispatchObjectTest, EveryFailingInvokeIsAnAutomationError) {
  // These members exist and are resolved; it is the invoke that fails. Even DISP_E_MEMBERNOTFOUND
  // then makes the read return false, whereas a name that was not found at Attach reads as its
  // default with success. The out value still goes from 5 to 0.
  for (HRESULT hr : {DISP_E_EXCEPTION, E_FAIL, DISP_E_TYPEMISMATCH, DISP_E_MEMBERNOTFOUND,
                     DISP_E_BADPARAMCOUNT, E_OUTOFMEMORY, E_UNEXPECTED}) {
    SCOPED_TRACE(testing::Message() << "HRESULT 0x" << std::hex << hr);
    auto host = HandDispatch::Create(Names::GetIDsOfNames);
    host->Add(L"InTime", Fails(hr));
    host->Add(L"Node", Fails(hr));
    HostSceneNode node;
    ASSERT_TRUE(node.Attach(WrapDispatch(host.Get())));
    std::int32_t inTime = 5;
    EXPECT_FALSE(node.InTime(&inTime));
    EXPECT_EQ(inTime, 0);

    // Reading Node turns the error into "no node".
    HostPrimAccess access;
    ASSERT_TRUE(access.Attach(WrapDispatch(host.Get())));
    // `found` is attached first, so that IsAttached turning false shows that Node cleared it. An
    // object that was empty from the start would pass without anything having been done.
    HostSceneNode found;
    ASSERT_TRUE(found.Attach(WrapDispatch(host.Get())));
    EXPECT_TRUE(access.Node(&found));
    EXPECT_FALSE(found.IsAttached());
  }
}

TEST(DispatchObjectTest, ObjectsWithoutGetIDsOfNamesResolveAndCallThroughDispatchEx) {
  auto host = HandDispatch::Create(Names::DispatchExOnly);
  // Spelled unlike the wrapper's names: found only when case is ignored.
  const DISPID name = host->Add(L"NAME", ReturnsText(L"Palvo 2"));
  host->Add(L"intime", ReturnsI4(40));
  HostSceneNode node;
  // The reference is kept in a variable because the test needs the same object again after Attach,
  // to ask it which way of calling it settled on.
  auto object = WrapDispatch(host.Get());
  ASSERT_TRUE(node.Attach(object));
  EXPECT_TRUE(static_cast<win32::DispatchObject&>(*object).UsesDispatchEx());
  EXPECT_TRUE(host->LastGetDispIDFlags() & fdexNameCaseInsensitive);
  // One lookup per member of the wrapper, present or not: `Count` closes the enumeration and so
  // gives the number of names.
  EXPECT_EQ(host->GetDispIDCalls(), static_cast<int>(HostSceneNode::Member::Count));

  std::string text;
  ASSERT_TRUE(node.Name(&text));
  EXPECT_EQ(text, "Palvo 2");
  ASSERT_TRUE(node.SetName("Palvo 3"));
  std::int32_t inTime = 0;
  ASSERT_TRUE(node.InTime(&inTime));
  EXPECT_EQ(inTime, 40);
  bool visible = false;
  ASSERT_TRUE(node.Visible(&visible));  // absent: its default
  EXPECT_TRUE(visible);

  // Name, SetName and InTime reach the host; Visible is absent and is answered without a call. The
  // put is thus the second entry, and it carries the id found for "NAME" although the wrapper
  // spells it differently.
  ASSERT_EQ(host->Calls().size(), 3u);
  for (const HandDispatch::Call& call : host->Calls()) EXPECT_TRUE(call.throughInvokeEx);
  const HandDispatch::Call& put = host->Calls()[1];
  EXPECT_EQ(put.id, name);
  EXPECT_EQ(put.flags, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(put.named, (std::vector<DISPID>{DISPID_PROPERTYPUT}));
  ASSERT_EQ(put.args.size(), 1u);
  EXPECT_EQ(BstrOf(*put.args[0].Get()), L"Palvo 3");
}

// The host has InTime but offers no way to find it. Attach still succeeds, and the member is
// treated like one that is absent: the read returns true with 0 in place of the 40 that the host
// would give.
TEST(DispatchObjectTest, ObjectsWithNeitherLookupHaveNoMembers) {
  auto host = HandDispatch::Create(Names::NoLookup);
  host->Add(L"InTime", ReturnsI4(40));
  HostSceneNode node;
  ASSERT_TRUE(node.Attach(WrapDispatch(host.Get())));
  EXPECT_FALSE(node.Has(HostSceneNode::Member::InTime));
  std::int32_t inTime = 9;
  EXPECT_TRUE(node.InTime(&inTime));
  EXPECT_EQ(inTime, 0);
  EXPECT_TRUE(host->Calls().empty());
}

TEST(DispatchObjectTest, ObjectResultsBecomeUsableHostObjectsAndReferencesBalance) {
  auto app = HandDispatch::Create(Names::GetIDsOfNames);
  auto canvasObject = HandDispatch::Create(Names::GetIDsOfNames);
  auto sceneObject = HandDispatch::Create(Names::DispatchExOnly);
  // A chain of three objects, each reached through the one before. The canvas hands its scene out
  // as VT_UNKNOWN, so the scene becomes usable only by asking that pointer for IDispatch, and its
  // members are then found through IDispatchEx.
  app->Add(L"ActiveCanvas", ReturnsObject(canvasObject.Get()));
  canvasObject->Add(L"Scene", ReturnsObject(sceneObject.Get(), true));  // as VT_UNKNOWN
  sceneObject->Add(L"CurrentFrame", ReturnsI4(12));
  {
    // The wrappers live in a block of their own, so that they have let go of the host objects
    // before the references are counted. What remains is the one reference that each variable of
    // this test holds.
    BravikApplication application;
    ASSERT_TRUE(application.Attach(WrapDispatch(app.Get())));
    HostCanvas canvas;
    ASSERT_TRUE(application.ActiveCanvas(&canvas));
    ASSERT_TRUE(canvas.IsAttached());
    HostScene scene;
    ASSERT_TRUE(canvas.Scene(&scene));
    ASSERT_TRUE(scene.IsAttached());
    std::int32_t frame = 0;
    ASSERT_TRUE(scene.CurrentFrame(&frame));
    EXPECT_EQ(frame, 12);
  }
  EXPECT_EQ(app->References(), 1u);
  EXPECT_EQ(canvasObject->References(), 1u);
  EXPECT_EQ(sceneObject->References(), 1u);
}

// What a host returns for a number the wrappers read, and what they make of it.
TEST(DispatchObjectTest, OddResultTypesConvertOrYieldTheDefault) {
  struct Case {
    const char* what;
    std::function<void(VARIANT*)> fill;
    std::int32_t inTime;
  };
  // The by-reference cases point at these two. They are static so that lambdas without captures
  // can name them and so that they outlive the VARIANTs that refer to them.
  static LONG byRefValue = 31;
  static VARIANT referenced;
  V_VT(&referenced) = VT_R8;
  V_R8(&referenced) = 32.0;
  const Case cases[] = {
      {"VT_I2",
       [](VARIANT* v) {
         V_VT(v) = VT_I2;
         V_I2(v) = 21;
       },
       21},
      {"VT_UI1",
       [](VARIANT* v) {
         V_VT(v) = VT_UI1;
         V_UI1(v) = 200;
       },
       200},
      {"VT_R8 rounds half to even",
       [](VARIANT* v) {
         V_VT(v) = VT_R8;
         // 2.5 lies exactly between two integers and goes to the even one, 2. Rounding half up
         // would give 3.
         V_R8(v) = 2.5;
       },
       2},
      {"VT_BSTR number",
       [](VARIANT* v) {
         V_VT(v) = VT_BSTR;
         // The blanks around the digits do not prevent the conversion. The string is handed over
         // with the VARIANT, so nothing here frees it.
         V_BSTR(v) = SysAllocString(L" 25 ");
       },
       25},
      {"VT_BSTR word",
       [](VARIANT* v) {
         V_VT(v) = VT_BSTR;
         V_BSTR(v) = SysAllocString(L"soon");
       },
       0},
      {"VT_BYREF|VT_I4",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_I4;
         V_I4REF(v) = &byRefValue;
       },
       31},
      {"VT_BYREF|VT_VARIANT",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_VARIANT;
         V_VARIANTREF(v) = &referenced;
       },
       32},
      {"VT_I8 beyond 32 bits",
       [](VARIANT* v) {
         V_VT(v) = VT_I8;
         V_I8(v) = 1LL << 40;
       },
       0},
      {"VT_DATE",
       [](VARIANT* v) {
         V_VT(v) = VT_DATE;
         // 45000 would fit into 32 bits, so the expected 0 shows that a date is turned down for
         // its type and not for its size.
         V_DATE(v) = 45000.0;
       },
       0},
      {"VT_NULL", [](VARIANT* v) { V_VT(v) = VT_NULL; }, 0},
      {"VT_BYREF null",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_I4;
         V_I4REF(v) = nullptr;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = HandDispatch::Create(Names::GetIDsOfNames);
    host->Add(L"InTime", Returns(c.fill));
    HostSceneNode node;
    ASSERT_TRUE(node.Attach(WrapDispatch(host.Get())));
    // Starting at -99, the cases that expect 0 pass only if the default is written. InTime returns
    // true in every case, since a result that cannot be read as a number counts as the default and
    // not as a failed call.
    std::int32_t inTime = -99;
    EXPECT_TRUE(node.InTime(&inTime));
    EXPECT_EQ(inTime, c.inTime);
  }
}

// ---------------------------------------------------------------------------
// The conversions on their own

struct FromCase {
  const char* what;
  std::function<void(VARIANT*)> fill;  // owned content is cleared afterwards
  bool converts;
  // What the output holds afterwards. For a refused input this is the empty Variant, so the
  // conversion has to clear the output as well as return false.
  Variant expected;
};

// Makes a one-dimensional array that the caller owns, mostly by putting it into a VARIANT that is
// cleared later. `lower` is the first valid index, so with count 2 and lower 1 the elements are at
// 1 and 2.
SAFEARRAY* Vector(VARTYPE vt, ULONG count, LONG lower = 0) {
  SAFEARRAYBOUND bound{count, lower};
  return SafeArrayCreate(vt, 1, &bound);
}

// SafeArrayPutElement takes an untyped pointer and copies as many bytes as the array's elements
// have. `T` must therefore have the layout of that element type, which is why the VT_I4 arrays
// spell out Put<LONG>.
template <typename T>
void Put(SAFEARRAY* array, LONG index, T value) {
  SafeArrayPutElement(array, &index, &value);
}

// The array takes a deep copy, so `element` still owns its content and clears it on return.
// Without that a text made by `fill` would be left behind.
void PutVariant(SAFEARRAY* array, LONG index, const std::function<void(VARIANT*)>& fill) {
  UniqueVariant element;
  fill(element.Get());
  SafeArrayPutElement(array, &index, element.Get());
}

// For VT_BSTR the string itself is passed and not its address, unlike in Put. The array stores a
// copy, so the string made here is freed.
void PutText(SAFEARRAY* array, LONG index, const wchar_t* text) {
  BSTR b = SysAllocString(text);
  SafeArrayPutElement(array, &index, b);
  SysFreeString(b);
}

// Offers IUnknown alone, so that asking it for IDispatch fails. This gives the conversion a live
// object that it nevertheless cannot wrap.
class NoDispatch final : public win32::ComObject<IUnknown> {
 public:
  // A static object; its references do not keep it alive.
  void OnLastRelease() override {}
};

TEST(VariantConversionTest, FromVariantTakesWhatAutomationSends) {
  // The lambdas below capture nothing and reach these as statics. `outer` refers to `inner`, which
  // makes a chain of two references for the case that follows a VARIANT twice.
  static LONG i4 = -12;
  static BSTR bstr = SysAllocString(L"by reference");
  static VARIANT inner;  // VT_R8 1.75
  static VARIANT outer;  // by reference to `inner`
  static SAFEARRAY* doubles = Vector(VT_R8, 2);
  static NoDispatch noDispatch;
  V_VT(&inner) = VT_R8;
  V_R8(&inner) = 1.75;
  V_VT(&outer) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&outer) = &inner;
  Put(doubles, 0, 0.5);
  Put(doubles, 1, -2.0);

  const FromCase cases[] = {
      {"empty", [](VARIANT*) {}, true, Variant()},
      {"null", [](VARIANT* v) { V_VT(v) = VT_NULL; }, true, Variant()},
      {"missing argument",
       [](VARIANT* v) {
         V_VT(v) = VT_ERROR;
         // This error code is how automation passes an optional argument that was left out, so it
         // reads as an empty value and not as an error.
         V_ERROR(v) = DISP_E_PARAMNOTFOUND;
       },
       true, Variant()},
      {"I1",
       [](VARIANT* v) {
         V_VT(v) = VT_I1;
         V_I1(v) = -3;
       },
       true, Variant(-3)},
      {"UI2",
       [](VARIANT* v) {
         V_VT(v) = VT_UI2;
         V_UI2(v) = 65535;
       },
       true, Variant(65535)},
      {"UI4 beyond 32 bits",
       [](VARIANT* v) {
         V_VT(v) = VT_UI4;
         // 4000000000 is more than 2147483647, the largest 32-bit integer, so the number arrives
         // as a double. The VT_I8 case below holds -5, which fits and stays an integer.
         V_UI4(v) = 4000000000u;
       },
       true, Variant(4e9)},
      {"I8 within",
       [](VARIANT* v) {
         V_VT(v) = VT_I8;
         V_I8(v) = -5;
       },
       true, Variant(-5)},
      {"INT",
       [](VARIANT* v) {
         V_VT(v) = VT_INT;
         V_INT(v) = 77;
       },
       true, Variant(77)},
      {"R4",
       [](VARIANT* v) {
         V_VT(v) = VT_R4;
         V_R4(v) = 1.5f;
       },
       true, Variant(1.5)},
      {"CY",
       [](VARIANT* v) {
         V_VT(v) = VT_CY;
         // A currency value is an integer counting ten-thousandths: 12500 / 10000 = 1.25.
         V_CY(v).int64 = 12500;
       },
       true, Variant(1.25)},
      {"DECIMAL",
       [](VARIANT* v) {
         // The type is set after the value because a DECIMAL fills the whole VARIANT and its first
         // field lies over the type. The other way round, the conversion would overwrite
         // VT_DECIMAL.
         VarDecFromR8(2.5, &V_DECIMAL(v));
         V_VT(v) = VT_DECIMAL;
       },
       true, Variant(2.5)},
      {"BOOL true",
       [](VARIANT* v) {
         V_VT(v) = VT_BOOL;
         V_BOOL(v) = VARIANT_TRUE;
       },
       true, Variant(true)},
      {"BOOL 1",
       [](VARIANT* v) {
         V_VT(v) = VT_BOOL;
         // Automation's true is -1, but some callers store 1. It must read as true too, so
         // comparing with VARIANT_TRUE alone would be wrong.
         V_BOOL(v) = 1;
       },
       true, Variant(true)},
      {"BOOL false",
       [](VARIANT* v) {
         V_VT(v) = VT_BOOL;
         V_BOOL(v) = VARIANT_FALSE;
       },
       true, Variant(false)},
      {"BSTR",
       [](VARIANT* v) {
         V_VT(v) = VT_BSTR;
         V_BSTR(v) = SysAllocString(L"Gr\u00FC\u00DFe \u20AC");
       },
       true,
       Variant("Gr\xC3\xBC\xC3\x9F"
               "e \xE2\x82\xAC")},
      {"null BSTR",
       [](VARIANT* v) {
         V_VT(v) = VT_BSTR;
         // A null BSTR stands for a text of length zero. It becomes an empty text, which differs
         // from the empty Variant expected for a null object just below.
         V_BSTR(v) = nullptr;
       },
       true, Variant("")},
      {"null DISPATCH",
       [](VARIANT* v) {
         V_VT(v) = VT_DISPATCH;
         V_DISPATCH(v) = nullptr;
       },
       true, Variant()},
      {"UNKNOWN without IDispatch",
       [](VARIANT* v) {
         V_VT(v) = VT_UNKNOWN;
         V_UNKNOWN(v) = &noDispatch;
         // Clearing the VARIANT releases the pointer it holds, so the reference given away there
         // is added here first.
         noDispatch.AddRef();
       },
       false, Variant()},
      {"DATE",
       [](VARIANT* v) {
         V_VT(v) = VT_DATE;
         V_DATE(v) = 1.0;
       },
       false, Variant()},
      {"VARIANT by value", [](VARIANT* v) { V_VT(v) = VT_VARIANT; }, false, Variant()},
      {"VECTOR", [](VARIANT* v) { V_VT(v) = VT_VECTOR | VT_I4; }, false, Variant()},
      {"unknown type", [](VARIANT* v) { V_VT(v) = 0x7ff; }, false, Variant()},
      {"BYREF I4",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_I4;
         V_I4REF(v) = &i4;
       },
       true, Variant(-12)},
      {"BYREF BSTR",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_BSTR;
         V_BSTRREF(v) = &bstr;
       },
       true, Variant("by reference")},
      {"BYREF VARIANT",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_VARIANT;
         V_VARIANTREF(v) = &inner;
       },
       true, Variant(1.75)},
      {"BYREF VARIANT twice",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_VARIANT;
         // `v` leads to `outer`, `outer` to `inner`, and there the 1.75 is found, so one step of
         // following references is not enough.
         V_VARIANTREF(v) = &outer;
       },
       true, Variant(1.75)},
      {"BYREF null",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_VARIANT;
         V_VARIANTREF(v) = nullptr;
       },
       false, Variant()},
      {"BYREF EMPTY",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_EMPTY;
         // The pointer is valid on purpose: the refusal must come from the type, because a
         // reference to VT_EMPTY names nothing that could be read.
         V_BYREF(v) = &i4;
       },
       false, Variant()},
      {"BYREF ARRAY of R8",
       [](VARIANT* v) {
         V_VT(v) = VT_BYREF | VT_ARRAY | VT_R8;
         V_ARRAYREF(v) = &doubles;
       },
       true, Variant(std::vector<double>{0.5, -2.0})},
      {"ARRAY of BSTR from 1",
       [](VARIANT* v) {
         // The indices start at 1, as some clients make them. Reading has to begin at the array's
         // own lower bound; starting at 0 would miss "Fade" and ask for an element that does not
         // exist.
         SAFEARRAY* a = Vector(VT_BSTR, 2, 1);
         PutText(a, 1, L"Cut");
         PutText(a, 2, L"Fade");
         V_VT(v) = VT_ARRAY | VT_BSTR;
         V_ARRAY(v) = a;
       },
       true, Variant(std::vector<std::string>{"Cut", "Fade"})},
      {"ARRAY of I4",
       [](VARIANT* v) {
         SAFEARRAY* a = Vector(VT_I4, 2);
         Put<LONG>(a, 0, 4);
         Put<LONG>(a, 1, -4);
         V_VT(v) = VT_ARRAY | VT_I4;
         V_ARRAY(v) = a;
       },
       true, Variant(std::vector<double>{4, -4})},
      {"ARRAY of VARIANT texts",
       [](VARIANT* v) {
         SAFEARRAY* a = Vector(VT_VARIANT, 2);
         PutVariant(a, 0, [](VARIANT* e) {
           V_VT(e) = VT_BSTR;
           V_BSTR(e) = SysAllocString(L"a");
         });
         PutVariant(a, 1, [](VARIANT* e) {
           V_VT(e) = VT_BSTR;
           V_BSTR(e) = SysAllocString(L"b");
         });
         V_VT(v) = VT_ARRAY | VT_VARIANT;
         V_ARRAY(v) = a;
       },
       true, Variant(std::vector<std::string>{"a", "b"})},
      {"ARRAY of VARIANT numbers",
       [](VARIANT* v) {
         // The elements differ in type, VT_I2 and VT_R8, but both are numbers, so they join into
         // one list of doubles. Texts join into a list of texts in the same way.
         SAFEARRAY* a = Vector(VT_VARIANT, 2);
         PutVariant(a, 0, [](VARIANT* e) {
           V_VT(e) = VT_I2;
           V_I2(e) = 1;
         });
         PutVariant(a, 1, [](VARIANT* e) {
           V_VT(e) = VT_R8;
           V_R8(e) = 2.5;
         });
         V_VT(v) = VT_ARRAY | VT_VARIANT;
         V_ARRAY(v) = a;
       },
       true, Variant(std::vector<double>{1, 2.5})},
      {"empty ARRAY of VARIANT",
       [](VARIANT* v) {
         V_VT(v) = VT_ARRAY | VT_VARIANT;
         // Without elements nothing tells texts from numbers, and the result is an empty list of
         // doubles.
         V_ARRAY(v) = Vector(VT_VARIANT, 0);
       },
       true, Variant(std::vector<double>{})},
      {"ARRAY of VARIANT mixed",
       [](VARIANT* v) {
         SAFEARRAY* a = Vector(VT_VARIANT, 2);
         PutVariant(a, 0, [](VARIANT* e) {
           V_VT(e) = VT_BSTR;
           V_BSTR(e) = SysAllocString(L"a");
         });
         PutVariant(a, 1, [](VARIANT* e) {
           V_VT(e) = VT_R8;
           V_R8(e) = 2.5;
         });
         V_VT(v) = VT_ARRAY | VT_VARIANT;
         V_ARRAY(v) = a;
       },
       false, Variant()},
      {"ARRAY of VARIANT with a hole",
       [](VARIANT* v) {
         // Index 1 is not filled and stays VT_EMPTY. The gap is neither text nor number, so the
         // whole array is refused instead of being shortened or padded with 0.
         SAFEARRAY* a = Vector(VT_VARIANT, 2);
         PutVariant(a, 0, [](VARIANT* e) {
           V_VT(e) = VT_R8;
           V_R8(e) = 2.5;
         });
         V_VT(v) = VT_ARRAY | VT_VARIANT;
         V_ARRAY(v) = a;
       },
       false, Variant()},
      {"ARRAY of two dimensions",
       [](VARIANT* v) {
         SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
         V_VT(v) = VT_ARRAY | VT_R8;
         V_ARRAY(v) = SafeArrayCreate(VT_R8, 2, bounds);
       },
       false, Variant()},
      {"ARRAY claimed BSTR holding doubles",
       [](VARIANT* v) {
         // The VARIANT claims texts while the array itself knows that it holds doubles. Going by
         // the claim would treat the bits of 1.0 as a string pointer, so the array's own element
         // type has to be compared before an element is read.
         SAFEARRAY* a = Vector(VT_R8, 2);
         Put(a, 0, 1.0);
         Put(a, 1, 2.0);
         V_VT(v) = VT_ARRAY | VT_BSTR;
         V_ARRAY(v) = a;
       },
       false, Variant()},
      {"ARRAY of DATE",
       [](VARIANT* v) {
         V_VT(v) = VT_ARRAY | VT_DATE;
         V_ARRAY(v) = Vector(VT_DATE, 1);
       },
       false, Variant()},
      {"ARRAY null",
       [](VARIANT* v) {
         V_VT(v) = VT_ARRAY | VT_R8;
         V_ARRAY(v) = nullptr;
       },
       false, Variant()},
  };
  for (const FromCase& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueVariant in;
    c.fill(in.Get());
    // The output starts at 7, so a conversion that returned without touching it would fail the
    // comparison. `in` clears what the case allocated; content held by reference stays with its
    // static owner.
    Variant out(7);
    EXPECT_EQ(win32::FromVariant(*in.Get(), &out), c.converts);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(VariantConversionTest, DispatchResultsWrapTheSameObject) {
  auto host = HandDispatch::Create(Names::GetIDsOfNames);
  UniqueVariant in;
  V_VT(in.Get()) = VT_DISPATCH;
  V_DISPATCH(in.Get()) = host.Get();
  // `in` releases its pointer when it is cleared, and `host` keeps its own reference, so the
  // VARIANT needs one more.
  host->AddRef();
  Variant out;
  ASSERT_TRUE(win32::FromVariant(*in.Get(), &out));
  auto* object = dynamic_cast<win32::DispatchObject*>(out.AsObject().get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->DispatchForCurrentThread().Get(), static_cast<IDispatch*>(host.Get()));

  UniqueVariant back;
  // On the way back the wrapped pointer is handed out again. A new server around the wrapper would
  // be a different object to the host.
  ASSERT_EQ(win32::ToVariant(out, back.Get()), S_OK);
  ASSERT_EQ(V_VT(back.Get()), VT_DISPATCH);
  EXPECT_EQ(V_DISPATCH(back.Get()), static_cast<IDispatch*>(host.Get()));
}

TEST(VariantConversionTest, ToVariantRoundTripsEveryTypeInBothArrayForms) {
  const Variant values[] = {
      Variant(),
      Variant(-7),
      Variant(true),
      Variant(false),
      Variant(0.125),
      Variant("Gr\xC3\xBC\xC3\x9F"
              "e"),
      Variant(""),
      Variant(std::vector<std::string>{"Cut", "", "Dissolve"}),
      Variant(std::vector<double>(25, 0.5)),
      Variant(std::vector<double>{}),
  };
  // Runs parallel to `values`: entry i is the type expected for value i in the Typed form, so both
  // lists must be extended together.
  const VARTYPE typed[] = {VT_EMPTY,
                           VT_I4,
                           VT_BOOL,
                           VT_BOOL,
                           VT_R8,
                           VT_BSTR,
                           VT_BSTR,
                           VT_ARRAY | VT_BSTR,
                           VT_ARRAY | VT_R8,
                           VT_ARRAY | VT_R8};
  for (win32::ArrayForm form : {win32::ArrayForm::Typed, win32::ArrayForm::Variants}) {
    for (std::size_t i = 0; i < std::size(values); ++i) {
      SCOPED_TRACE(testing::Message() << "value " << i << " form " << static_cast<int>(form));
      UniqueVariant v;
      ASSERT_EQ(win32::ToVariant(values[i], v.Get(), form), S_OK);
      // The form matters for lists alone; single values keep their type in both. The empty list of
      // doubles survives as VARIANTs because an empty array reads back as doubles, which an empty
      // list of texts would not.
      const bool array = (typed[i] & VT_ARRAY) != 0;
      EXPECT_EQ(V_VT(v.Get()),
                array && form == win32::ArrayForm::Variants ? VT_ARRAY | VT_VARIANT : typed[i]);
      Variant back;
      EXPECT_TRUE(win32::FromVariant(*v.Get(), &back));
      EXPECT_EQ(back, values[i]);
    }
  }
}

// A late-bound object of our own, with no IDispatch behind it.
class LocalObject : public LateBound {
 public:
  MemberId GetMemberId(std::string_view) override { return kNoMember; }
  CallStatus Invoke(MemberId, CallKind, std::span<const Variant>, Variant*) override {
    return CallStatus::NoMember;
  }
};

// An object without IDispatch is an error and leaves the VARIANT empty, while a missing object is
// a valid value and goes out as a null VT_DISPATCH.
TEST(VariantConversionTest, ObjectsWithoutIDispatchDoNotConvert) {
  ObjectRef object = std::make_shared<LocalObject>();
  UniqueVariant v;
  EXPECT_EQ(win32::ToVariant(Variant(object), v.Get()), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(V_VT(v.Get()), VT_EMPTY);

  UniqueVariant none;
  ASSERT_EQ(win32::ToVariant(Variant(ObjectRef()), none.Get()), S_OK);
  EXPECT_EQ(V_VT(none.Get()), VT_DISPATCH);
  EXPECT_EQ(V_DISPATCH(none.Get()), nullptr);
}

}  // namespace
}  // namespace palvo::test
