// The mixer root: start-up, batches and flushing, shutdown, settings files,
// the panel position, the registry link and play and swap.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/mixer.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;

constexpr const char* kVideoSetup = "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\";
// Differs from kVideoSetup only in the letter after C. A stored Genlock of 0 produces this form in
// the start-up test below.
constexpr const char* kAnalogVideoSetup = "\\MX\\C\\A\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\";
constexpr const char* kHdSetup = "\\MX\\H\\1080\\N\\6\\2\\\\";
// The fields are the state slot, four routes, the keyer and five levels. Slots 1 and 2 hold the
// Begin keyframe of outputs 1 and 2; when End is needed too, it goes to slots 3 and 4.
constexpr const char* kState1 = "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\";
constexpr const char* kState2 = "\\MX\\S\\2\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\";
// After F come the number of steps and the two state slots to blend between. The default
// transition needs one step and names the same slot twice; a Fade of 40 frames sends 41 steps from
// slot 1 to slot 3.
constexpr const char* kBlend1 = "\\MX\\B\\1\\F\\1\\1\\1\\\\";
constexpr const char* kBlend2 = "\\MX\\B\\2\\F\\1\\2\\2\\\\";
// The trailing 0 sets this apart from the shorter form without it, which Play and Swap send first
// to run the transition.
constexpr const char* kPlay1 = "\\MX\\P\\1\\1\\0\\\\";
constexpr const char* kPlay2 = "\\MX\\P\\2\\2\\0\\\\";
// It has 22 characters, which is why the settings file tests expect a length byte of 0x16 and a
// header of 4 + 1 + 22 = 27 bytes.
const std::string kProgId = "Orvane.Quorlet.Palvo.1";

// Puts a zero byte after each character, which is right for ASCII input only. No terminator is
// added, so the result has exactly twice the length of the input, as the link value is expected to
// have.
std::string Utf16Le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Several of these tests construct the mixer themselves instead of calling MakeMixer, which hands
// the mixer over with an empty log and would hide the start-up commands.
class StartUpTest : public MixerTest {};

TEST_F(StartUpTest, DefaultStartSendsSetupThenTransitionThenPlays) {
  // A start with no stored values sends each command once: both setup commands, then state and
  // blend for each output, then the two plays. Nothing may stay marked as modified afterwards.
  mixer = std::make_unique<CVelMixer>(nullptr, &board);
  EXPECT_EQ(Sent(), (Texts{kVideoSetup, kHdSetup, kState1, kBlend1, kState2, kBlend2, kPlay1,
                           kPlay2}));
  EXPECT_FALSE(mixer->IsModified());
  EXPECT_FALSE(mixer->transition.IsModified());
  EXPECT_TRUE(mixer->IsLinkOpen());
  EXPECT_EQ(mixer->GetName(), "Palvo");
  EXPECT_EQ(mixer->transition.GetParent(), mixer.get());
}

// A stored Genlock of 0 differs from the default. The expected log then has the transition ahead
// of the setup, and after it the setup commands and the plays a second time, while states and
// blends go out just once.
TEST_F(StartUpTest, ChangedMachineValueSendsWhileLoadingThenAgain) {
  CreateMachineKey("\"Genlock\"=dword:00000000\r\n");
  mixer = std::make_unique<CVelMixer>(nullptr, &board);
  EXPECT_EQ(Sent(), (Texts{kState1, kBlend1, kState2, kBlend2, kPlay1, kPlay2, kAnalogVideoSetup,
                           kHdSetup, kAnalogVideoSetup, kHdSetup, kPlay1, kPlay2}));
}

// Runs the same start without and with a machine key. User values are written back in both rounds,
// but machine values only where the key already exists: a start must not create the machine file
// itself.
TEST_F(StartUpTest, NoDeviceStillCompletesAndWritesValuesBack) {
  for (bool machineKey : {false, true}) {
    SCOPED_TRACE(machineKey ? "machine key present" : "machine key absent");
    if (machineKey) CreateMachineKey();
    board.SetPresentDevices({});
    mixer = std::make_unique<CVelMixer>(nullptr, &board);
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(mixer->IsLinkOpen());
    EXPECT_EQ(QueryUser("Output1 Label").value_or("?"), "Output 1");
    EXPECT_EQ(QueryUser("Input4 Label").value_or("?"), "CH4");
    EXPECT_EQ(QueryUser("Program Label").value_or("?"), "ON");
    EXPECT_EQ(QueryMachine("HDelay").has_value(), machineKey);
    EXPECT_EQ(QueryMachine("Input1 Shape").has_value(), machineKey);
    EXPECT_EQ(std::filesystem::exists(paths.machine), machineKey);
    // Changes are dropped quietly.
    EXPECT_TRUE(mixer->GetSyncGen()->SetGenlock(kGenlockAnalog));
    // Without a board the setter still succeeds, and the change must not stay pending either, or
    // it would be sent later by surprise.
    EXPECT_FALSE(mixer->IsModified());
    EXPECT_FALSE(mixer->setup.IsModified());
    mixer.reset();
    // Destroying the mixer must not try to send the shutdown command when no link was ever opened.
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(StartUpTest, LabelsFromTheRegistryAreLoaded) {
  RegKey key = UserKey();
  // The size passed below is 6, the six letters without a terminator. Input 1 has no stored label
  // and so shows the default CH1.
  const std::string label = "Camera";
  ASSERT_EQ(registry->SetValue(key, "Input2 Label", RegType::String, label.data(), 6),
            RegStatus::Ok);
  registry->CloseKey(key);
  CVelMixer& m = MakeMixer();
  EXPECT_EQ(m.GetInput(2)->GetLabel(), "Camera");
  EXPECT_EQ(m.GetInput(1)->GetLabel(), "CH1");
}

// Passes every call to the fixture's registry; at the first write, before
// passing it on, lets `interpose` run: another writer, between what a start
// read and what it writes back.
class InterposingRegistry : public Registry {
 public:
  // The parameters share their names with the members, so the initialisers read the parameters.
  // The inner registry is held by reference and must outlive this object.
  InterposingRegistry(Registry& inner, std::function<void()> interpose)
      : inner(inner), interpose(std::move(interpose)) {}
  RegStatus CreateKey(RegKey parent, std::string_view path, std::uint32_t options, RegKey* out,
                      bool* created) override {
    return inner.CreateKey(parent, path, options, out, created);
  }
  RegStatus OpenKey(RegKey parent, std::string_view path, std::uint32_t options,
                    RegKey* out) override {
    return inner.OpenKey(parent, path, options, out);
  }
  RegStatus CloseKey(RegKey key) override { return inner.CloseKey(key); }
  RegStatus QueryValue(RegKey key, std::string_view name, RegType* type, void* data,
                       std::uint32_t* size) override {
    return inner.QueryValue(key, name, type, data, size);
  }
  RegStatus SetValue(RegKey key, std::string_view name, RegType type, const void* data,
                     std::uint32_t size) override {
    // Both ways of writing a value run the hook, so it fires at the first write whichever one the
    // start uses. Reads pass straight through and leave the hook armed.
    Interpose();
    return inner.SetValue(key, name, type, data, size);
  }
  RegStatus SetValueIfUnchanged(RegKey key, std::string_view name,
                                const std::optional<RegValueContent>& expected, RegType type,
                                const void* data, std::uint32_t size, bool* written) override {
    // The hook has to run before the inner call compares against `expected`; run afterwards, the
    // other writer's value would simply land last and the test would prove nothing.
    Interpose();
    return inner.SetValueIfUnchanged(key, name, expected, type, data, size, written);
  }
  void BeginWrites() override { inner.BeginWrites(); }
  RegStatus EndWrites() override { return inner.EndWrites(); }
  bool CurrentUserSid(SecurityId* out) override { return inner.CurrentUserSid(out); }

 private:
  // Runs the hook at most once. The member is cleared before the call, because a moved-from
  // std::function has no specified content and a write made from inside the hook must not start it
  // again.
  void Interpose() {
    if (!interpose) return;
    auto once = std::move(interpose);
    interpose = nullptr;
    once();
  }
  Registry& inner;
  std::function<void()> interpose;
};

TEST_F(StartUpTest, WriteBackKeepsWhatAnotherWriterSavedAfterTheLoad) {
  // Genlock 7 is out of range: the start keeps its default and writes it
  // back, as nobody else touches it. Input1 Label and HDelay were read and
  // are then saved by another writer; Output1 Label was missing and is then
  // saved by another writer.
  CreateMachineKey("\"Genlock\"=dword:00000007\r\n\"HDelay\"=dword:00000301\r\n");
  // 0x301 is 769, a valid delay, so HDelay is read and kept. It counts as a value the start has
  // seen, which the other writer then replaces.
  RegKey key = UserKey();
  const std::string old = "Old";
  ASSERT_EQ(registry->SetValue(key, "Input1 Label", RegType::String, old.data(), 3), RegStatus::Ok);
  registry->CloseKey(key);

  InterposingRegistry interposing(*registry, [&] {
    // A second FileRegistry on the same two files plays the other writer. Its writes do not pass
    // through the interposing object.
    FileRegistry other(paths.user, paths.machine);
    RegKey user = kInvalidRegKey, machine = kInvalidRegKey;
    ASSERT_EQ(other.OpenKey(kHkeyCurrentUser, "Software\\Orvane\\Palvo", 0, &user), RegStatus::Ok);
    ASSERT_EQ(other.OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &machine),
              RegStatus::Ok);
    const std::string label = "NEW";
    // 800 is 0x0320, stored little-endian as 20 03 00 00, the bytes the check further down
    // expects.
    const std::uint32_t delay = 800;
    EXPECT_EQ(other.SetValue(user, "Input1 Label", RegType::String, label.data(), 3), RegStatus::Ok);
    EXPECT_EQ(other.SetValue(user, "Output1 Label", RegType::String, label.data(), 3),
              RegStatus::Ok);
    EXPECT_EQ(other.SetValue(machine, "HDelay", RegType::Dword, &delay, 4), RegStatus::Ok);
    other.CloseKey(user);
    other.CloseKey(machine);
  });
  // The wrapper is a local object, so the previous registry is installed again right after the
  // start. The mixer lives on in the fixture and must not reach the wrapper once the test has
  // returned.
  Registry* previous = InstallRegistry(&interposing);
  MakeMixer();
  InstallRegistry(previous);

  // Checks through a new registry object on the same files, so the result does not depend on
  // anything the fixture's own object may hold.
  FileRegistry fresh(paths.user, paths.machine);
  // Gives the raw bytes of a value cut to their stored size, or "(none)" when the key or the value
  // is not there. Numbers therefore compare as four little-endian bytes.
  auto query = [&](RegKey root, const std::string& name) {
    RegKey k = kInvalidRegKey;
    std::string data(64, '\0');
    std::uint32_t size = 64;
    if (fresh.OpenKey(root, "Software\\Orvane\\Palvo", 0, &k) != RegStatus::Ok ||
        fresh.QueryValue(k, name, nullptr, data.data(), &size) != RegStatus::Ok)
      return std::string("(none)");
    fresh.CloseKey(k);
    data.resize(size);
    return data;
  };
  // All three values saved between the load and the write-back survive: Input1 Label and HDelay no
  // longer match what was read, and Output1 Label is no longer missing.
  EXPECT_EQ(query(kHkeyCurrentUser, "Input1 Label"), "NEW");
  EXPECT_EQ(query(kHkeyCurrentUser, "Output1 Label"), "NEW");
  EXPECT_EQ(query(kHkeyLocalMachine, "HDelay"), std::string("\x20\x03\0\0", 4));
  // What the start changed or found missing, and nobody else wrote, is
  // written as before.
  EXPECT_EQ(query(kHkeyLocalMachine, "Genlock"), std::string("\1\0\0\0", 4));
  EXPECT_EQ(query(kHkeyCurrentUser, "Input2 Label"), "CH2");
  // 0x14 is 20, the default that is written because the machine file had no such value.
  EXPECT_EQ(query(kHkeyLocalMachine, "USB Delay"), std::string("\x14\0\0\0", 4));
}

// ------------------------------------------------------------ batches

class BatchTest : public MixerTest {};

// The handle keeps the root locked for its own lifetime, so the end of the inner block is what
// sends both changes in a single flush.
TEST_F(BatchTest, KeyframeHandleHoldsChangesUntilItEnds) {
  CVelMixer& m = MakeMixer();
  {
    CVelMixerKeyframePtr current(m.GetCurrentKeyframe());
    EXPECT_TRUE(m.IsLocked());
    current->GetOutput(1)->SetLevel(2, 50);
    current->GetOutput(2)->SetKeyer(true, true);
    EXPECT_TRUE(Sent().empty());
  }
  EXPECT_FALSE(m.IsLocked());
  // A level of 50 % is 127.5 of 255 and goes out as 127. Layer 2 takes the second level field,
  // which is levels[1] in the board's slot; the keyer of output 2 turns its field from 0 to 1.
  EXPECT_EQ(Sent(), (Texts{"\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\127\\255\\255\\255\\\\", kBlend1,
                           "\\MX\\S\\2\\1\\2\\3\\4\\1\\255\\255\\255\\255\\255\\\\", kBlend2,
                           kPlay1, kPlay2}));
  EXPECT_EQ(board.StateSlot(1)->levels[1], 127);
}

// Root batches nest by counting. The first UnlockUpdates only lowers the count, and the second one
// flushes whatever was changed at either depth.
TEST_F(BatchTest, OnlyTheOutermostRootBatchSends) {
  CVelMixer& m = MakeMixer();
  m.LockUpdates(true);
  m.LockUpdates(true);
  m.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 10);
  m.UnlockUpdates();
  EXPECT_TRUE(Sent().empty());
  m.transition.FindKeyframe(0)->GetOutput(2)->SetLevel(1, 20);
  m.GetSyncGen()->SetVDelay(3);
  m.UnlockUpdates();
  EXPECT_EQ(CountSent("\\MX\\S\\"), 2u);
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
  EXPECT_EQ(CountSent("\\MX\\C\\"), 1u);
  EXPECT_EQ(CountSent("\\MX\\H\\"), 1u);
  // The total is 2 states, 2 blends, 1 video setup, 1 HD setup and 2 plays. Two changes to the
  // transition still cost one preparation.
  EXPECT_EQ(Sent().size(), 8u);
  board.ClearLog();
  m.UnlockUpdates();  // below zero: nothing happens
  EXPECT_TRUE(Sent().empty());

  // A batch on the transition alone does not hold the root.
  m.transition.LockUpdates(true);
  // The log was cleared before, so the two blends counted next come from this one change. They are
  // there before the transition's own batch ends, since it is the root's count that holds back
  // sending.
  m.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 30);
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
  m.transition.UnlockUpdates();
}

// The shutdown command has 9 characters. With a block size of 4 it leaves as writes of 4, 4 and 1
// bytes, each with a sleep, which shows that the limits still apply while the mixer is being
// destroyed.
TEST_F(BatchTest, ShutdownGoesOutThroughTheLiveTransferLimits) {
  CVelMixer& m = MakeMixer();
  m.GetUSBLimits()->SetLimitEnabled(true);
  m.GetUSBLimits()->SetBlockSize(4);
  m.GetUSBLimits()->SetDelay(2);
  mixer.reset();
  EXPECT_EQ(Sent(), Texts{"\\MX\\C\\S\\\\"});
  EXPECT_TRUE(board.ShutdownSeen());
  std::vector<std::uint32_t> sizes;
  for (const SimRequest& r : board.Requests()) sizes.push_back(r.requested);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{4, 4, 1}));
  EXPECT_EQ(board.Sleeps().size(), 3u);
  // The handle has to be closed by the time the destructor is done; a handle left open would show
  // up here.
  EXPECT_EQ(board.OpenHandleCount(), 0);
}

// ------------------------------------------------------------ settings files

class SettingsFileTest : public MixerTest {
 protected:
  // Saves a Fade of 40 frames whose End has layer 3 of output 2 at 10 %.
  std::string SaveFade40() {
    // Needs a mixer made beforehand. All edits share one batch, and the file is written after it
    // has ended. The 10 % level is stored as 25, because 25.5 of 255 loses its fraction.
    CVelMixer& m = *mixer;
    m.LockUpdates(true);
    m.transition.SetEffect(kEffectFade);
    m.transition.SetDuration(40);
    m.transition.FindKeyframe(1)->GetOutput(2)->SetLevel(3, 10);
    m.UnlockUpdates();
    const std::string path = (dir / "fade.set").string();
    EXPECT_TRUE(m.SaveSettings(path));
    return ReadFileBytes(path);
  }
  // Puts the transition in a state unlike the saved one.
  void MakeDissolve20At5() {
    // Differs from the saved file in effect, duration, level and frame, so a load that misses one
    // of them is noticed. The log is cleared last, so that later counts cover the load alone.
    CVelMixer& m = *mixer;
    m.LockUpdates(true);
    m.transition.SetEffect(kEffectDissolve);
    m.transition.SetDuration(20);
    m.transition.FindKeyframe(1)->GetOutput(2)->SetLevel(3, 100);
    m.UnlockUpdates();
    m.transition.SetPosition(5);
    board.ClearLog();
  }
  // Loads a file unlike SaveFade40's (a Dissolve of 20 frames, output 2 off,
  // "Output Mix on Read" off, keyers and levels changed), then stands at
  // frame 5.
  void LoadOtherState() {
    // The file is built on the first call in a test and only loaded after that, which matters to
    // the loops that call this for each case. It needs a mixer made beforehand.
    CVelMixer& m = *mixer;
    const std::string other = (dir / "other.set").string();
    if (!std::filesystem::exists(other)) {
      MakeDissolve20At5();
      m.LockUpdates(true);
      m.transition.FindKeyframe(0)->GetOutput(1)->SetKeyer(true, false);
      m.transition.FindKeyframe(0)->GetOutput(2)->SetRoute(2, 0, false);
      m.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(0, 40);
      m.transition.SetFlag(kOutput2, false);
      m.transition.SetOutputMixOnRead(false);
      m.UnlockUpdates();
      ASSERT_TRUE(m.SaveSettings(other));
    }
    // A successful load puts the frame back to 0, so the position has to be set after it. Frame 5
    // then lets a test tell an untouched transition from a reloaded one.
    ASSERT_TRUE(m.LoadSettings(other));
    m.transition.SetPosition(5);
    ASSERT_EQ(m.transition.GetPosition(), 5);
    board.ClearLog();
  }
  // What the transition holds, and the frame it stands at.
  std::string State() { return Describe(mixer->transition); }
  // The file the model's own write gives of the transition now.
  std::string Saved() {
    // Uses a file name of its own, so saving the current state does not overwrite fade.set or the
    // case.set under test.
    const std::string path = (dir / "state.set").string();
    EXPECT_TRUE(mixer->SaveSettings(path));
    return ReadFileBytes(path);
  }
};

TEST_F(SettingsFileTest, SavedFileHasHeaderAndRecordAndLoadsBack) {
  MakeMixer();
  const std::string bytes = SaveFade40();
  // The record of 291 bytes is 15 for the transition's fields, 8 for the map's version and count,
  // and 2 x 134 for the keyframes.
  ASSERT_EQ(bytes.size(), 27u + 291u);
  // Four mark bytes are followed by the identifier's length, 0x16 or 22, and then by its
  // characters.
  EXPECT_EQ(bytes.substr(0, 5), std::string("\x01\x00\x0a\x03\x16", 5));
  EXPECT_EQ(bytes.substr(5, 22), kProgId);
  EXPECT_EQ(I32At(bytes, 27), 2);
  EXPECT_EQ(bytes[31], 1);  // output 1 on, mix on read

  MakeDissolve20At5();
  ASSERT_TRUE(mixer->LoadSettings((dir / "fade.set").string()));
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectFade);
  EXPECT_EQ(mixer->transition.GetDuration(), 40);
  EXPECT_EQ(mixer->transition.GetPosition(), 0);
  EXPECT_EQ(mixer->transition.FindKeyframe(1)->GetOutput(2)->GetLayer(3)->GetFade(), 25);
  EXPECT_FALSE(mixer->IsLocked());
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
  // The board gets one step more than the duration: 40 frames make 41 steps, counting frame 0.
  EXPECT_EQ(board.TransitionSlot(2)->steps, 41);
  EXPECT_EQ(board.WhatIsOn(1), (SimOutputView{SimOutputView::Mode::Frame, 1, 0}));
}

// Offsets into the file SaveFade40 writes: the header takes 27 bytes, the
// transition's fields 15, the map's version and count 8, then Begin and End
// of 134 bytes each: version, then two outputs of 65 bytes (version, keyer,
// and per layer k version, route, fade).
constexpr std::size_t kEffectAt = 34;
constexpr std::size_t kDurationAt = 38;
// The 50 is 27 + 15 + 8, the bytes before the first keyframe. Keyframes and layers count from 0,
// outputs from 1. For the End level of layer 3 on output 2 the route is at 50 + 134 + 4 + 65 + 5 +
// 36 + 4 = 298 and the fade at 302.
constexpr std::size_t RouteAt(int keyframe, int output, int layer) {
  return 50 + 134 * keyframe + 4 + 65 * (output - 1) + 5 + 12 * layer + 4;
}
constexpr std::size_t FadeAt(int keyframe, int output, int layer) {
  return RouteAt(keyframe, output, layer) + 4;
}

// Overwrites four bytes in a copy and keeps the length, so the other offsets stay right and the
// caller's good file is untouched.
std::string WithI32(std::string bytes, std::size_t offset, std::int32_t value) {
  return bytes.replace(offset, 4, LeI32(value));
}

// A good file loaded over another state: what the board is told, command by
// command.
TEST_F(SettingsFileTest, AGoodFileShowsTheBoardItsTransition) {
  MakeMixer();
  const std::string good = SaveFade40();
  // Checks the offset arithmetic against a known value: 10 % was saved as 25. Were an offset
  // wrong, the cases that patch bytes would damage something else and still seem to pass.
  ASSERT_EQ(I32At(good, FadeAt(1, 2, 3)), 25);
  MakeDissolve20At5();
  ASSERT_TRUE(mixer->LoadSettings((dir / "fade.set").string()));
  // Three of the four states are equal, since only the End of output 2 was changed. The expected
  // order is Begin, End and blend for output 1, then the same for output 2.
  const std::string begin = "1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\";
  EXPECT_EQ(Sent(), (Texts{"\\MX\\S\\1\\" + begin, "\\MX\\S\\3\\" + begin,
                           "\\MX\\B\\1\\F\\41\\1\\3\\\\", "\\MX\\S\\2\\" + begin,
                           "\\MX\\S\\4\\1\\2\\3\\4\\0\\255\\255\\25\\255\\255\\\\",
                           "\\MX\\B\\2\\F\\41\\2\\4\\\\", kPlay1, kPlay2}));
  EXPECT_EQ(Saved(), good);
  EXPECT_EQ(mixer->transition.GetPosition(), 0);
  EXPECT_FALSE(mixer->transition.IsModified());
}

TEST_F(SettingsFileTest, FilesOfOtherKindsKeepTheValuesAndResendTheTransition) {
  CountingOwner owner;
  MakeMixer(&owner);
  const std::string good = SaveFade40();
  // Everything after the 27 byte header. Joined to a different header, it leaves the identifier as
  // the one thing that can decide the result.
  const std::string record = good.substr(27);
  // Builds a header with the right mark, a one-byte length and the given identifier. This serves
  // identifiers as short as these.
  auto header = [](const std::string& id) {
    return std::string("\x01\x00\x0a\x03", 4) + static_cast<char>(id.size()) + id;
  };
  struct Case {
    const char* label;
    std::string bytes;
    bool result;
    // The mark matched: the frame went back to 0 and the owner was asked for
    // the panel.
    bool markMatched;
  } cases[] = {
      {"wrong mark", std::string("\x01\x00\x0b\x03", 4) + good.substr(4), false, false},
      {"foreign file", "This is not a settings file, just text.", false, false},
      {"other identifier", header("Orvane.Quorlet.Other.1") + record, false, true},
      {"identifier in other case", header("ORVANE.quorlet.PALVO.1") + record, true, true},
  };
  // A wrong mark leaves frame and panel alone, while a right mark with a wrong identifier already
  // resets the frame and asks for the panel. In neither case do stored values change. The
  // identifier is compared without regard to case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakeDissolve20At5();
    const std::string before = Saved();
    // Cleared for each case because the counter would otherwise carry over the calls of the case
    // before.
    owner.openCalls = 0;
    const std::string path = (dir / "case.set").string();
    WriteFileBytes(path, c.bytes);
    EXPECT_EQ(mixer->LoadSettings(path), c.result);
    EXPECT_FALSE(mixer->IsLocked());
    EXPECT_EQ(Saved(), c.result ? good : before);
    EXPECT_EQ(mixer->transition.GetPosition(), c.markMatched ? 0 : 5);
    EXPECT_EQ(owner.openCalls, c.markMatched ? 1 : 0);
    // The current transition goes to the board again either way.
    EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
    EXPECT_FALSE(mixer->transition.IsModified());
  }
}

// A file that cannot be read whole, read over another loaded state, is
// refused and changes nothing: no value, no frame, no panel, no byte to the
// board, no mark.
TEST_F(SettingsFileTest, EveryCutOfAGoodFileIsRefusedAndChangesNothing) {
  CountingOwner owner;
  CountingPanel panel;
  MakeMixer(&owner);
  const std::string good = SaveFade40();
  ASSERT_EQ(good.size(), 318u);
  LoadOtherState();
  // Building the other state loads a file, which asks the owner for a panel. The counter is
  // cleared after that, and the panel is attached only now, so both counts cover the cut files
  // alone.
  owner.openCalls = 0;
  mixer->SetPanel(&panel);
  const std::string before = State();
  const std::string path = (dir / "case.set").string();
  // Covers each length from 0 to 317, so the cut falls in the mark, in the identifier and inside
  // each field of the record.
  for (std::size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    WriteFileBytes(path, good.substr(0, length));
    EXPECT_FALSE(mixer->LoadSettings(path));
    // Stops the test at once: a batch left open would hold back all later sending, and the checks
    // for an empty log would pass for the wrong reason.
    ASSERT_FALSE(mixer->IsLocked());
    EXPECT_FALSE(mixer->IsModified());
    EXPECT_FALSE(mixer->transition.IsModified());
    // Looks at the raw bytes rather than at whole commands, so part of a command would be noticed
    // as well.
    EXPECT_TRUE(board.ReceivedBytes().empty());
    EXPECT_EQ(State(), before);
  }
  EXPECT_EQ(owner.openCalls, 0);
  EXPECT_EQ(panel.refreshCalls, 0);
  // The panel is local to this test while the mixer belongs to the fixture and outlives it, so the
  // pointer is taken back before the panel goes away.
  mixer->SetPanel(nullptr);
}

// A value outside the range its setter takes makes the file refused like a
// cut one; the edges of each range read as they are.
TEST_F(SettingsFileTest, OutOfRangeValuesAreRefusedAndRangeEdgesRead) {
  MakeMixer();
  const std::string good = SaveFade40();
  // Keeps the mark and the record, and puts seven bytes where the length and the identifier were.
  // The loader has to refuse such a length rather than try to read or reserve that much.
  const std::string hugeIdentifier =
      good.substr(0, 4) + std::string("\xff\xff\xff\xff\xff\xff\x7f", 7) + good.substr(27);
  struct Case {
    const char* label;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"effect -1", WithI32(good, kEffectAt, -1), false},
      {"effect 6", WithI32(good, kEffectAt, 6), false},
      {"effect 5", WithI32(good, kEffectAt, 5), true},
      {"duration 0", WithI32(good, kDurationAt, 0), false},
      {"duration 301", WithI32(good, kDurationAt, 301), false},
      {"duration -5", WithI32(good, kDurationAt, -5), false},
      {"duration 1", WithI32(good, kDurationAt, 1), true},
      {"duration 300", WithI32(good, kDurationAt, 300), true},
      {"Begin level -5", WithI32(good, FadeAt(0, 1, 2), -5), false},
      {"End level 1000", WithI32(good, FadeAt(1, 2, 4), 1000), false},
      {"output level 256", WithI32(good, FadeAt(1, 1, 0), 256), false},
      {"level 0", WithI32(good, FadeAt(1, 1, 0), 0), true},
      {"input -1", WithI32(good, RouteAt(0, 2, 1), -1), false},
      {"input 5", WithI32(good, RouteAt(1, 1, 4), 5), false},
      {"output route 1000", WithI32(good, RouteAt(0, 1, 0), 1000), false},
      {"input 0", WithI32(good, RouteAt(0, 2, 1), 0), true},
      {"output route 4", WithI32(good, RouteAt(1, 2, 0), 4), true},
      {"identifier longer than any", hugeIdentifier, false},
  };
  // Together the cases pin the accepted ranges: effect up to 5, duration 1 to 300, level 0 to 255
  // and route 0 to 4. Layer 0 is the output's own level and route, and it has the same limits as
  // the inputs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case from the same state, since an accepted file has replaced the values and
    // filled the log.
    LoadOtherState();
    const std::string before = State();
    const std::string path = (dir / "case.set").string();
    WriteFileBytes(path, c.bytes);
    EXPECT_EQ(mixer->LoadSettings(path), c.accepted);
    EXPECT_FALSE(mixer->IsLocked());
    EXPECT_FALSE(mixer->transition.IsModified());
    if (c.accepted) {
      // The values are taken as stored, and the model writes them back.
      EXPECT_EQ(Saved(), c.bytes);
      // An accepted file moves the transition from frame 5 to 0; a refused one is covered by
      // State, which includes the frame.
      EXPECT_EQ(mixer->transition.GetPosition(), 0);
    } else {
      EXPECT_EQ(State(), before);
      EXPECT_TRUE(board.ReceivedBytes().empty());
    }
  }
}

// Random damage inside a good record: the file reads, or it changes nothing;
// the sanitizer build watches every read.
TEST_F(SettingsFileTest, DamagedRecordsReadOrChangeNothing) {
  MakeMixer();
  const std::string good = SaveFade40();
  const std::string path = (dir / "case.set").string();
  LoadOtherState();
  // The seed is fixed and the sequence of std::mt19937 is set by the C++ standard, so a failing
  // round can be repeated by its number.
  std::mt19937 random(20261218);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = good;
    // Overwrites one to four bytes, all at offset 27 or later. The header stays whole, so the
    // damage reaches the code that reads the record instead of being turned away at the mark.
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
      bytes[27 + random() % (bytes.size() - 27)] = static_cast<char>(random());
    WriteFileBytes(path, bytes);
    const std::string before = State();
    // Either result is allowed, as damage may give another valid value. What counts is that an
    // accepted file leaves each value in the range its setter takes.
    if (mixer->LoadSettings(path)) {
      EXPECT_GE(mixer->transition.GetDuration(), 1);
      EXPECT_LE(mixer->transition.GetDuration(), 300);
      EXPECT_GE(mixer->transition.GetEffect(), kEffectCut);
      EXPECT_LE(mixer->transition.GetEffect(), kEffectSwapDissolve);
      // Walks the map itself instead of asking for keyframes 0 and 1, so whatever the damaged file
      // produced is checked.
      for (const auto& [key, keyframe] : mixer->transition.keyframes) {
        for (int o = 1; o <= 2; ++o) {
          for (int j = 0; j < 5; ++j) {
            const CVelMixerLayer* layer = keyframe->GetOutput(o)->GetLayer(j);
            EXPECT_TRUE(layer->GetRoute() >= 0 && layer->GetRoute() <= 4) << key << o << j;
            EXPECT_TRUE(layer->GetFade() >= 0 && layer->GetFade() <= 255) << key << o << j;
          }
        }
      }
      // Needed only after an accepted file, which changed the values and sent commands. A refused
      // one must have left state and log as they were, and the next round relies on that.
      LoadOtherState();
    } else {
      EXPECT_EQ(State(), before);
      EXPECT_TRUE(board.ReceivedBytes().empty());
    }
    ASSERT_FALSE(mixer->IsLocked());
  }
}

// An empty path and a missing file fail before anything reaches the board, unlike a readable file
// with a wrong mark, which makes the transition go out again. Saving does not create missing
// directories.
TEST_F(SettingsFileTest, UnreadablePathsFailWithTheBatchClosed) {
  CountingPanel panel;
  MakeMixer();
  mixer->SetPanel(&panel);
  EXPECT_FALSE(mixer->LoadSettings(""));
  EXPECT_FALSE(mixer->LoadSettings((dir / "missing.set").string()));
  EXPECT_FALSE(mixer->IsLocked());
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(panel.refreshCalls, 0);
  EXPECT_FALSE(mixer->SaveSettings(""));
  EXPECT_FALSE(mixer->SaveSettings((dir / "no" / "such" / "dir.set").string()));

  // With a panel open, a good file refreshes it instead of opening one.
  ASSERT_TRUE(mixer->SaveSettings((dir / "ok.set").string()));
  EXPECT_TRUE(mixer->LoadSettings((dir / "ok.set").string()));
  EXPECT_EQ(panel.refreshCalls, 1);
  mixer->SetPanel(nullptr);
}

// ------------------------------------------------------------ panel position

class FramePosTest : public MixerTest {};

TEST_F(FramePosTest, BothValuesAreNeeded) {
  CVelMixer& m = MakeMixer();
  // The -1 values are markers that show which coordinates ReadFramePos has written.
  FramePoint point{-1, -1};
  EXPECT_FALSE(m.ReadFramePos(&point));
  EXPECT_EQ(point.x, -1);
  EXPECT_EQ(point.y, -1);

  SetUserDword("FrameLeft", 120);
  EXPECT_FALSE(m.ReadFramePos(&point));
  // With just one value stored the call fails, yet it has already filled in that coordinate. A
  // caller must go by the result and not by the point.
  EXPECT_EQ(point.x, 120);
  EXPECT_EQ(point.y, -1);

  // Covers a negative coordinate: -30 is stored in an unsigned 32-bit value and has to come back
  // with its sign.
  ASSERT_TRUE(m.WriteFramePos(FramePoint{-30, 640}));
  EXPECT_EQ(QueryUser("FrameTop").value_or("?"), LeI32(640));
  FramePoint back;
  EXPECT_TRUE(m.ReadFramePos(&back));
  EXPECT_EQ(back.x, -30);
  EXPECT_EQ(back.y, 640);
}

// ------------------------------------------------------------ registry link

class RegistryLinkTest : public MixerTest {
 protected:
  // The user's own key under the identity the registry reports for this
  // process (S-1-22-1-<uid> on POSIX, the account's identifier on Windows).
  std::string UserTarget() {
    // Builds the expected target from the identity the registry reports, so the test holds for
    // whichever account runs it. The path is absolute in the registry's own form, not relative to
    // the current user's root.
    SecurityId sid;
    EXPECT_TRUE(registry->CurrentUserSid(&sid));
    const std::string text = FormatSecurityId(sid);
    EXPECT_FALSE(text.empty());
    return "\\Registry\\USER\\" + text + "\\Software\\Orvane\\Palvo";
  }
  // Opens the link key itself through kRegOptionOpenLink; without that option the path would lead
  // on to the target key. The type is handed back so a test can tell a link from a plain string.
  std::optional<std::string> LinkValue(RegType* type) {
    RegKey key = kInvalidRegKey;
    if (registry->OpenKey(kHkeyCurrentUser, "Software\\Orvane\\Bravik\\Palvo", kRegOptionOpenLink,
                          &key) != RegStatus::Ok)
      return std::nullopt;
    std::string data(1024, '\0');
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    // The status is kept so the key can be closed on both outcomes before the function returns.
    RegStatus status = registry->QueryValue(key, "SymbolicLinkValue", type, data.data(), &size);
    registry->CloseKey(key);
    if (status != RegStatus::Ok) return std::nullopt;
    data.resize(size);
    return data;
  }
};

TEST_F(RegistryLinkTest, LinkPointsAtTheUsersKeyAndIsRewrittenInPlace) {
  CVelMixer& m = MakeMixer();
  ASSERT_TRUE(m.RegisterLinkKey());
  RegType type = RegType::None;
  EXPECT_EQ(LinkValue(&type).value_or("?"), Utf16Le(UserTarget()));
  EXPECT_EQ(type, RegType::Link);

  // The link resolves to the mixer's own key.
  SetUserDword("Probe", 77);
  EXPECT_EQ(Query(kHkeyCurrentUser, "Software\\Orvane\\Bravik\\Palvo", "Probe").value_or("?"),
            LeI32(77));

  // A second registration reuses the link key and puts the target back.
  {
    RegKey key = kInvalidRegKey;
    ASSERT_EQ(registry->OpenKey(kHkeyCurrentUser, "Software\\Orvane\\Bravik\\Palvo",
                                kRegOptionOpenLink, &key),
              RegStatus::Ok);
    // Points the link at another place, so the second registration has to rewrite the target and
    // cannot pass by finding the key already there.
    const std::string elsewhere = Utf16Le("\\Registry\\USER\\S-1-22-1-0\\Elsewhere");
    ASSERT_EQ(registry->SetValue(key, "SymbolicLinkValue", RegType::Link, elsewhere.data(),
                                 static_cast<std::uint32_t>(elsewhere.size())),
              RegStatus::Ok);
    registry->CloseKey(key);
  }
  ASSERT_TRUE(m.RegisterLinkKey());
  EXPECT_EQ(LinkValue(&type).value_or("?"), Utf16Le(UserTarget()));
  EXPECT_EQ(Query(kHkeyCurrentUser, "Software\\Orvane\\Bravik\\Palvo", "Probe").value_or("?"),
            LeI32(77));
  // The link is volatile: it never reaches the user's file.
  EXPECT_EQ(UserFileText().find("Bravik\\Palvo"), std::string::npos);
}

// One Persist call in register mode has three effects checked here: one RegisterObject call, the
// property names and the link key. Its result stays true even when the host refuses the object.
TEST_F(RegistryLinkTest, RegisterModeRegistersLinkObjectAndTransition) {
  CVelMixer& m = MakeMixer();
  ApplicationFixture host;
  EXPECT_TRUE(m.Persist(kPersistRegister, &host.wrapper));
  const auto calls = host.app->CallsTo("RegisterObject");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args.at(0), Variant("Palvo"));
  const auto names = host.app->RegisteredPropertyNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "Mix.Version");
  // Comes to 78 names in all. Adding or removing a registered property changes this count.
  EXPECT_EQ(names.size(), 8u + 2u * 35u);
  RegType type = RegType::None;
  EXPECT_TRUE(LinkValue(&type));
  // A failing host call is not reported.
  host.app->RaiseError("RegisterObject");
  EXPECT_TRUE(m.Persist(kPersistRegister, &host.wrapper));
  // Every other mode goes to the setup, which has no archive form.
  EXPECT_FALSE(m.Persist(kPersistArchiveWrite, &host.wrapper));
}

// The six authority bytes are read as one big-endian number. It is written in decimal while the
// upper two bytes are zero, so 01 02 03 04 gives 16909060, and otherwise as 0x with twelve hex
// digits, leading zeros included.
TEST(TextualSid, FormatsLikeWindows) {
  struct Case {
    std::uint8_t authority[6];
    std::vector<std::uint32_t> subs;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0, 0, 22}, {1, 1000}, "S-1-22-1-1000"},
      {{0, 0, 0, 0, 0, 5}, {21, 3623811015u, 3361044348u, 30300820u, 1013}, "S-1-5-21-3623811015-3361044348-30300820-1013"},
      {{0, 0, 0, 0, 0, 1}, {0}, "S-1-1-0"},
      {{0, 0, 1, 2, 3, 4}, {}, "S-1-16909060"},
      {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}, {7}, "S-1-0x123456789abc-7"},
      {{0, 1, 0, 0, 0, 0}, {4294967295u}, "S-1-0x000100000000-4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SecurityId sid;
    std::memcpy(sid.authority, c.authority, 6);
    sid.subAuthorities = c.subs;
    sid.valid = true;
    std::string text;
    ASSERT_TRUE(GetTextualSid(sid, &text));
    EXPECT_EQ(text, c.text);
  }
  // A SecurityId is not valid until it is marked so, and this one is refused as it stands.
  SecurityId invalid;
  // One marked text is shared by the three refusals and checked at the end, so it shows that a
  // failed call does not touch its output.
  std::string text = "unchanged";
  EXPECT_FALSE(GetTextualSid(invalid, &text));
  SecurityId wrongRevision;
  wrongRevision.valid = true;
  wrongRevision.revision = 2;
  EXPECT_FALSE(GetTextualSid(wrongRevision, &text));
  SecurityId tooMany;
  tooMany.valid = true;
  // Sixteen sub-authorities are one more than a Windows security identifier can hold.
  tooMany.subAuthorities.assign(16, 1);
  EXPECT_FALSE(GetTextualSid(tooMany, &text));
  EXPECT_EQ(text, "unchanged");
}

// ------------------------------------------------------------ play and swap

class PlaySwapTest : public MixerTest {};

TEST_F(PlaySwapTest, PlayRunsShowsTheEndAndRefreshesThePanel) {
  CountingPanel panel;
  CVelMixer& m = MakeMixer();
  m.SetPanel(&panel);
  ASSERT_TRUE(m.Play());
  // The run commands for both outputs come first, followed by the commands that show a frame. The
  // panel is refreshed once for the whole play.
  EXPECT_EQ(Sent(), (Texts{"\\MX\\P\\1\\1\\\\", "\\MX\\P\\2\\2\\\\", kPlay1, kPlay2}));
  EXPECT_EQ(panel.refreshCalls, 1);

  // With the board gone Play reports failure and leaves the panel alone, so the count stays at 1.
  board.SetPresentDevices({});
  EXPECT_FALSE(m.Play());
  EXPECT_EQ(panel.refreshCalls, 1);
  m.SetPanel(nullptr);
}

TEST_F(PlaySwapTest, SwapExchangesOutputsInEveryKeyframeAndReturnsToFrameZero) {
  CountingPanel panel;
  CVelMixer& m = MakeMixer();
  m.SetPanel(&panel);
  // Gives output 1 a level in Begin and output 2 a keyer in End, so the exchange can be followed
  // in both directions and in both keyframes.
  m.LockUpdates(true);
  m.transition.SetEffect(kEffectFade);
  m.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 50);
  m.transition.FindKeyframe(1)->GetOutput(2)->SetKeyer(true, true);
  m.UnlockUpdates();
  m.transition.SetPosition(10);
  board.ClearLog();

  ASSERT_TRUE(m.Swap());
  const Texts sent = Sent();
  // Stops here if fewer than two commands were sent, because the next lines index into the list.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "\\MX\\P\\1\\1\\\\");
  EXPECT_EQ(sent[1], "\\MX\\P\\2\\2\\\\");
  EXPECT_EQ(m.transition.GetPosition(), 0);
  CVelMixerKeyframe* begin = m.transition.FindKeyframe(0);
  CVelMixerKeyframe* end = m.transition.FindKeyframe(1);
  // The 50 % of output 1, stored as 127, must now be on output 2, and output 1 must have the full
  // 255 that output 2 had.
  EXPECT_EQ(begin->GetOutput(1)->GetLayer(1)->GetFade(), 255);
  EXPECT_EQ(begin->GetOutput(2)->GetLayer(1)->GetFade(), 127);
  EXPECT_TRUE(end->GetOutput(1)->IsKeyerOn());
  EXPECT_FALSE(end->GetOutput(2)->IsKeyerOn());
  // The exchanged content reaches the board in one new preparation.
  EXPECT_EQ(CountSent("\\MX\\B\\"), 2u);
  // Slot 2 is Begin of output 2 and slot 3 is End of output 1, so the board holds the exchanged
  // values and not just the model.
  EXPECT_EQ(board.StateSlot(2)->levels[0], 127);
  EXPECT_EQ(board.StateSlot(3)->keyer, 1);
  EXPECT_EQ(panel.refreshCalls, 1);
  m.SetPanel(nullptr);
}

}  // namespace
}  // namespace palvo::test

// ------------------------------------------------------------ observers

namespace palvo::test {
namespace {

// Counts the root's calls and reads the level the panel would show at each.
class CountingObserver : public MixerObserver {
 public:
  // Keeps a reference to the mixer, so the observer has to be removed before either of the two
  // goes away.
  explicit CountingObserver(CVelMixer& m) : mixer(m) {}
  void MixerChanged() override {
    ++calls;
    // Reads the tree from inside the notification. This shows whether the change is already
    // complete when observers are told, and not just that they are told.
    levelSeen = mixer.transition.FindKeyframe(0)->GetOutput(1)->GetLevel(1);
  }
  CVelMixer& mixer;
  int calls = 0;
  float levelSeen = -1;
};

class ObserverTest : public MixerTest {};

TEST_F(ObserverTest, EachChangeTheMixerShowsIsToldOnceAfterItsBatch) {
  CVelMixer& m = MakeMixer();
  CountingObserver observer(m);
  m.AddObserver(&observer);
  m.AddObserver(&observer);  // once is enough
  // The test thread holds the mixer's lock for the rest of the test. The lock is recursive, so
  // calls made below may take it again on this thread.
  std::lock_guard<MixerLock> guard(m.GetLock());
  const std::string file = (paths.user.parent_path() / "o.set").string();
  // Saved before any change, so loading it near the end of the list brings back different values.
  ASSERT_TRUE(m.SaveSettings(file));
  struct Case {
    const char* change;
    std::function<void()> run;
    int calls;
  };
  const Case cases[] = {
      {"nested batches: once, at the outermost end",
       [&] {
         m.LockUpdates(true);
         m.LockUpdates(true);
         m.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 10);
         m.UnlockUpdates();
         m.GetSyncGen()->SetVDelay(3);
         m.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 20);
         // Checked inside the batch, after the inner one has ended: neither the changes nor the
         // inner end may tell observers yet.
         EXPECT_EQ(observer.calls, 0);
         m.UnlockUpdates();
       },
       1},
      {"a keyframe handle", [&] { CVelMixerKeyframePtr(m.GetCurrentKeyframe())->GetOutput(2)->SetKeyer(true, true); }, 1},
      {"a flush the board did not take",
       [&] {
         // The flush fails while no device is present, but the model has changed and observers are
         // still told. Device 0 is put back for the cases that follow.
         board.SetPresentDevices({});
         m.GetSyncGen()->SetVDelay(4);
         board.SetPresentDevices({0});
       },
       1},
      {"an input label", [&] { m.GetInput(2)->SetLabel("Two"); }, 1},
      {"the same label", [&] { m.GetInput(2)->SetLabel("Two"); }, 0},
      {"an output label", [&] { m.setup.SetOutputLabel(1, "Wall"); }, 1},
      {"a flag of the transition", [&] { m.transition.SetFlag(kOutput2, false); }, 1},
      {"the same flag", [&] { m.transition.SetFlag(kOutput2, false); }, 0},
      {"mix on read", [&] { m.transition.SetOutputMixOnRead(false); }, 1},
      {"the panel's refresh", [&] { m.RefreshPanel(false); }, 1},
      {"a frame shown",
       [&] {
         // A Fade gives the transition frames to move through. The counter is cleared after the
         // batch, so the one expected call comes from SetPosition.
         m.LockUpdates(true);
         m.transition.SetEffect(kEffectFade);
         m.UnlockUpdates();
         observer.calls = 0;
         m.transition.SetPosition(12);
       },
       1},
      {"a play", [&] { m.Play(); }, 1},
      {"a play the board did not take",
       [&] {
         board.SetPresentDevices({});
         // Closing the link tells observers too, so the counter is cleared after it and just the
         // failed play is counted.
         m.link.CloseLink();
         observer.calls = 0;
         m.Play();
         board.SetPresentDevices({0});
       },
       1},
      {"a swap", [&] { m.Swap(); }, 1},
      {"a settings file loaded", [&] { m.LoadSettings(file); }, 1},
      {"a settings file that is not there", [&] { m.LoadSettings(file + ".none"); }, 0},
  };
  // The cases share one mixer and their order matters: "the same label" and "the same flag" expect
  // no call because the case before has already set that value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    observer.calls = 0;
    c.run();
    EXPECT_EQ(observer.calls, c.calls);
  }
  // The observer read the tree as the change left it.
  observer.calls = 0;
  m.LockUpdates(true);
  m.transition.SetPosition(0);
  m.transition.FindKeyframe(0)->GetOutput(1)->SetLevel(1, 70);
  m.UnlockUpdates();
  EXPECT_EQ(observer.calls, 1);
  // A level is kept as a whole number of 255 steps, so 70 % becomes 178, or about 69.8 %. The
  // tolerance of 0.5 covers that rounding.
  EXPECT_NEAR(observer.levelSeen, 70.0f, 0.5f);

  m.RemoveObserver(&observer);
  m.RefreshPanel(false);
  m.GetInput(3)->SetLabel("Three");
  // The count is still 1 from the batch above, so neither the refresh nor the new label reached
  // the removed observer.
  EXPECT_EQ(observer.calls, 1);
}

// The link's state, as the setup dialog names it, and each change of it
// told to the root's observers once the link's lock is let go.
TEST_F(ObserverTest, TheLinkTellsEachChangeOfItsState) {
  CVelMixer& m = MakeMixer();
  CountingObserver observer(m);
  m.AddObserver(&observer);
  CVelMixerUSB& link = m.link;
  // Two faults that differ in their target: `fail` breaks a write, and its copy `failRead` breaks
  // a read.
  SimFault fail;
  fail.kind = SimFault::Kind::Fail;
  fail.target = SimFault::Target::Write;
  SimFault failRead = fail;
  failRead.target = SimFault::Target::Read;
  struct Case {
    const char* step;
    std::function<void()> run;
    LinkState state;
    int calls;
  };
  const Case cases[] = {
      {"started on the board", [] {}, LinkState::Connected, 0},
      {"a write the board takes", [&] { link.SendPing(); }, LinkState::Connected, 0},
      {"a read that fails", [&] {
         // A failed read leaves the state at Connected; in this list it is writes that move the
         // link to the error state.
         board.InjectFault(failRead);
         std::uint8_t byte = 0;
         link.Read(&byte, 1);
       }, LinkState::Connected, 0},
      {"a write that fails", [&] {
         board.InjectFault(fail);
         link.SendPing();
       }, LinkState::CommunicationsError, 1},
      {"writes with the board gone", [&] {
         // The link is already in the error state, so further failures change nothing and
         // observers hear nothing more.
         board.SetPresentDevices({});
         link.SendPing();
         link.Open(-1);
       }, LinkState::CommunicationsError, 0},
      {"the board back", [&] {
         // No Open is needed once the board is back: the ping opens the link again by itself, and
         // the state changes once.
         board.SetPresentDevices({0});
         link.SendPing();
       }, LinkState::Connected, 1},
      {"closed on purpose", [&] { link.CloseLink(); }, LinkState::NotConnected, 1},
      {"opened", [&] { link.Open(-1); }, LinkState::Connected, 1},
      {"a write of nothing", [&] { link.Write("", 0); }, LinkState::CommunicationsError, 1},
  };
  // The steps run in order on one link, each starting from the state the last one left. The
  // expected count is 1 where the state differs from the step before and 0 where it stays the
  // same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    observer.calls = 0;
    c.run();
    EXPECT_EQ(link.GetState(), c.state);
    // IsOpen and the state must agree: the link counts as open in the Connected state and in
    // neither of the others.
    EXPECT_EQ(link.IsOpen(-1), c.state == LinkState::Connected);
    EXPECT_EQ(observer.calls, c.calls);
  }

  // A failure inside an exchange is told when the exchange ends.
  link.Open(-1);
  observer.calls = 0;
  {
    // The state itself changes at once, but the notice waits until this object is destroyed at the
    // end of the block, so an observer is not called in the middle of an exchange.
    auto exchange = link.LockExchange();
    board.InjectFault(fail);
    link.SendPing();
    EXPECT_EQ(link.GetState(), LinkState::CommunicationsError);
    EXPECT_EQ(observer.calls, 0);
  }
  EXPECT_EQ(observer.calls, 1);
  // Done before MakeMixer puts a new root into the fixture. From then on `m` and `link` refer to
  // the earlier one and must not be used.
  m.RemoveObserver(&observer);

  // A root that never found a board is not connected.
  board.SetPresentDevices({});
  CVelMixer& alone = MakeMixer();
  EXPECT_EQ(alone.link.GetState(), LinkState::NotConnected);
  // A failed ping on a link that never opened stays NotConnected. CommunicationsError is for a
  // link that had been connected and then failed.
  alone.link.SendPing();
  EXPECT_EQ(alone.link.GetState(), LinkState::NotConnected);
}

}  // namespace
}  // namespace palvo::test
