// Scene effects driven the way the host drives them: created through the
// Windows factory from hand-written host objects (application, primitive
// access object, scene node), then reached only through IDispatch, on a mixer
// root that talks to the simulated board.
#include "effects/win32/primitive_dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/primitive.h"
#include "platform/warning_box.h"
#include "platform/win32/dispatch_server.h"
#include "tests/link/mixer_rig.h"
#include "tests/platform/win32/dispatch/hand_dispatch.h"

namespace palvo::test {
namespace {

using win32::ComPtr;
using win32::UniqueVariant;

constexpr DISPID kRender = 1, kEnable = 2, kSetGLRenderState = 3, kTransform = 4, kActivate = 5,
                 kTrigger = 6;
constexpr LONG kBuffer = 2;  // the frame buffer the effect's scene plays in
constexpr LONG kInTime = 10;

// One argument as a client passes it. `owned` holds the value (or, for an
// argument by reference, what it points at) and clears it when the last copy
// goes; `passed` is what goes into rgvarg and owns nothing.
struct Arg {
  std::shared_ptr<UniqueVariant> owned = std::make_shared<UniqueVariant>();
  VARIANT passed{};
};

Arg Value(const std::function<void(VARIANT*)>& fill) {
  Arg a;
  fill(a.owned->Get());
  a.passed = *a.owned->Get();
  return a;
}

Arg I4(LONG value) {
  return Value([value](VARIANT* v) {
    V_VT(v) = VT_I4;
    V_I4(v) = value;
  });
}

Arg R8(double value) {
  return Value([value](VARIANT* v) {
    V_VT(v) = VT_R8;
    V_R8(v) = value;
  });
}

Arg Text(const wchar_t* text) {
  return Value([text](VARIANT* v) {
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = SysAllocString(text);
  });
}

Arg Date(double value) {
  return Value([value](VARIANT* v) {
    V_VT(v) = VT_DATE;
    V_DATE(v) = value;
  });
}

// The render values the tests send: 0.5, 1.5, ...
double RenderValue(std::size_t i) { return double(i) + 0.5; }

// A one-dimensional array of `count` render values, typed (VT_ARRAY|VT_R8)
// or as VARIANTs holding VT_R8, the form script clients build.
Arg Doubles(std::size_t count, bool asVariants = false) {
  return Value([=](VARIANT* v) {
    SAFEARRAY* array = SafeArrayCreateVector(asVariants ? VT_VARIANT : VT_R8, 0, ULONG(count));
    for (LONG i = 0; i < LONG(count); ++i) {
      double value = RenderValue(std::size_t(i));
      if (asVariants) {
        VARIANT element;
        V_VT(&element) = VT_R8;
        V_R8(&element) = value;
        SafeArrayPutElement(array, &i, &element);
      } else {
        SafeArrayPutElement(array, &i, &value);
      }
    }
    V_VT(v) = VT_ARRAY | (asVariants ? VT_VARIANT : VT_R8);
    V_ARRAY(v) = array;
  });
}

// `inner` by reference with its own type (VT_BYREF|VT_I4, VT_BYREF|VT_ARRAY|
// VT_R8: what compiled clients send for variables).
Arg ByRef(const Arg& inner) {
  Arg a;
  a.owned = inner.owned;
  V_VT(&a.passed) = VT_BYREF | V_VT(inner.owned->Get());
  V_BYREF(&a.passed) = &V_I4(inner.owned->Get());  // the start of the VARIANT's value
  return a;
}

// `inner` as a VARIANT by reference (what script clients send).
Arg VariantRef(const Arg& inner) {
  Arg a;
  a.owned = inner.owned;
  V_VT(&a.passed) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&a.passed) = inner.owned->Get();
  return a;
}

// Never blocks: a warning during a test is recorded, not shown.
class CountingWarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string&) override { ++shown; }
  int shown = 0;
};

HandDispatch::Handler ReturnsBool(const bool* value) {
  return Returns([value](VARIANT* v) {
    V_VT(v) = VT_BOOL;
    V_BOOL(v) = *value ? VARIANT_TRUE : VARIANT_FALSE;
  });
}

class PrimitiveDispatchTest : public testing::Test {
 protected:
  PrimitiveDispatchTest() {
    previousBox = InstallWarningBox(&box);
    rig.board.ClearLog();

    AddSceneNodeMembers(node.Get(), kInTime);
    accessTransform = AddPrimAccessMembers(access.Get(), node.Get(), kBuffer);

    // The buffer plays (in software) only while `playing` is set; every
    // other buffer never plays.
    appPlaying = app->Add(L"FrameBufferPlaying",
                          [this](const DISPPARAMS& params, VARIANT* result, EXCEPINFO*) {
                            V_VT(result) = VT_BOOL;
                            const bool ours = params.cArgs == 1 &&
                                              V_VT(&params.rgvarg[0]) == VT_I4 &&
                                              V_I4(&params.rgvarg[0]) == kBuffer;
                            V_BOOL(result) = ours && playing ? VARIANT_TRUE : VARIANT_FALSE;
                            return playingResult;
                          });
    app->Add(L"FrameBufferPlayingHw", ReturnsBool(&hardwarePlaying));
    app->Add(L"ActiveFrameBuffer", ReturnsI4(kBuffer));
    app->Add(L"ActiveCanvas", Returns([](VARIANT*) {}));
    app->Add(L"GL", Returns([](VARIANT*) {}));

    effect = ComPtr<IDispatch>::Adopt(
        win32::CreateScenePrimitiveForHost(&rig.Mixer(), app.Get(), access.Get()));
  }

  ~PrimitiveDispatchTest() override {
    effect.Reset();
    InstallWarningBox(previousBox);
  }

  // Invokes a member of the effect with `args` given first to last.
  HRESULT Call(DISPID id, const std::vector<Arg>& args, VARIANT* result = nullptr) {
    std::vector<VARIANT> rgvarg;
    for (auto it = args.rbegin(); it != args.rend(); ++it) rgvarg.push_back(it->passed);
    DISPPARAMS params{rgvarg.empty() ? nullptr : rgvarg.data(), nullptr, UINT(rgvarg.size()), 0};
    exception = EXCEPINFO{};
    argError = 12345;
    const HRESULT hr = effect->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                      result, &exception, &argError);
    errorSource = exception.bstrSource ? exception.bstrSource : L"";
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
  }

  // Trigger's status, or a distinct marker when it did not come back as VT_I4.
  LONG TriggerStatus(const std::vector<Arg>& args = {I4(0)}) {
    UniqueVariant result;
    EXPECT_EQ(Call(kTrigger, args, result.Get()), S_OK);
    if (V_VT(result.Get()) != VT_I4) {
      ADD_FAILURE() << "Trigger's result has type " << V_VT(result.Get());
      return 12345;
    }
    return V_I4(result.Get());
  }

  // What a scene read does: the effect reads its frame buffer and first frame
  // from the host and uploads its transition. Forgets the board's traffic.
  void PrepareEffect() {
    {
      std::lock_guard<MixerLock> guard(rig.Mixer().GetLock());
      ASSERT_TRUE(rig.Mixer().primitives.PrepareAll(-1));
    }
    rig.board.ClearLog();
  }

  std::size_t HostCalls() const {
    return app->Calls().size() + access->Calls().size() + node->Calls().size();
  }

  std::string BoardBytes() const {
    const std::vector<std::uint8_t> bytes = rig.board.ReceivedBytes();
    return std::string(bytes.begin(), bytes.end());
  }

  CVelMixerPrimitive* MapEntry(std::int32_t number) {
    auto it = rig.Mixer().primitives.find(number);
    return it == rig.Mixer().primitives.end() ? nullptr
                                               : dynamic_cast<CVelMixerPrimitive*>(it->second);
  }

  MixerRig rig;
  CountingWarningBox box;
  WarningBox* previousBox = nullptr;
  ComPtr<HandDispatch> node = HandDispatch::Create(HandDispatch::Names::GetIDsOfNames);
  ComPtr<HandDispatch> access = HandDispatch::Create(HandDispatch::Names::GetIDsOfNames);
  ComPtr<HandDispatch> app = HandDispatch::Create(HandDispatch::Names::GetIDsOfNames);
  DISPID accessTransform = 0, appPlaying = 0;
  bool playing = false;
  bool hardwarePlaying = false;
  HRESULT playingResult = S_OK;
  ComPtr<IDispatch> effect;
  EXCEPINFO exception{};
  std::wstring errorSource;
  UINT argError = 0;
};

// The run of bank 1 (effect number 1) on both outputs.
const std::string kRunOfBank1 = "\\MX\\P\\1\\3\\\\\\MX\\P\\2\\4\\\\";

TEST_F(PrimitiveDispatchTest, CreationEntersOneEffectWhoseMembersResolveByName) {
  ASSERT_TRUE(effect);
  ASSERT_NE(MapEntry(1), nullptr);
  EXPECT_EQ(MapEntry(1)->GetName(), "Palvo 1");

  struct Case {
    const wchar_t* name;
    HRESULT hr;
    DISPID id;
  } cases[] = {
      {L"Render", S_OK, kRender},
      {L"enable", S_OK, kEnable},
      {L"SETGLRENDERSTATE", S_OK, kSetGLRenderState},
      {L"Transform", S_OK, kTransform},
      {L"aCTIVATE", S_OK, kActivate},
      {L"Trigger", S_OK, kTrigger},
      {L"Trig", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {L"TriggerAtFrame", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name " << c.name);
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 999;
    EXPECT_EQ(effect->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }

  // Without either host object nothing is made and nothing is held.
  const ULONG appRefs = app->References(), accessRefs = access->References();
  EXPECT_EQ(win32::CreateScenePrimitiveForHost(&rig.Mixer(), nullptr, access.Get()), nullptr);
  EXPECT_EQ(win32::CreateScenePrimitiveForHost(&rig.Mixer(), app.Get(), nullptr), nullptr);
  EXPECT_EQ(MapEntry(2), nullptr);
  EXPECT_EQ(app->References(), appRefs);
  EXPECT_EQ(access->References(), accessRefs);
}

TEST_F(PrimitiveDispatchTest, TriggerRunsOnTheBoardOnlyAfterEnableFoundTheBufferPlaying) {
  PrepareEffect();
  EXPECT_EQ(TriggerStatus(), LONG(E_FAIL)) << "not armed yet";
  EXPECT_EQ(TriggerStatus({}), LONG(E_FAIL)) << "the argument may be left out";
  EXPECT_TRUE(BoardBytes().empty());

  // The buffer does not play: Enable succeeds but does not arm.
  ASSERT_EQ(Call(kEnable, {Doubles(25)}), S_OK);
  EXPECT_EQ(TriggerStatus(), LONG(E_FAIL));

  playing = true;
  const std::size_t before = app->Calls().size();
  ASSERT_EQ(Call(kEnable, {Doubles(25)}), S_OK);
  // The host was asked about the effect's own buffer.
  bool askedOurs = false;
  for (std::size_t i = before; i < app->Calls().size(); ++i) {
    const HandDispatch::Call& call = app->Calls()[i];
    if (call.id == appPlaying && call.args.size() == 1 && V_VT(call.args[0].Get()) == VT_I4)
      askedOurs = askedOurs || V_I4(call.args[0].Get()) == kBuffer;
  }
  EXPECT_TRUE(askedOurs);
  EXPECT_TRUE(BoardBytes().empty()) << "the transition was uploaded when the scene was read";

  EXPECT_EQ(TriggerStatus(), LONG(S_OK));
  EXPECT_EQ(BoardBytes(), kRunOfBank1);
  EXPECT_EQ(box.shown, 0) << "the node is visible";
}

TEST_F(PrimitiveDispatchTest, HostErrorsFailTheCallAndLeaveTheEffectUnarmed) {
  PrepareEffect();
  playing = true;
  playingResult = DISP_E_EXCEPTION;
  EXPECT_EQ(Call(kEnable, {Doubles(25)}), DISP_E_EXCEPTION);
  EXPECT_EQ(errorSource, L"Palvo 1");
  playingResult = S_OK;
  EXPECT_EQ(TriggerStatus(), LONG(E_FAIL));
  EXPECT_TRUE(BoardBytes().empty());
}

TEST_F(PrimitiveDispatchTest, RenderStatesThatAreNotTwentyFiveNumbersDoNothing) {
  PrepareEffect();
  struct Case {
    const char* what;
    Arg state;
  } cases[] = {
      {"a long", I4(25)},
      {"a text", Text(L"0.5 1.5")},
      {"a date (no conversion)", Date(2.0)},
      {"nothing", Value([](VARIANT*) {})},
      {"24 doubles", Doubles(24)},
      {"24 doubles in VARIANTs", Doubles(24, true)},
      {"24 doubles by reference", ByRef(Doubles(24))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t calls = HostCalls();
    EXPECT_EQ(Call(kRender, {c.state, I4(kInTime), I4(1)}), S_OK);
    EXPECT_EQ(Call(kEnable, {c.state}), S_OK);
    EXPECT_EQ(Call(kTransform, {c.state, I4(1), I4(2)}), S_OK);
    EXPECT_EQ(HostCalls(), calls) << "the host was called";
    EXPECT_TRUE(BoardBytes().empty());
  }

  // Against that, 25 values render: forced, at its first frame, on the active
  // buffer, the effect shows its transition through the root.
  const std::size_t calls = HostCalls();
  ASSERT_EQ(Call(kRender, {Doubles(25), I4(kInTime), I4(1)}), S_OK);
  EXPECT_GT(HostCalls(), calls);
  EXPECT_EQ(rig.Mixer().GetCurrentPrimitive(), MapEntry(1));
  EXPECT_FALSE(BoardBytes().empty());
}

// Every form of render state and long a client sends reaches the host's
// Transform as a typed array of the first 25 values and two VT_I4.
TEST_F(PrimitiveDispatchTest, TransformPassesTheRenderStateAndBothLongsOn) {
  struct Case {
    const char* what;
    Arg state;
    Arg a;
    Arg b;
    LONG expectA;
    LONG expectB;
  } cases[] = {
      {"typed array, longs", Doubles(25), I4(7), I4(-3), 7, -3},
      {"typed array by reference, longs by reference", ByRef(Doubles(25)), ByRef(I4(8)),
       ByRef(I4(0)), 8, 0},
      {"VARIANTs, a text and a double", Doubles(25, true), Text(L" 12 "), R8(2.5), 12, 2},
      {"script variables", VariantRef(Doubles(25, true)), VariantRef(I4(4)),
       VariantRef(R8(-1.5)), 4, -2},
      {"more than 25 values, a date", Doubles(30), Date(3.0), I4(1), 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = access->Calls().size();
    ASSERT_EQ(Call(kTransform, {c.state, c.a, c.b}), S_OK);
    const HandDispatch::Call* transform = nullptr;
    for (std::size_t i = before; i < access->Calls().size(); ++i)
      if (access->Calls()[i].id == accessTransform) transform = &access->Calls()[i];
    ASSERT_NE(transform, nullptr);
    ASSERT_EQ(transform->args.size(), 3u);
    // rgvarg order: b, a, the values.
    const VARIANT& values = *transform->args[2].Get();
    ASSERT_EQ(V_VT(&values), VT_ARRAY | VT_R8);
    ASSERT_EQ(SafeArrayGetDim(V_ARRAY(&values)), 1u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(V_ARRAY(&values), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(&values), 1, &upper);
    ASSERT_EQ(lower, 0);
    ASSERT_EQ(upper, 24);
    for (LONG i = 0; i <= upper; ++i) {
      double value = -1;
      SafeArrayGetElement(V_ARRAY(&values), &i, &value);
      EXPECT_EQ(value, RenderValue(std::size_t(i))) << "value " << i;
    }
    ASSERT_EQ(V_VT(transform->args[1].Get()), VT_I4);
    EXPECT_EQ(V_I4(transform->args[1].Get()), c.expectA);
    ASSERT_EQ(V_VT(transform->args[0].Get()), VT_I4);
    EXPECT_EQ(V_I4(transform->args[0].Get()), c.expectB);
  }

  // Longs that do not convert fail the call before anything is done, naming
  // the argument (its position in rgvarg).
  const std::size_t calls = HostCalls();
  EXPECT_EQ(Call(kTransform, {Doubles(25), Text(L"seven"), I4(1)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argError, 1u);
  EXPECT_EQ(Call(kTransform, {Doubles(25), I4(1), R8(1e10)}), DISP_E_OVERFLOW);
  EXPECT_EQ(argError, 0u);
  EXPECT_EQ(Call(kTransform, {Doubles(25), I4(1)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(HostCalls(), calls);
}

TEST_F(PrimitiveDispatchTest, TheLastReleaseDestroysTheEffectAndReleasesTheHost) {
  PrepareEffect();
  playing = true;
  ASSERT_EQ(Call(kEnable, {Doubles(25)}), S_OK);
  ASSERT_EQ(TriggerStatus(), LONG(S_OK));
  ASSERT_EQ(rig.Mixer().GetCurrentPrimitive(), MapEntry(1));
  const long servers = win32::DispatchServer::LiveCount();

  ComPtr<IDispatch> second;
  ASSERT_EQ(effect->QueryInterface(IID_IDispatch, second.PutVoid()), S_OK);
  effect.Reset();
  ASSERT_NE(MapEntry(1), nullptr) << "the host still holds a reference";
  EXPECT_GT(app->References(), 1u);

  second.Reset();
  EXPECT_EQ(MapEntry(1), nullptr);
  EXPECT_EQ(rig.Mixer().GetCurrentPrimitive(), nullptr);
  EXPECT_EQ(win32::DispatchServer::LiveCount(), servers - 1);
  // Only the test's own references are left: none leaked through the calls.
  EXPECT_EQ(app->References(), 1u);
  EXPECT_EQ(access->References(), 1u);
  EXPECT_EQ(node->References(), 1u);
}

}  // namespace
}  // namespace palvo::test
