// Scene effects the main control makes for the host through CustomPrimitive
// (dispatch id 4), with the host's application and primitive access objects
// exposed through IDispatch and the root on the simulated board: what the
// host receives, how long it lives, and what it does with values that are no
// host objects.
#include <gtest/gtest.h>
#include <objidl.h>
#include <windows.h>

#include <set>
#include <string>
#include <tlhelp32.h>
#include <vector>

#include "controls_fixture.h"
#include "effects/primitive.h"
#include "platform/warning_box.h"

namespace palvo::test {
namespace {

constexpr DISPID kBravikEvent = 2, kCustomPrimitive = 4;
constexpr LONG kSceneRead = 11;
constexpr DISPID kRender = 1, kEnable = 2, kSetGLRenderState = 3, kTransform = 4, kActivate = 5,
                 kTrigger = 6;
constexpr std::int32_t kBuffer = 2;
constexpr std::int32_t kInTime = 10;

// The threads of this process now.
std::set<DWORD> ProcessThreads() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

std::vector<DWORD> NewThreads(const std::set<DWORD>& before) {
  std::vector<DWORD> fresh;
  for (DWORD id : ProcessThreads())
    if (!before.count(id)) fresh.push_back(id);
  return fresh;
}

// Never blocks: a warning during a test is counted, not shown.
class CountingWarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string&) override { ++shown; }
  int shown = 0;
};

class ControlEffectTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    previousBox = InstallWarningBox(&box);
    node = host.scene->AddNode("Mix", kInTime);
    access->SetNode(node);
    access->SetFrameBuffer(kBuffer);
    host.app->SetActiveFrameBuffer(kBuffer);
    application = ExposeHostObject(host.app);
    primAccess = ExposeHostObject(access);
    control = MainControl();
    ASSERT_TRUE(application && primAccess && control);
  }
  void TearDown() override {
    control.Reset();
    primAccess.Reset();
    application.Reset();
    InstallWarningBox(previousBox);
    ControlsTest::TearDown();
  }

  void InitializeControl() { Initialize(control.Get(), application.Get()); }

  // CustomPrimitive with these two values.
  HRESULT CustomPrimitive(VARIANT app, VARIANT acc, Arg* result) {
    win32::UniqueBstr name(SysAllocString(L"Palvo"));
    return Call(control.Get(), kCustomPrimitive, {Text(name.Get()), app, acc}, &result->value);
  }
  // A new effect over `access`, and its thread: the one thread the call
  // started.
  ComPtr<IDispatch> NewEffect(IDispatch* access, win32::UniqueHandle* thread) {
    const std::set<DWORD> before = ProcessThreads();
    Arg result;
    EXPECT_EQ(CustomPrimitive(DispatchArg(application.Get()), DispatchArg(access), &result),
              S_OK);
    const std::vector<DWORD> started = NewThreads(before);
    EXPECT_EQ(started.size(), 1u);
    if (started.size() == 1) thread->Reset(OpenThread(SYNCHRONIZE, FALSE, started[0]));
    EXPECT_EQ(V_VT(&result.value), VT_DISPATCH);
    if (V_VT(&result.value) != VT_DISPATCH) return nullptr;
    // The host takes over the one reference the result carries.
    V_VT(&result.value) = VT_EMPTY;
    return ComPtr<IDispatch>::Adopt(V_DISPATCH(&result.value));
  }

  CVelMixerPrimitive* MapEntry(std::int32_t number) {
    auto it = Root().primitives.find(number);
    return it == Root().primitives.end() ? nullptr
                                         : dynamic_cast<CVelMixerPrimitive*>(it->second);
  }

  // A render state as the host passes it: an array of 25 doubles.
  static void RenderState(Arg* state) {
    SAFEARRAY* values = SafeArrayCreateVector(VT_R8, 0, 25);
    for (LONG i = 0; i < 25; ++i) {
      double value = i % 6 == 0 ? 1.0 : 0.0;
      SafeArrayPutElement(values, &i, &value);
    }
    V_VT(&state->value) = VT_ARRAY | VT_R8;
    V_ARRAY(&state->value) = values;
  }

  HostFixture host;
  std::shared_ptr<sim::SimPrimAccess> access = std::make_shared<sim::SimPrimAccess>();
  std::shared_ptr<sim::SimSceneNode> node;
  ComPtr<IDispatch> application;
  ComPtr<IDispatch> primAccess;
  ComPtr<IDispatch> control;
  CountingWarningBox box;
  WarningBox* previousBox = nullptr;
};

TEST_F(ControlEffectTest, TheHostGetsALiveEffectThatItsOneReferenceKeeps) {
  InitializeControl();
  const ULONG applicationBefore = References(application.Get());
  const ULONG accessBefore = References(primAccess.Get());

  win32::UniqueHandle firstThread;
  ComPtr<IDispatch> effect = NewEffect(primAccess.Get(), &firstThread);
  ASSERT_TRUE(effect && firstThread.IsValid());
  EXPECT_EQ(References(effect.Get()), 1u) << "the host's reference is the only one";
  CVelMixerPrimitive* first = MapEntry(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), "Palvo 1");
  EXPECT_EQ(WaitForSingleObject(firstThread.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  struct Name {
    const wchar_t* name;
    DISPID id;
  };
  for (const Name& n : {Name{L"Render", 1}, Name{L"Enable", 2}, Name{L"SetGLRenderState", 3},
                        Name{L"Transform", 4}, Name{L"Activate", 5}, Name{L"Trigger", 6}}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(n.name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(effect->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << n.name;
    EXPECT_EQ(id, n.id) << n.name;
  }

  auto otherAccess = std::make_shared<sim::SimPrimAccess>();
  otherAccess->SetNode(host.scene->AddNode("Other", kInTime + 50));
  otherAccess->SetFrameBuffer(kBuffer);
  ComPtr<IDispatch> exposedOther = ExposeHostObject(otherAccess);
  win32::UniqueHandle secondThread;
  ComPtr<IDispatch> second = NewEffect(exposedOther.Get(), &secondThread);
  ASSERT_TRUE(second && secondThread.IsValid());
  ASSERT_NE(MapEntry(2), nullptr);
  EXPECT_EQ(MapEntry(2)->GetName(), "Palvo 2");

  // The host reads its scene (event 11), which prepares the effects of its
  // active frame buffer; playout found playing arms the effect, and its
  // trigger runs its own transition on both outputs of the board.
  ASSERT_EQ(Call(control.Get(), kBravikEvent, {I4Arg(kSceneRead)}), S_OK);
  EXPECT_EQ(node->Name(), "Palvo 1");
  host.app->SetPlaying(kBuffer, true, false);
  Arg state;
  RenderState(&state);
  ASSERT_EQ(Call(effect.Get(), kEnable, {state.value}), S_OK);
  board.ClearLog();
  Arg status;
  ASSERT_EQ(Call(effect.Get(), kTrigger, {I4Arg(0)}, &status.value), S_OK);
  ASSERT_EQ(V_VT(&status.value), VT_I4);
  EXPECT_EQ(V_I4(&status.value), S_OK);
  for (int output : {1, 2}) {
    SCOPED_TRACE(output);
    const SimOutputView on = board.WhatIsOn(output);
    EXPECT_EQ(on.mode, SimOutputView::Mode::Running);
    EXPECT_EQ(on.transitionSlot, first->GetTransition().GetValue(output));
  }
  EXPECT_EQ(box.shown, 0) << "the node is visible";
  EXPECT_EQ(Root().GetCurrentPrimitive(), first);

  // The host's release destroys the effect: it leaves the map, its thread
  // has ended, and it lets go of the host's objects.
  effect.Reset();
  EXPECT_EQ(MapEntry(1), nullptr);
  EXPECT_NE(MapEntry(2), nullptr);
  EXPECT_EQ(Root().GetCurrentPrimitive(), nullptr);
  EXPECT_EQ(WaitForSingleObject(firstThread.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(secondThread.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(References(primAccess.Get()), accessBefore);
  second.Reset();
  EXPECT_TRUE(Root().primitives.empty());
  EXPECT_EQ(WaitForSingleObject(secondThread.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(References(application.Get()), applicationBefore);
}

TEST_F(ControlEffectTest, ArgumentsThatReferToThemselvesFailEveryMemberAtOnce) {
  InitializeControl();
  win32::UniqueHandle thread;
  ComPtr<IDispatch> effect = NewEffect(primAccess.Get(), &thread);
  ASSERT_TRUE(effect);
  const std::pair<DISPID, unsigned> members[] = {
      {kRender, 3}, {kEnable, 1}, {kSetGLRenderState, 2}, {kTransform, 3}, {kTrigger, 1}};
  for (const auto& [id, count] : members) {
    SCOPED_TRACE(id);
    ExpectEndlessReferencesRefused(effect.Get(), id, count);
  }
}

// Values that are no host objects make no effect: the host receives a null
// object (VT_DISPATCH holding null, Nothing to a script), no thread is
// started and nothing is held.
TEST_F(ControlEffectTest, ValuesThatAreNoHostObjectsMakeNoEffect) {
  const VARIANT app = DispatchArg(application.Get());
  const VARIANT acc = DispatchArg(primAccess.Get());
  struct Case {
    std::string name;
    VARIANT application, primAccess;
  };
  std::vector<Case> cases{{"numbers for both", I4Arg(0), I4Arg(0)}};
  const NotObjects notObjects;
  for (const NotObjects::Value& v : notObjects.Values()) {
    cases.push_back({std::string("application: ") + v.name, v.value, acc});
    cases.push_back({std::string("access object: ") + v.name, app, v.value});
  }
  const ULONG applicationBefore = References(application.Get());
  const ULONG accessBefore = References(primAccess.Get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<DWORD> threadsBefore = ProcessThreads();
    Arg result;
    EXPECT_EQ(CustomPrimitive(c.application, c.primAccess, &result), S_OK);
    EXPECT_EQ(V_VT(&result.value), VT_DISPATCH);
    EXPECT_EQ(V_DISPATCH(&result.value), nullptr);
    EXPECT_TRUE(Root().primitives.empty());
    EXPECT_TRUE(NewThreads(threadsBefore).empty());
    EXPECT_EQ(References(application.Get()), applicationBefore);
    EXPECT_EQ(References(primAccess.Get()), accessBefore);
  }

  // Without the access object the call itself is refused.
  win32::UniqueBstr name(SysAllocString(L"Palvo"));
  EXPECT_EQ(Call(control.Get(), kCustomPrimitive, {Text(name.Get()), app}), DISP_E_BADPARAMCOUNT);
  EXPECT_TRUE(Root().primitives.empty());
}

// The name is not read, whatever it is; the host's objects may come by
// reference as well, and as VARIANTs by reference.
TEST_F(ControlEffectTest, TheNameMayBeAnythingAndTheHostObjectsComeByReference) {
  InitializeControl();
  IDispatch* app = application.Get();
  IDispatch* acc = primAccess.Get();
  VARIANT heldApp = DispatchArg(app);
  VARIANT heldAcc = DispatchArg(acc);
  struct Case {
    const char* name;
    VARIANT objectName, application, primAccess;
  };
  const Case cases[] = {
      {"no name, objects by reference", OfType(VT_EMPTY), ByRef(VT_DISPATCH, &app),
       ByRef(VT_DISPATCH, &acc)},
      {"an array for a name, objects as VARIANTs by reference", OfType(VT_ARRAY | VT_UNKNOWN),
       VariantRefArg(&heldApp), VariantRefArg(&heldAcc)},
      {"an object for a name", DispatchArg(app), DispatchArg(app), DispatchArg(acc)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arg result;
    ASSERT_EQ(Call(control.Get(), kCustomPrimitive, {c.objectName, c.application, c.primAccess},
                   &result.value),
              S_OK);
    ASSERT_EQ(V_VT(&result.value), VT_DISPATCH);
    EXPECT_NE(V_DISPATCH(&result.value), nullptr);
    EXPECT_EQ(Root().primitives.size(), 1u);
    VariantClear(&result.value);
    EXPECT_TRUE(Root().primitives.empty()) << "the effect went with its one reference";
  }
}

// The host may keep an effect after the last main control, and the root with
// it, is gone: the effect goes on answering without a root or a board, and
// still goes with the host's reference.
TEST_F(ControlEffectTest, AnEffectTheHostKeepsOutlivesTheControls) {
  // Counted before anything of the module holds the host: COM's global
  // interface table keeps one set of references per object, however many
  // holders share it, so only "nothing holds it any more" is observable.
  const ULONG applicationBefore = References(application.Get());
  InitializeControl();
  win32::UniqueHandle thread;
  ComPtr<IDispatch> effect = NewEffect(primAccess.Get(), &thread);
  ASSERT_TRUE(effect && thread.IsValid());
  ASSERT_EQ(Call(control.Get(), kBravikEvent, {I4Arg(kSceneRead)}), S_OK);
  host.app->SetPlaying(kBuffer, true, false);

  control.Reset();
  ASSERT_EQ(SharedRoot(), nullptr);
  ASSERT_TRUE(board.ShutdownSeen());
  board.ClearLog();

  Arg state;
  RenderState(&state);
  struct Case {
    const char* name;
    DISPID member;
    std::vector<VARIANT> args;
  };
  const Case cases[] = {
      {"Enable", kEnable, {state.value}},
      {"Render", kRender, {state.value, I4Arg(kInTime), I4Arg(1)}},
      {"SetGLRenderState", kSetGLRenderState, {I4Arg(0), state.value}},
      {"Transform", kTransform, {state.value, I4Arg(1), I4Arg(2)}},
      {"Activate", kActivate, {}},
      {"Trigger", kTrigger, {I4Arg(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arg result;
    EXPECT_EQ(Call(effect.Get(), c.member, c.args, &result.value), S_OK);
  }
  EXPECT_TRUE(board.CommandTexts().empty()) << "no board without the root";

  effect.Reset();
  EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(References(application.Get()), applicationBefore) << "the control's went too";
}

}  // namespace
}  // namespace palvo::test
