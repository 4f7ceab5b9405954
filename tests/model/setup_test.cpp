// The setup group: defaults, where each value lives in the registry under the
// two hives, values the registry cannot give, and what a change sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/setup.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {
namespace {

using Texts = std::vector<std::string>;

// The last number is the HD sharpness, 2 by default.
constexpr const char* kDefaultHdSetup = "\\MX\\H\\1080\\N\\6\\2\\\\";

// Every HKEY_LOCAL_MACHINE value, as the export format writes them.
std::string MachineValues(const std::string& genlock = "00000001",
                          const std::string& hdStandard = "00000001",
                          const std::string& hdSharpness = "00000002") {
  // The arguments are the eight hex digits of a dword, put into the text as they are. 00000301 is
  // 769 and 00000014 is 20, so without arguments this text gives the same values as the defaults.
  return "\"HDelay\"=dword:00000301\r\n\"VDelay\"=dword:00000002\r\n"
         "\"Genlock\"=dword:" + genlock + "\r\n\"Video Standard\"=dword:00000000\r\n"
         "\"Output1 AncillaryData\"=dword:00000000\r\n\"Output2 AncillaryData\"=dword:00000000\r\n"
         "\"HD Standard\"=dword:" + hdStandard + "\r\n\"HD Sharpness\"=dword:" + hdSharpness +
         "\r\n\"USB Limit\"=dword:00000000\r\n\"USB Block Size\"=dword:00000014\r\n"
         "\"USB Delay\"=dword:00000014\r\n"
         "\"Input1 Shape\"=dword:00000000\r\n\"Input2 Shape\"=dword:00000000\r\n"
         "\"Input3 Shape\"=dword:00000000\r\n\"Input4 Shape\"=dword:00000000\r\n";
}

// A setup below a root named like the mixer's, so that it uses the mixer's key.
class SetupRegistryTest : public RegistryTest {
 protected:
  // The registry path follows from the name of the root, so the root needs its name and the setup
  // its parent before the first Persist call.
  SetupRegistryTest() {
    root.SetName("Palvo");
    setup.SetParent(&root);
  }
  // The root is declared before the setup and so is destroyed after it, which keeps the setup's
  // parent pointer valid for the setup's whole life.
  CVelMixerBase root;
  CVelMixerSetup setup;
};

TEST_F(SetupRegistryTest, DefaultsWithNoRegistryValues) {
  // With nothing to read the load reports failure, but it must leave each default below in place,
  // and no mark either.
  EXPECT_FALSE(setup.Persist(kPersistLoad, nullptr));
  CVelMixerSyncGen* sync = setup.GetSyncGen();
  EXPECT_EQ(sync->GetHDelay(), 769);
  EXPECT_EQ(sync->GetVDelay(), 2);
  EXPECT_EQ(sync->GetGenlock(), kGenlockDigital);
  EXPECT_EQ(sync->GetVideoStandard(), kStandardNtsc);
  EXPECT_FALSE(sync->GetAncillaryData(1));
  EXPECT_FALSE(sync->GetAncillaryData(2));
  // There are two outputs. Asking for a third gives false here and a null label further down, so a
  // caller cannot tell a bad number from ancillary data that is off.
  EXPECT_FALSE(sync->GetAncillaryData(3));
  EXPECT_EQ(sync->GetHDStandard(), 1);
  EXPECT_EQ(sync->GetHDSharpness(), 2);
  EXPECT_FALSE(setup.GetUSBLimits()->IsLimitEnabled());
  EXPECT_EQ(setup.GetUSBLimits()->GetBlockSize(), 20);
  EXPECT_EQ(setup.GetUSBLimits()->GetDelay(), 20);
  EXPECT_STREQ(setup.GetOutputLabel(1), "Output 1");
  EXPECT_STREQ(setup.GetOutputLabel(2), "Output 2");
  EXPECT_EQ(setup.GetOutputLabel(3), nullptr);
  EXPECT_FALSE(setup.SetOutputLabel(0, "x"));
  const char* labels[] = {"CH1", "CH2", "CH3", "CH4", "ON"};
  const char* names[] = {"Input1", "Input2", "Input3", "Input4", "Program"};
  // The fifth input is the one named Program. The inputs count from 1 and the two arrays from 0,
  // hence n - 1.
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(setup.GetInput(n)->GetLabel(), labels[n - 1]);
    EXPECT_EQ(setup.GetInput(n)->GetName(), names[n - 1]);
    EXPECT_EQ(setup.GetInput(n)->GetParent(), &setup);
  }
  EXPECT_EQ(setup.GetInput(0), nullptr);
  EXPECT_EQ(setup.GetInput(6), nullptr);
  EXPECT_FALSE(setup.IsModified());
}

TEST_F(SetupRegistryTest, SaveWithoutMachineKeyStillWritesTheUserValues) {
  setup.SetOutputLabel(1, "Program out");
  setup.GetInput(2)->SetLabel("Camera 2");
  setup.GetInput(2)->SetColor(0, 0x123456);
  setup.GetSyncGen()->SetHDelay(800);
  // The result is false because the machine values have no key to go to. The user values are
  // written all the same, so false does not mean that nothing was saved.
  EXPECT_FALSE(setup.Persist(kPersistSave, nullptr));
  EXPECT_FALSE(std::filesystem::exists(paths.machine));
  EXPECT_EQ(QueryUser("Output1 Label").value_or("?"), "Program out");
  EXPECT_EQ(QueryUser("Output2 Label").value_or("?"), "Output 2");
  EXPECT_EQ(QueryUser("Input2 Label").value_or("?"), "Camera 2");
  // Colour 0 is stored as BgColor in four bytes, low byte first: 0x123456 becomes 56 34 12 00.
  EXPECT_EQ(QueryUser("Input2 BgColor").value_or("?"), LeI32(0x123456));
  EXPECT_EQ(QueryUser("Program Label").value_or("?"), "ON");
  EXPECT_TRUE(QueryUser("Program FgColor"));
  // Machine values never land in the user's key.
  EXPECT_FALSE(QueryUser("HDelay"));
  EXPECT_FALSE(QueryUser("Input2 Shape"));
}

TEST_F(SetupRegistryTest, SaveAndLoadWithMachineKeyUseBothHives) {
  CreateMachineKey();
  CVelMixerSyncGen* sync = setup.GetSyncGen();
  sync->SetGenlock(kGenlockAnalog);
  sync->SetVideoStandard(kStandardPal);
  sync->SetAncillaryData(2, true);
  sync->SetHDStandard(4);
  setup.GetUSBLimits()->SetLimitEnabled(true);
  setup.GetUSBLimits()->SetBlockSize(64);
  setup.GetInput(3)->SetShape(true);
  setup.SetOutputLabel(2, "Preview");
  ASSERT_TRUE(setup.Persist(kPersistSave, nullptr));

  // The table mixes changed values with untouched ones such as HDelay 769, because a save writes
  // defaults as well and not just what was changed.
  struct Case {
    const char* name;
    std::int32_t value;
  } machine[] = {
      {"HDelay", 769},       {"VDelay", 2},           {"Genlock", 0},
      {"Video Standard", 1}, {"Output1 AncillaryData", 0}, {"Output2 AncillaryData", 1},
      {"HD Standard", 4},    {"HD Sharpness", 2},     {"USB Limit", 1},
      {"USB Block Size", 64}, {"USB Delay", 20},      {"Input3 Shape", 1},
      {"Input1 Shape", 0},
  };
  for (const Case& c : machine) {
    SCOPED_TRACE(c.name);
    RegType type = RegType::None;
    EXPECT_EQ(Query(kHkeyLocalMachine, "Software\\Orvane\\Palvo", c.name, &type).value_or("?"),
              LeI32(c.value));
    EXPECT_EQ(type, RegType::Dword);
    // Each machine value is also looked up in the user's key, so a value written to both hives
    // would fail here.
    EXPECT_FALSE(QueryUser(c.name));
  }
  // Program has a label and colours but no shape in the registry, and labels stay out of the
  // machine key.
  EXPECT_FALSE(QueryMachine("Program Shape"));
  EXPECT_FALSE(QueryMachine("Output2 Label"));
  EXPECT_EQ(QueryUser("Output2 Label").value_or("?"), "Preview");

  // A second root and a fresh setup do the loading, so the values checked below can only have come
  // through the registry.
  CVelMixerBase otherRoot;
  otherRoot.SetName("Palvo");
  CVelMixerSetup loaded;
  loaded.SetParent(&otherRoot);
  ASSERT_TRUE(loaded.Persist(kPersistLoad, nullptr));
  EXPECT_EQ(loaded.GetSyncGen()->GetGenlock(), kGenlockAnalog);
  EXPECT_EQ(loaded.GetSyncGen()->GetVideoStandard(), kStandardPal);
  EXPECT_TRUE(loaded.GetSyncGen()->GetAncillaryData(2));
  EXPECT_EQ(loaded.GetSyncGen()->GetHDStandard(), 4);
  EXPECT_TRUE(loaded.GetUSBLimits()->IsLimitEnabled());
  EXPECT_EQ(loaded.GetUSBLimits()->GetBlockSize(), 64);
  EXPECT_TRUE(loaded.GetInput(3)->GetShape());
  EXPECT_STREQ(loaded.GetOutputLabel(2), "Preview");
}

TEST_F(SetupRegistryTest, ValuesTheRegistryCannotGiveAreIgnored) {
  // The ok flag depends on values that are missing, not on values that are refused. Genlock 3 and
  // HD standard 0 are outside their ranges and leave the default 1, yet the load succeeds;
  // sharpness 0x63 = 99 is accepted. Missing HD values do not fail the load either, but an HDelay
  // of two bytes and a VDelay stored as text do.
  struct Case {
    const char* label;
    std::string values;
    bool ok;
    std::int32_t genlock, hdStandard, hdSharpness, hDelay, vDelay;
  } cases[] = {
      {"out of range", MachineValues("00000003", "00000000", "00000063"), true, 1, 1, 99, 769, 2},
      {"negative genlock", MachineValues("ffffffff", "00000006"), true, 1, 1, 2, 769, 2},
      {"HD values missing",
       "\"HDelay\"=dword:00000005\r\n\"VDelay\"=dword:00000006\r\n\"Genlock\"=dword:00000002\r\n"
       "\"Video Standard\"=dword:00000001\r\n\"Output1 AncillaryData\"=dword:00000000\r\n"
       "\"Output2 AncillaryData\"=dword:00000000\r\n",
       true, 2, 1, 2, 5, 6},
      {"wrong size and text are missing values",
       "\"HDelay\"=hex:01,02\r\n\"VDelay\"=\"7\"\r\n\"Genlock\"=dword:00000000\r\n"
       "\"Video Standard\"=dword:00000000\r\n\"Output1 AncillaryData\"=dword:00000000\r\n"
       "\"Output2 AncillaryData\"=dword:00000000\r\n",
       false, 0, 1, 2, 769, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The key file is written anew for each case, and the root and sync objects are new too, so no
    // value carries over. In the last case genlock 0 is still taken, although the load as a whole
    // fails.
    CreateMachineKey(c.values);
    CVelMixerBase r;
    r.SetName("Palvo");
    CVelMixerSyncGen sync;
    sync.SetParent(&r);
    EXPECT_EQ(sync.Persist(kPersistLoad, nullptr), c.ok);
    EXPECT_EQ(sync.GetGenlock(), c.genlock);
    EXPECT_EQ(sync.GetHDStandard(), c.hdStandard);
    EXPECT_EQ(sync.GetHDSharpness(), c.hdSharpness);
    EXPECT_EQ(sync.GetHDelay(), c.hDelay);
    EXPECT_EQ(sync.GetVDelay(), c.vDelay);
  }
}

TEST(SyncGenSetters, RangesAndMarks) {
  CVelMixerSyncGen sync;
  EXPECT_FALSE(sync.SetGenlock(3));
  EXPECT_FALSE(sync.SetGenlock(-1));
  EXPECT_FALSE(sync.SetVideoStandard(2));
  EXPECT_FALSE(sync.SetHDStandard(0));
  EXPECT_FALSE(sync.SetHDStandard(6));
  EXPECT_FALSE(sync.SetAncillaryData(0, true));
  EXPECT_FALSE(sync.SetAncillaryData(3, true));
  // Setting the value that is already there succeeds without leaving a mark. A true result means
  // that the value is valid, not that something changed.
  EXPECT_TRUE(sync.SetHDelay(769));
  EXPECT_TRUE(sync.SetGenlock(kGenlockDigital));
  EXPECT_FALSE(sync.IsModified());
  EXPECT_TRUE(sync.SetHDSharpness(-40));  // any sharpness is taken
  EXPECT_EQ(sync.GetHDSharpness(), -40);
  EXPECT_TRUE(sync.IsModified());
  EXPECT_FALSE(sync.ResetHD());  // no link without a mixer

  CVelMixerUSBLimits limits;
  limits.SetBlockSize(64);
  limits.SetDelay(5);
  limits.SetLimitEnabled(true);
  // All three limits were changed, and still no mark is set: they affect how data is transferred
  // and not what the board is told.
  EXPECT_FALSE(limits.IsModified());
}

TEST(SetupCopy, CopiesEveryValueAndClearingReachesTheChildren) {
  // One value or more is changed in each part of the setup, so a part that the copy forgets would
  // show its default below.
  CVelMixerSetup source;
  source.GetSyncGen()->SetVDelay(5);
  source.GetSyncGen()->SetHDStandard(3);
  source.GetInput(1)->SetShape(true);
  source.GetInput(1)->SetLabel("Cam");
  source.GetInput(5)->SetColor(1, 0xFF);
  source.GetUSBLimits()->SetBlockSize(99);
  source.SetOutputLabel(2, "B");
  CVelMixerSetup copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.GetSyncGen()->GetVDelay(), 5);
  EXPECT_EQ(copy.GetSyncGen()->GetHDStandard(), 3);
  EXPECT_TRUE(copy.GetInput(1)->GetShape());
  EXPECT_EQ(copy.GetInput(1)->GetLabel(), "Cam");
  EXPECT_EQ(copy.GetInput(5)->GetColor(1), 0xFFu);
  EXPECT_EQ(copy.GetUSBLimits()->GetBlockSize(), 99);
  EXPECT_STREQ(copy.GetOutputLabel(2), "B");
  // Sync values are copied through the setters and mark; inputs do not.
  EXPECT_TRUE(copy.GetSyncGen()->IsModified());
  EXPECT_FALSE(copy.GetInput(1)->IsModified());
  // The mark was set on the sync object, but it is cleared through the setup, so clearing must
  // pass down to the children.
  copy.SetModified(false);
  EXPECT_FALSE(copy.GetSyncGen()->IsModified());
}

// ------------------------------------------------------------ what changes send

class SetupSendTest : public MixerTest {};

TEST_F(SetupSendTest, HardwareChangesSendVideoThenHdSetup) {
  CVelMixer& m = MakeMixer();
  ASSERT_TRUE(m.GetSyncGen()->SetGenlock(kGenlockFreeRun));
  // Outside a batch the change goes out within the setter call itself. Only the genlock letter
  // differs from the default text, yet the HD setup is sent along with the video setup.
  EXPECT_EQ(Sent(), (Texts{"\\MX\\C\\F\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\", kDefaultHdSetup}));
  // Sending clears the marks again, so the next change starts from an unmarked root and setup.
  EXPECT_FALSE(m.IsModified());
  EXPECT_FALSE(m.setup.IsModified());
  board.ClearLog();

  ASSERT_TRUE(m.GetInput(2)->SetShape(true));
  // The F from the first change is still there, as each command carries the full set of values.
  // The shape of input 2 is the second field after the delays.
  EXPECT_EQ(Sent(), (Texts{"\\MX\\C\\F\\769\\2\\0\\1\\0\\0\\0\\0\\0\\0\\525\\\\", kDefaultHdSetup}));
  board.ClearLog();

  // Equal values, labels, colours and transfer limits send nothing.
  m.GetSyncGen()->SetHDelay(769);
  m.GetInput(1)->SetLabel("Cam");
  m.GetInput(1)->SetColor(0, 0xFF);
  m.setup.SetOutputLabel(1, "Main");
  m.GetUSBLimits()->SetBlockSize(64);
  // One check covers all the calls since the log was cleared; a send by any of them would show up
  // here.
  EXPECT_TRUE(Sent().empty());

  // Inside a batch several changes go out once.
  m.LockUpdates(true);
  m.GetSyncGen()->SetVideoStandard(kStandardPal);
  m.GetSyncGen()->SetHDSharpness(7);
  m.GetSyncGen()->SetAncillaryData(1, true);
  EXPECT_TRUE(Sent().empty());
  m.UnlockUpdates();
  // Three changes make just two commands. PAL turns 525 into 625, the ancillary data of output 1
  // sets the fifth field after the delays, and the sharpness becomes the last number of the HD
  // setup.
  EXPECT_EQ(Sent(),
            (Texts{"\\MX\\C\\F\\769\\2\\0\\1\\0\\0\\1\\0\\0\\0\\625\\\\", "\\MX\\H\\1080\\N\\6\\7\\\\"}));
}

TEST_F(SetupSendTest, ResetHdAlwaysSendsAndBlockSizeAppliesToTheNextWrite) {
  CVelMixer& m = MakeMixer();
  // No value has changed before this call, so the reset command does not depend on a mark.
  EXPECT_TRUE(m.GetSyncGen()->ResetHD());
  EXPECT_EQ(Sent(), Texts{"\\MX\\H\\R\\\\"});

  m.GetUSBLimits()->SetLimitEnabled(true);
  m.GetUSBLimits()->SetBlockSize(8);
  m.GetUSBLimits()->SetDelay(3);
  // The one request is the reset from above, sent whole while the limit was off. Changing the
  // limits has written nothing of its own.
  EXPECT_TRUE(board.Requests().size() == 1u);
  board.ClearLog();
  ASSERT_TRUE(m.GetSyncGen()->SetHDelay(770));
  ASSERT_EQ(CountSent("\\MX\\C\\D\\770\\"), 1u);
  // The new block size holds for the very next write, without reopening the link or restarting the
  // mixer.
  for (const SimRequest& r : board.Requests()) EXPECT_LE(r.requested, 8u);
  // The video setup has 35 characters, which takes five requests of at most 8 (four full ones and
  // a rest of 3). More than five shows that the HD setup after it went out in the same way.
  EXPECT_GT(board.Requests().size(), 5u);
  EXPECT_EQ(board.Requests().front().requested, 8u);
  ASSERT_FALSE(board.Sleeps().empty());
  // The delay set above arrives as the pause in milliseconds.
  EXPECT_EQ(board.Sleeps().front().milliseconds, 3u);
}

}  // namespace
}  // namespace palvo::test
