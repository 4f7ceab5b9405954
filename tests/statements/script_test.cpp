#include "statements/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "statements/line_output.h"
#include "statements/scene_session.h"
#include "model/mixer.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

using Outcome = ScriptRunner::Outcome;

// A mixer on the simulated board with its settings in a scratch folder; the
// start-up traffic is cleared so each case sees only its own commands.
class ScriptTest : public ::testing::Test {
 protected:
  ScriptTest() { Restart(); }

  // A mixer freshly started on a board that has forgotten everything.
  void Restart() {
    runner.reset();
    scene.reset();
    mixer.reset();
    mixer = std::make_unique<CVelMixer>(nullptr, &board);
    scene = std::make_unique<SceneSession>(*mixer);
    runner = std::make_unique<ScriptRunner>(*mixer, &board, lines, err, scene.get(), settings);
    board.ClearLog();
  }
  ~ScriptTest() override {
    runner.reset();
    scene.reset();
    mixer.reset();
  }

  Outcome Run(const std::string& line) { return runner->RunLine(line, "test:1"); }

  std::vector<std::string> Sent() {
    std::vector<std::string> texts = board.CommandTexts();
    board.ClearLog();
    return texts;
  }

  test::TempRegistry registry;
  const std::filesystem::path& dir = registry.Directory();
  SimBoard board;
  std::unique_ptr<CVelMixer> mixer;
  std::unique_ptr<SceneSession> scene;
  std::ostringstream out, err;
  LineOutput lines{out};
  ScriptRunner::Settings settings;
  std::unique_ptr<ScriptRunner> runner;
};

// The preparation of a Cut with default states and its plays at frame 0.
std::vector<std::string> CutBurst(const std::string& state1, const std::string& state2) {
  return {"\\MX\\S\\1\\" + state1 + "\\\\", "\\MX\\B\\1\\F\\1\\1\\1\\\\",
          "\\MX\\S\\2\\" + state2 + "\\\\", "\\MX\\B\\2\\F\\1\\2\\2\\\\",
          "\\MX\\P\\1\\1\\0\\\\",          "\\MX\\P\\2\\2\\0\\\\"};
}

const std::string kDefaultState = "1\\2\\3\\4\\0\\255\\255\\255\\255\\255";

TEST_F(ScriptTest, EachModelStatementGoesOutAsOneBurst) {
  struct Case {
    const char* line;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"input 1 2 4", CutBurst("1\\4\\3\\4\\0\\255\\255\\255\\255\\255", kDefaultState)},
      {"level 2 0 50", CutBurst(kDefaultState, "1\\2\\3\\4\\0\\255\\255\\255\\255\\127")},
      {"route 1 3", CutBurst("0\\0\\3\\0\\0\\255\\255\\255\\255\\255", kDefaultState)},
      {"keyer 2 on", CutBurst(kDefaultState, "1\\2\\3\\4\\1\\255\\255\\255\\255\\255")},
      {"genlock analog", {"\\MX\\C\\A\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\",
                          "\\MX\\H\\1080\\N\\6\\2\\\\"}},
      {"shape 3 on", {"\\MX\\C\\D\\769\\2\\0\\0\\1\\0\\0\\0\\0\\0\\525\\\\",
                      "\\MX\\H\\1080\\N\\6\\2\\\\"}},
      {"anc 2 on", {"\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\1\\0\\0\\525\\\\",
                    "\\MX\\H\\1080\\N\\6\\2\\\\"}},
      {"hd 4", {"\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\", "\\MX\\H\\720\\N\\6\\2\\\\"}},
      {"hd-reset", {"\\MX\\H\\R\\\\"}},
      {"ping", {"\\BK\\\\"}},
      {"hdelay 769", {}},  // the value already stored sends nothing
      // Statement names and choices are read in any letter case.
      {"PING", {"\\BK\\\\"}},
      {"Keyer 2 ON", CutBurst(kDefaultState, "1\\2\\3\\4\\1\\255\\255\\255\\255\\255")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Restart();
    EXPECT_EQ(Run(c.line), Outcome::Ok) << err.str();
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(ScriptTest, LocalSettingsChangeTheModelOnly) {
  for (const char* line : {"enable 1 off", "label 2 Camera two", "output-label 2 Wall",
                           "usb-block 5", "usb-delay 7", "effect-enable off", "mix-on-read off"})
    EXPECT_EQ(Run(line), Outcome::Ok) << line;
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(mixer->GetInput(2)->GetLabel(), "Camera two");
  EXPECT_EQ(std::string(mixer->setup.GetOutputLabel(2)), "Wall");
  EXPECT_EQ(mixer->GetUSBLimits()->GetBlockSize(), 5);
  EXPECT_EQ(mixer->GetUSBLimits()->GetDelay(), 7);
  EXPECT_FALSE(mixer->transition.GetFlag(1));
  EXPECT_FALSE(mixer->transition.GetFlag(3));
  EXPECT_FALSE(mixer->transition.GetOutputMixOnRead());
}

TEST_F(ScriptTest, FadeFramesPlayAndSwapShowOnTheBoard) {
  ASSERT_EQ(Run("route 2 4"), Outcome::Ok);
  Sent();
  ASSERT_EQ(Run("effect fade"), Outcome::Ok);
  std::vector<std::string> prepared = Sent();
  ASSERT_EQ(prepared.size(), 8u);
  EXPECT_EQ(prepared[2], "\\MX\\B\\1\\F\\31\\1\\3\\\\");
  EXPECT_EQ(Run("frame 12"), Outcome::Ok);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\P\\1\\1\\12\\\\", "\\MX\\P\\2\\2\\12\\\\"}));
  EXPECT_EQ(Run("play"), Outcome::Ok);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\P\\1\\1\\\\", "\\MX\\P\\2\\2\\\\",
                                              "\\MX\\P\\1\\1\\30\\\\", "\\MX\\P\\2\\2\\30\\\\"}));
  EXPECT_EQ(board.WhatIsOn(1).frame, 30);
  EXPECT_EQ(Run("swap"), Outcome::Ok);
  std::vector<std::string> swapped = Sent();
  // The run, then the exchanged outputs prepared again and shown at frame 0.
  ASSERT_EQ(swapped.size(), 2u + 8u);
  EXPECT_EQ(swapped[2], "\\MX\\S\\1\\0\\0\\0\\4\\0\\255\\255\\255\\255\\255\\\\");
  EXPECT_EQ(swapped.back(), "\\MX\\P\\2\\2\\0\\\\");
  EXPECT_EQ(mixer->transition.GetPosition(), 0);
}

TEST_F(ScriptTest, RefusedValuesChangeNothingAndSendNothing) {
  const char* const lines[] = {"duration 500", "duration 0", "hd 6", "frame 2", "shape 5 on"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(line), Outcome::Refused);
    EXPECT_TRUE(Sent().empty());
  }
  EXPECT_EQ(mixer->transition.GetDuration(), 1);
  EXPECT_EQ(mixer->GetSyncGen()->GetHDStandard(), 1);
  // Between keyframes the levels cannot be edited.
  ASSERT_EQ(Run("effect fade"), Outcome::Ok);
  ASSERT_EQ(Run("frame 15"), Outcome::Ok);
  Sent();
  EXPECT_EQ(Run("level 1 1 10"), Outcome::Refused);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(err.str().find("cannot be edited"), std::string::npos);
}

TEST_F(ScriptTest, MalformedStatementsAreNamedAndSendNothing) {
  const char* const lines[] = {"bogus",        "duration ten", "level 3 1 50", "level 1 5 50",
                               "input 1 0 2",  "input 1 1 5",  "route 1 5",    "keyer 1 maybe",
                               "effect swap",  "genlock none", "standard secam", "play now",
                               "regs write 00", ("regs write zz 01 02 03 04 05 06 07 08 09 0a 0b "
                                                 "0c 0d 0e 0f 10 11 12 13 14 15 16"),
                               "label 9 X",    "output-label 1"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    err.str("");
    EXPECT_EQ(Run(line), Outcome::Malformed);
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(err.str().find("test:1"), std::string::npos) << err.str();
  }
}

TEST_F(ScriptTest, StreamStopsAtMalformedLineAndReportsRefusals) {
  std::istringstream refusedThenOk("# a comment\n\nduration 500\nping   # trailing comment\r\n");
  EXPECT_EQ(runner->RunStream(refusedThenOk, "a.txt"), 1);
  EXPECT_EQ(Sent(), std::vector<std::string>{"\\BK\\\\"});
  EXPECT_NE(err.str().find("a.txt:3"), std::string::npos);

  std::istringstream stops("ping\nnonsense 1\nping\n");
  EXPECT_EQ(runner->RunStream(stops, "b.txt"), 2);
  EXPECT_EQ(Sent(), std::vector<std::string>{"\\BK\\\\"});
  EXPECT_NE(err.str().find("b.txt:2: unknown statement 'nonsense'"), std::string::npos);
}

TEST_F(ScriptTest, RegistersAreReadAndWrittenAsHex) {
  std::vector<std::uint8_t> block(23);
  for (int i = 0; i < 23; ++i) block[i] = static_cast<std::uint8_t>(i * 11);
  board.SetRegisterBlock(block);
  EXPECT_EQ(Run("regs read"), Outcome::Ok);
  EXPECT_EQ(out.str(),
            "# registers: 00 0b 16 21 2c 37 42 4d 58 63 6e 79 84 8f 9a a5 b0 bb c6 d1 dc e7 f2\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\D\\\\", "\\MX\\X\\\\"}));

  EXPECT_EQ(Run("regs write ff 0x1f 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7"),
            Outcome::Ok);
  std::vector<SimCommand> commands = board.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].text, "\\MX\\U\\23\\\\");
  std::vector<std::uint8_t> expected(23, 0);
  expected[0] = 0xff;
  expected[1] = 0x1f;
  expected[2] = 0x10;
  expected[22] = 0x07;
  EXPECT_EQ(commands[0].payload, expected);

  // A board that claims a block larger than the reply buffer is refused
  // before the block is asked for.
  board.ClearLog();
  board.SetReportedRegisterCount(1000);
  EXPECT_EQ(Run("regs read"), Outcome::Refused);
  EXPECT_EQ(Sent(), std::vector<std::string>{"\\MX\\D\\\\"});
}

TEST_F(ScriptTest, BadSettingsFilesAreReportedAndCrashNothing) {
  ASSERT_EQ(Run("effect dissolve"), Outcome::Ok);
  ASSERT_EQ(Run("save " + (dir / "good.pvs").string()), Outcome::Ok);
  const std::string good = test::ReadFileBytes(dir / "good.pvs");
  ASSERT_EQ(good.size(), 27u + 15u + 276u);

  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"foreign", "this is not a settings file at all"},
      {"header only", good.substr(0, 27)},
      {"cut in the transition", good.substr(0, 35)},
      {"cut in the keyframes", good.substr(0, 200)},
      {"other identifier", good.substr(0, 5) + "Orvane.Quorlet.Other.1" + good.substr(27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir / "bad.pvs", c.bytes);
    EXPECT_EQ(Run("load " + (dir / "bad.pvs").string()), Outcome::Refused);
  }
  EXPECT_EQ(Run("load " + (dir / "missing.pvs").string()), Outcome::Refused);
  EXPECT_EQ(Run("load " + (dir / "good.pvs").string()), Outcome::Ok);
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectDissolve);
}

// A settings file cut short is refused and changes nothing: the status reads
// as before, and the board hears nothing.
TEST_F(ScriptTest, LoadOfACutFileIsRefusedAndChangesNothing) {
  ASSERT_EQ(Run("effect dissolve"), Outcome::Ok);
  ASSERT_EQ(Run("level 2 3 10"), Outcome::Ok);
  ASSERT_EQ(Run("save " + (dir / "good.pvs").string()), Outcome::Ok);
  const std::string good = test::ReadFileBytes(dir / "good.pvs");
  ASSERT_EQ(Run("effect fade"), Outcome::Ok);
  ASSERT_EQ(Run("duration 45"), Outcome::Ok);
  ASSERT_EQ(Run("keyer 1 on"), Outcome::Ok);
  ASSERT_EQ(Run("frame 7"), Outcome::Ok);
  Sent();
  const auto status = [&] {
    out.str("");
    EXPECT_EQ(Run("status"), Outcome::Ok);
    return out.str();
  };
  const std::string before = status();
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{20}, std::size_t{27},
                             std::size_t{35}, std::size_t{200}, good.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    test::WriteFileBytes(dir / "cut.pvs", good.substr(0, length));
    err.str("");
    EXPECT_EQ(Run("load " + (dir / "cut.pvs").string()), Outcome::Refused);
    EXPECT_NE(err.str().find("load refused: "), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("the mixer is unchanged"), std::string::npos) << err.str();
    EXPECT_TRUE(board.ReceivedBytes().empty());
    EXPECT_EQ(status(), before);
  }
  ASSERT_EQ(Run("load " + (dir / "good.pvs").string()), Outcome::Ok);
  EXPECT_NE(status(), before);
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectDissolve);
}

TEST_F(ScriptTest, ShowTellsWhatEachOutputShows) {
  ASSERT_EQ(Run("show"), Outcome::Ok);
  EXPECT_EQ(out.str(), "# " + board.DescribeOutput(1) + "\n# " + board.DescribeOutput(2) + "\n");
  EXPECT_NE(out.str().find("frame 0"), std::string::npos);
}

TEST_F(ScriptTest, SceneStatementsCheckTheirWords) {
  struct Case {
    const char* line;
    Outcome outcome;
  } cases[] = {
      {"scene", Outcome::Malformed},
      {"scene fly", Outcome::Malformed},
      {"scene add", Outcome::Malformed},
      {"scene add -1", Outcome::Malformed},
      {"scene add 268435456", Outcome::Malformed},
      {"scene add ten", Outcome::Malformed},
      {"scene preview", Outcome::Malformed},
      {"scene read now", Outcome::Malformed},
      {"scene play 5", Outcome::Malformed},
      {"scene play 5 3", Outcome::Malformed},
      {"scene play 0 10 0", Outcome::Malformed},
      {"scene play 0 10 -25", Outcome::Malformed},
      {"scene play 0 10 25fps", Outcome::Malformed},
      {"scene select", Outcome::Malformed},
      {"scene select Palvo 1", Outcome::Refused},  // no such node yet
      {"scene update", Outcome::Refused},          // nothing selected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.line), c.outcome);
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScriptTest, SceneEffectsFireAtTheirFirstFrameDuringPlayout) {
  ASSERT_EQ(Run("effect fade"), Outcome::Ok);
  ASSERT_EQ(Run("duration 10"), Outcome::Ok);
  ASSERT_EQ(Run("scene add 3"), Outcome::Ok);
  ASSERT_EQ(Run("effect cut"), Outcome::Ok);
  ASSERT_EQ(Run("scene add 7"), Outcome::Ok);
  EXPECT_EQ(out.str(),
            "# scene: Palvo 1 starts at frame 3\n# scene: Palvo 2 starts at frame 7\n");
  ASSERT_EQ(Run("scene select Palvo 2"), Outcome::Ok);
  ASSERT_EQ(Run("scene update"), Outcome::Ok);
  board.ClearLog();

  // As fast as possible: each frame is handled before the next is shown, so
  // the two runs come in order, then the stop shows the last effect again.
  ASSERT_EQ(Run("scene play 0 9"), Outcome::Ok);
  std::vector<std::string> sent = Sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
            (std::vector<std::string>{"\\MX\\P\\1\\3\\\\", "\\MX\\P\\2\\4\\\\",
                                      "\\MX\\P\\1\\5\\\\", "\\MX\\P\\2\\6\\\\"}));
  EXPECT_EQ(mixer->GetCurrentPrimitive(), mixer->primitives.at(2));

  // In real time (30 frames per second, about a tenth of a second), the
  // first effect fires again.
  ASSERT_EQ(Run("scene play 0 3 30"), Outcome::Ok);
  sent = Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "\\MX\\P\\1\\3\\\\");
}

// The help listing, one line per statement in name order; a statement with
// several forms lists them on its line, separated by " | ".
const char* const kUsage[] = {
    "anc OUT on|off",
    "duration N (1 to 300 frames)",
    "effect cut|fade|dissolve",
    "effect-enable on|off",
    "enable OUT on|off",
    "frame N (0 to the duration)",
    "genlock analog|digital|free-run",
    "hd N (HD standard 1 to 5)",
    "hd-reset",
    "hdelay N (0 or more)",
    "help [NAME]",
    "input OUT LAYER INPUT (OUT 1|2, LAYER 1..4, INPUT 0 off or 1..4)",
    "keyer OUT on|off",
    "label INPUT TEXT (INPUT 1..4, or 5 for Program; TEXT at most 254 bytes)",
    "level OUT LAYER PERCENT (OUT 1|2, LAYER 0 output level or 1..4)",
    "load FILE",
    "mix-on-read on|off",
    "output-label OUT TEXT (TEXT at most 254 bytes)",
    "ping",
    "play",
    "quit",
    "regs read | "
    "regs write B1 .. B23 (hex bytes)",
    "route OUT R (OUT 1|2, R 0 mix or 1..4 that layer alone)",
    "save FILE",
    "scene add IN | "
    "scene select NAME | "
    "scene update | "
    "scene read | "
    "scene preview FRAME | "
    "scene play FROM TO [RATE] (frames per second: 25, 30000/1001, 29.97)",
    "setup-save",
    "shape INPUT on|off (INPUT 1..4)",
    "sharpness N (0 or more)",
    "show",
    "standard ntsc|pal",
    "status",
    "swap",
    "usb-block N (bytes per request, 1 or more)",
    "usb-delay N (milliseconds after each request, 0 or more; at most 1000 are waited)",
    "usb-limit on|off",
    "vdelay N (0 or more)",
};

// The usage line of the statement `name`, as the help lists it.
std::string UsageOf(const std::string& name) {
  for (const std::string& line : ScriptRunner::Usage())
    if (line == name || line.rfind(name + " ", 0) == 0) return line;
  return "";
}

// The message of a malformed statement: what is wrong, then its usage.
std::string MalformedMessage(const std::string& name, const std::string& problem) {
  return "palvo: test:1: malformed '" + name + "': " + problem + " (usage: " + UsageOf(name) +
         ")\n";
}

TEST(ScriptUsage, ListsEveryStatementAndFormOnceInNameOrder) {
  EXPECT_EQ(ScriptRunner::Usage(), std::vector<std::string>(std::begin(kUsage), std::end(kUsage)));
  EXPECT_EQ(ScriptRunner::UsageOf("REGS"), UsageOf("regs"));
  EXPECT_FALSE(ScriptRunner::UsageOf("reg"));
}

// Whatever a statement takes, thirty words of "x" do not fit it; the message
// says what is wrong and quotes the statement's line of the help listing.
TEST_F(ScriptTest, EveryStatementQuotesItsUsageWhenItsWordsDoNotFit) {
  std::string extra;
  for (int i = 0; i < 30; ++i) extra += " x";
  for (const std::string& line : ScriptRunner::Usage()) {
    const std::string name = line.substr(0, line.find(' '));
    SCOPED_TRACE(name);
    err.str("");
    EXPECT_EQ(Run(name + extra), Outcome::Malformed);
    const std::string prefix = "palvo: test:1: malformed '" + name + "': ";
    const std::string suffix = " (usage: " + line + ")\n";
    ASSERT_GT(err.str().size(), prefix.size() + suffix.size());
    EXPECT_EQ(err.str().substr(0, prefix.size()), prefix);
    EXPECT_EQ(err.str().substr(err.str().size() - suffix.size()), suffix);
  }
  EXPECT_TRUE(Sent().empty());
}

// Each argument kind on both sides of what it accepts: too few or too many
// words, numbers at and past their range, on/off and other choices of words
// (in any letter case), hex bytes, file paths, text, frames and frame rates.
// A malformed statement's message names the argument and what it may be.
TEST_F(ScriptTest, ArgumentsAreCheckedByCountAndKind) {
  const std::string file = (dir / "show.pvs").string();
  const std::string bytes22 = " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15";
  struct Case {
    std::string line;
    std::string problem;  // empty: not malformed
  };
  const std::vector<Case> cases = {
      {"keyer 1", "missing on|off"},
      {"keyer 1 on off", "unexpected 'off'"},
      {"keyer 1 on", ""},
      {"hd-reset now", "unexpected 'now'"},
      {"level 1 1", "missing PERCENT"},
      {"level 1 1 50 50", "unexpected '50'"},
      {"level 2 -1 50", "LAYER must be 0 to 4, not '-1'"},
      {"level +2 0 -50", ""},
      {"input 2 4 -1", "INPUT must be 0 to 4, not '-1'"},
      {"input 2 4 0", ""},
      {"route 0 0", "OUT must be 1 or 2, not '0'"},
      {"route 2 0", ""},
      {"shape 0 on", "INPUT must be 1 to 5, not '0'"},
      {"shape 6 on", "INPUT must be 1 to 5, not '6'"},
      {"shape 4 off", ""},
      {"duration 1.5", "N must be a whole number, not '1.5'"},
      {"duration 0x10", "N must be a whole number, not '0x10'"},
      {"duration +", "N must be a whole number, not '+'"},
      {"hdelay 2147483648", "N must be 0 or more, not '2147483648'"},
      {"hdelay 2147483647", ""},
      {"enable 1 yes", "expected on or off, not 'yes'"},
      {"effect-enable ON", ""},
      {"usb-limit 1", "expected on or off, not '1'"},
      {"anc 2 true", "expected on or off, not 'true'"},
      {"effect Cut", ""},
      {"effect swap", "expected cut, fade or dissolve, not 'swap'"},
      {"genlock freerun", "expected analog, digital or free-run, not 'freerun'"},
      {"standard PAL", ""},
      {"standard ntsc", ""},
      {"save", "missing FILE"},
      {"save " + file + " b", "unexpected 'b'"},
      {"save " + file, ""},
      {"load", "missing FILE"},
      {"load " + file, ""},
      {"label 0 X", "INPUT must be 1 to 5, not '0'"},
      {"label 5", "missing TEXT"},
      {"label 5 Program  out", ""},
      {"output-label 3 Wall", "OUT must be 1 or 2, not '3'"},
      {"output-label 1 A", ""},
      {"regs read now", "unexpected 'now'"},
      {"regs write" + bytes22, "missing B23"},
      {"regs write" + bytes22 + " 16 17", "unexpected '17'"},
      {"regs write" + bytes22 + " 100", "B23 must be a hex byte, 00 to ff, not '100'"},
      {"regs write" + bytes22 + " 0x", "B23 must be a hex byte, 00 to ff, not '0x'"},
      {"regs write" + bytes22 + " -1", "B23 must be a hex byte, 00 to ff, not '-1'"},
      {"regs write" + bytes22 + " 0X1F", ""},
      {"regs", "missing read|write"},
      {"regs erase", "expected read or write, not 'erase'"},
      {"scene", "missing add|select|update|read|preview|play"},
      {"scene fly", "expected add, select, update, read, preview or play, not 'fly'"},
      {"scene update now", "unexpected 'now'"},
      {"scene add 1 2", "unexpected '2'"},
      {"scene preview 268435456", "FRAME must be 0 to 268435455, not '268435456'"},
      {"scene add 268435455", ""},
      {"SCENE ADD 3", ""},
      {"scene play 0 1 25 25", "unexpected '25'"},
      {"scene play 0 1 25/0",
       "RATE must be frames per second, at least 1, such as 25, 30000/1001 or 29.97, not '25/0'"},
      {"scene play 5 3", "FROM must not be after TO"},
      {"scene play 3 3 30000/1001", ""},
      {"help level", ""},
      {"help level 2", "unexpected '2'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    err.str("");
    Sent();
    Outcome outcome = Run(c.line);
    if (!c.problem.empty()) {
      EXPECT_EQ(outcome, Outcome::Malformed);
      std::string name = c.line.substr(0, c.line.find(' '));
      EXPECT_EQ(err.str(), MalformedMessage(name, c.problem));
      EXPECT_TRUE(Sent().empty());
    } else {
      EXPECT_NE(outcome, Outcome::Malformed) << err.str();
    }
  }
}

// An unknown word is answered with the nearest statement when one is close,
// else with the list of every statement.
TEST_F(ScriptTest, UnknownStatementsSuggestTheNearestAndListEveryStatement) {
  std::string allowed;
  for (const std::string& line : ScriptRunner::Usage())
    allowed += (allowed.empty() ? "" : ", ") + line.substr(0, line.find(' '));
  const struct {
    const char* word;
    const char* nearest;  // empty: none is near
  } cases[] = {
      {"pnig", "ping"},    {"Stauts", "status"}, {"labels", "label"}, {"scenes", "scene"},
      {"regs-read", ""},   {"-", ""},            {"x", ""},           {"durration", "duration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    err.str("");
    EXPECT_EQ(Run(std::string(c.word) + " 1 X"), Outcome::Malformed);
    const std::string hint = *c.nearest ? "; did you mean '" + std::string(c.nearest) + "'?"
                                        : " (allowed: " + allowed + ")";
    EXPECT_EQ(err.str(), "palvo: test:1: unknown statement '" + std::string(c.word) + "'" + hint + "\n");
  }
  EXPECT_TRUE(Sent().empty());
}

// Input quoted in a message is cut to a readable length and shows control
// characters as escapes, however long the line.
TEST_F(ScriptTest, MessagesQuoteInputShortAndPrintable) {
  const std::string huge(4 << 20, 'w');
  const std::string first40(40, 'w');
  struct Case {
    std::string line;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {huge, "'" + first40 + "...'"},
      {"level 1 1 " + huge, "'" + first40 + "...'"},
      {"load " + huge + "/show.pvs", "'" + first40 + "..." + std::string(31, 'w') + "/show.pvs'"},
      {std::string("pi\x01ng\x7f", 6), "'pi\\x01ng\\x7f'"},
      {"\xc3\xa9t\xc3\xa9\xff", "'\xc3\xa9t\xc3\xa9\\xff'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    err.str("");
    EXPECT_NE(Run(c.line), Outcome::Ok);
    EXPECT_NE(err.str().find(c.quoted), std::string::npos) << err.str().substr(0, 300);
    EXPECT_LT(err.str().size(), 1000u);
  }
}

// The setup dialog's number boxes take digits only, and a block of 0 bytes
// would never move a byte: such values are refused before the model sees
// them, with the range in the message and the usage.
TEST_F(ScriptTest, ValuesNoSetupControlCanProduceAreRefused) {
  const struct {
    const char* line;
    const char* problem;
  } cases[] = {
      {"hdelay -1", "N must be 0 or more, not '-1'"},
      {"vdelay -2", "N must be 0 or more, not '-2'"},
      {"sharpness -1", "N must be 0 or more, not '-1'"},
      {"usb-block 0", "N must be 1 or more, not '0'"},
      {"usb-block -20", "N must be 1 or more, not '-20'"},
      {"usb-delay -1", "N must be 0 or more, not '-1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    err.str("");
    EXPECT_EQ(Run(c.line), Outcome::Malformed);
    const std::string name = std::string(c.line).substr(0, std::string(c.line).find(' '));
    EXPECT_EQ(err.str(), MalformedMessage(name, c.problem));
    EXPECT_NE(UsageOf(name).find("or more"), std::string::npos);
  }
  EXPECT_TRUE(Sent().empty());
  CVelMixerSyncGen* sync = mixer->GetSyncGen();
  EXPECT_EQ(sync->GetHDelay(), 769);
  EXPECT_EQ(sync->GetVDelay(), 2);
  EXPECT_EQ(sync->GetHDSharpness(), 2);
  EXPECT_EQ(mixer->GetUSBLimits()->GetBlockSize(), 20);
  EXPECT_EQ(mixer->GetUSBLimits()->GetDelay(), 20);
  // The ends of the ranges are taken; a delay past the slider's 2000 too.
  for (const char* line : {"hdelay 0", "hdelay 2500", "vdelay 0", "sharpness 0", "usb-block 1",
                           "usb-delay 0"})
    EXPECT_EQ(Run(line), Outcome::Ok) << line;
  EXPECT_EQ(sync->GetHDelay(), 2500);
  EXPECT_EQ(mixer->GetUSBLimits()->GetBlockSize(), 1);
}

// A label is read back from the registry at the next start: at most 254
// bytes and no NUL come back as they were saved, so longer labels, and labels
// with a NUL, are refused where they are typed.
// Why a label is refused whose byte `at` (counted from 1) belongs to no
// UTF-8 character.
std::string Utf8Problem(int at, const std::string& byte) {
  return "TEXT must be UTF-8 text, which the registry keeps as Unicode; byte " +
         std::to_string(at) + " (" + byte + ") belongs to no UTF-8 character";
}

TEST_F(ScriptTest, LabelsTheRegistryCannotGiveBackAreRefused) {
  const std::string longest(kMaxLabelBytes, 'L');
  const struct {
    std::string line;
    std::string problem;
  } refused[] = {
      {"label 1 " + longest + "L", "TEXT must be at most 254 bytes, not 255"},
      {"output-label 2 " + std::string(1000, 'o'), "TEXT must be at most 254 bytes, not 1000"},
      {std::string("label 3 A\0B", 11), "TEXT must not hold a NUL character"},
      // Text in another encoding, which the registry cannot keep as Unicode:
      // Latin-1, an overlong form, a surrogate, a character cut short.
      {"label 4 Caf\xe9", Utf8Problem(4, "0xe9")},
      {"label 5 \xc3\x9c\xc0\xaf", Utf8Problem(3, "0xc0")},
      {"output-label 1 A\xed\xa0\x80", Utf8Problem(2, "0xed")},
      {"output-label 2 Wall \xe2\x82", Utf8Problem(6, "0xe2")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.problem);
    err.str("");
    EXPECT_EQ(Run(c.line), Outcome::Malformed);
    EXPECT_EQ(err.str(), MalformedMessage(c.line.substr(0, c.line.find(' ')), c.problem));
  }
  EXPECT_EQ(mixer->GetInput(1)->GetLabel(), "CH1");
  EXPECT_EQ(mixer->GetInput(3)->GetLabel(), "CH3");
  EXPECT_EQ(mixer->GetInput(4)->GetLabel(), "CH4");
  EXPECT_EQ(mixer->GetInput(5)->GetLabel(), "ON");
  EXPECT_EQ(std::string(mixer->setup.GetOutputLabel(1)), "Output 1");
  EXPECT_EQ(std::string(mixer->setup.GetOutputLabel(2)), "Output 2");

  // The longest label survives the registry: saved, then read at the next
  // start (the user's half of the setup is written even without a machine
  // key).
  ASSERT_EQ(Run("label 1 " + longest), Outcome::Ok);
  ASSERT_EQ(Run("output-label 2 " + longest), Outcome::Ok);
  Run("setup-save");
  Restart();
  EXPECT_EQ(mixer->GetInput(1)->GetLabel(), longest);
  EXPECT_EQ(std::string(mixer->setup.GetOutputLabel(2)), longest);
}

// The mixer in the operator's terms, at the current frame: between two
// keyframes the levels are those the board shows there. Reading it sends
// nothing.
TEST_F(ScriptTest, StatusDescribesTheMixerAtTheCurrentFrame) {
  // A quote or backslash in a label is escaped, so that a \xNN escape is one.
  for (const char* line : {"label 3 Cam \"A\" \\x41\x01", "output-label 2 \"Wall\"",
                           "input 2 3 0", "route 2 2", "keyer 2 on", "effect fade", "duration 20", "frame 10", "enable 1 off",
                           "genlock free-run", "standard pal", "shape 2 on", "anc 2 on", "hd 4",
                           "sharpness 5", "mix-on-read off"})
    ASSERT_EQ(Run(line), Outcome::Ok) << line << err.str();
  Sent();
  out.str("");
  ASSERT_EQ(Run("status"), Outcome::Ok);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(out.str(),
            "# output 1 \"Output 1\": disabled, route the mix, keyer off, level 100 %\n"
            "#   layer 1: input 1 \"CH1\" at 50 %\n"
            "#   layer 2: input 2 \"CH2\" at 50 %\n"
            "#   layer 3: input 3 \"Cam \\\"A\\\" \\\\x41\\x01\" at 50 %\n"
            "#   layer 4: input 4 \"CH4\" at 50 %\n"
            "# output 2 \"\\\"Wall\\\"\": enabled, route layer 2 alone, keyer on (\"ON\"), level 100 %\n"
            "#   layer 1: input 1 \"CH1\" at 50 %\n"
            "#   layer 2: input 2 \"CH2\" at 50 %\n"
            "#   layer 3: off at 100 %\n"
            "#   layer 4: input 4 \"CH4\" at 50 %\n"
            "# effect: Fade of 20 frames, at frame 10 (between keyframes); effect enabled, mix on "
            "read off\n"
            "# sync: genlock free run, PAL, horizontal delay 769, vertical delay 2, shape 1 off 2 "
            "on 3 off 4 off, ancillary data 1 off 2 on\n"
            "# HD: 720p 16:9 (standard 4), sharpness 5\n"
            "# link: open on device 0\n");
}

TEST_F(ScriptTest, StatusWithJsonIsOneDocumentOnALine) {
  settings.json = true;
  Restart();
  ASSERT_EQ(Run("label 1 Cam \"A\"\\1"), Outcome::Ok);
  ASSERT_EQ(Run("input 1 2 0"), Outcome::Ok);
  ASSERT_EQ(Run("effect dissolve"), Outcome::Ok);
  Sent();
  out.str("");
  ASSERT_EQ(Run("status"), Outcome::Ok);
  EXPECT_TRUE(Sent().empty());
  const std::string text = out.str();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  for (const char* part :
       {"{\"outputs\":[{\"output\":1,\"label\":\"Output 1\",\"enabled\":true,\"route\":0,"
        "\"keyer\":false,\"level\":100,\"fade\":255,\"layers\":[{\"layer\":1,\"input\":1,"
        "\"label\":\"Cam \\\"A\\\"\\\\1\",\"level\":100,\"fade\":255},{\"layer\":2,\"input\":0,"
        "\"label\":null,\"level\":0,\"fade\":0}",
        "\"transition\":{\"effect\":\"dissolve\",\"duration\":30,\"frame\":0,\"keyframe\":0,"
        "\"effectEnabled\":true,\"mixOnRead\":true}",
        "\"sync\":{\"genlock\":\"digital\",\"standard\":\"ntsc\",\"hDelay\":769,\"vDelay\":2,"
        "\"shape\":[false,false,false,false],\"ancillary\":[false,false]}",
        "\"hd\":{\"standard\":1,\"name\":\"1080i 16:9\",\"sharpness\":2},\"usb\":{\"limit\":false,\"block\":",
        "\"program\":{\"label\":\"ON\"},\"inputs\":[{\"input\":1,\"label\":\"Cam \\\"A\\\"\\\\1\"},"
        "{\"input\":2,\"label\":\"CH2\"},{\"input\":3,\"label\":\"CH3\"},{\"input\":4,\"label\":"
        "\"CH4\"},{\"input\":5,\"label\":\"ON\"}],\"transition\":",
        "\"link\":{\"open\":true,\"device\":0,\"state\":\"connected\"}}\n"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
}

// A refused setup-save says which key could not be opened, in which file,
// and what makes it: the installer's step for a missing machine file.
TEST_F(ScriptTest, RefusedSetupSaveNamesTheKeyAndItsFile) {
  settings.registryFiles = registry.Paths();
  settings.initMachineCommand = "palvo --registry DIR init-machine";
  const std::string file = registry.Paths().machine.string();
  const std::string refused =
      "palvo: test:1: setup-save refused: not every setup value could be written to the "
      "registry: the machine key HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo (sync generator, "
      "input shapes, USB limits) cannot be opened: the machine file " + file;
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no machine file
    std::string why;
  } cases[] = {
      {"no machine file", std::nullopt,
       " does not exist; create it with 'palvo --registry DIR init-machine', as an installer "
       "would\n"},
      {"another key", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Other]\r\n",
       " holds no such key; add the line [HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo] to it\n"},
      {"not a registry file", "[unclosed\r\n", " cannot be read or is not a registry file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(registry.Paths().machine);
    if (c.content) test::WriteFileBytes(registry.Paths().machine, *c.content);
    Restart();
    err.str("");
    EXPECT_EQ(Run("setup-save"), Outcome::Refused);
    EXPECT_EQ(err.str(), refused + c.why);
  }
}

// An interactive session answers each statement, reports a malformed one and
// goes on, and ends at `quit` or the end of its input.
TEST_F(ScriptTest, SessionAnswersEachStatementAndGoesOnAfterMistakes) {
  std::istringstream typed("ping\nbogus\n\n# a note\nduration 5\nPing\nquit\nping\n");
  EXPECT_EQ(runner->RunSession(typed, "stdin"), 1);
  EXPECT_TRUE(runner->QuitRequested());
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\BK\\\\", "\\BK\\\\"}));
  const std::string said = err.str();
  EXPECT_EQ(said.rfind("palvo> ok\npalvo> palvo: stdin:2: unknown statement 'bogus'", 0), 0u)
      << said;
  EXPECT_NE(said.find("palvo> palvo> palvo> palvo: stdin:5: duration refused: "), std::string::npos)
      << said;
  const std::string end = "duration refused: the effect has no duration\npalvo> ok\npalvo> ok\n";
  ASSERT_GT(said.size(), end.size());
  EXPECT_EQ(said.substr(said.size() - end.size()), end);
  EXPECT_TRUE(out.str().empty());

  // Without quit, the end of the input ends the session; all done is 0.
  err.str("");
  std::istringstream ended("ping\n");
  Restart();
  EXPECT_EQ(runner->RunSession(ended, "stdin"), 0);
  EXPECT_EQ(err.str(), "palvo> ok\npalvo> \n");
}

// A stop request (Ctrl-C) ends a script or a session before its next
// statement, and a scene play where it stands: here the request comes with
// the first effect's run, so the second effect never fires and nothing after
// the play runs.
TEST_F(ScriptTest, AStopRequestEndsTheRunWhereItStands) {
  std::atomic<bool> stop{false};
  settings.stopRequested = [&stop] { return stop.load(); };
  auto stopOn = [&](const std::string& command) {
    stop = false;
    board.onCommand = [&stop, command](const SimCommand& c) {
      if (c.text == command) stop = true;
    };
  };
  Restart();
  stopOn("\\BK\\\\");
  std::istringstream script("ping\nping\n");
  EXPECT_EQ(runner->RunStream(script, "s.txt"), 0);
  EXPECT_EQ(Sent(), std::vector<std::string>{"\\BK\\\\"});

  stopOn("\\BK\\\\");
  std::istringstream typed("ping\nping\n");
  EXPECT_EQ(runner->RunSession(typed, "stdin"), 0);
  EXPECT_EQ(Sent(), std::vector<std::string>{"\\BK\\\\"});
  EXPECT_EQ(err.str(), "palvo> ok\n");

  board.onCommand = nullptr;
  stop = false;
  for (const char* line : {"effect fade", "duration 10", "scene add 3", "effect cut", "scene add 7",
                           "scene select Palvo 2", "scene update"})
    ASSERT_EQ(Run(line), Outcome::Ok) << line;
  board.ClearLog();
  stopOn("\\MX\\P\\1\\3\\\\");
  std::istringstream play("scene play 0 9\nping\n");
  EXPECT_EQ(runner->RunStream(play, "p.txt"), 0);
  board.onCommand = nullptr;
  const std::vector<std::string> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "\\MX\\P\\1\\3\\\\");
  for (const char* never : {"\\MX\\P\\1\\5\\\\", "\\MX\\P\\2\\6\\\\", "\\BK\\\\"})
    EXPECT_EQ(std::count(sent.begin(), sent.end(), never), 0) << never;
}

// With echo each statement shows on a "# > " line before its traffic.
TEST_F(ScriptTest, EchoPrintsEachStatementBeforeItsTraffic) {
  settings.echo = true;
  Restart();
  std::vector<std::string> printed;
  board.onCommand = [&](const SimCommand& c) {
    printed.push_back(out.str());
    out.str("");
    printed.push_back(c.text);
  };
  std::istringstream script("# comment\nping  \r\n\nregs read\n");
  EXPECT_EQ(runner->RunStream(script, "e.txt"), 0);
  board.onCommand = nullptr;
  printed.push_back(out.str());
  EXPECT_EQ(printed, (std::vector<std::string>{"# > ping\n", "\\BK\\\\", "# > regs read\n",
                                               "\\MX\\D\\\\", "", "\\MX\\X\\\\",
                                               "# registers: " + HexBytes(board.RegisterBlock().data(), 23) + "\n"}));
}

// Before a play, effects that cannot fire are reported; during a play in
// real time, each effect as it fires.
TEST_F(ScriptTest, ScenePlayTellsWhichEffectsFire) {
  ASSERT_EQ(Run("scene play 0 3"), Outcome::Ok);
  EXPECT_EQ(out.str(), "# scene: the timeline holds no effects; none fires\n");
  ASSERT_EQ(Run("effect fade"), Outcome::Ok);
  ASSERT_EQ(Run("duration 2"), Outcome::Ok);
  ASSERT_EQ(Run("scene add 2"), Outcome::Ok);
  ASSERT_EQ(Run("scene add 9"), Outcome::Ok);
  ASSERT_EQ(Run("scene read"), Outcome::Ok);
  out.str("");
  ASSERT_EQ(Run("scene play 0 4 50"), Outcome::Ok);
  EXPECT_EQ(out.str(),
            "# scene: Palvo 2 starts at frame 9, outside frames 0..4; it does not fire\n"
            "# frame 2: Palvo 1 fires\n");
  // As fast as possible, only what cannot fire is reported.
  out.str("");
  ASSERT_EQ(Run("scene play 3 9"), Outcome::Ok);
  EXPECT_EQ(out.str(), "# scene: Palvo 1 starts at frame 2, outside frames 3..9; it does not fire\n");
}

// `help` lists the statements, or gives one statement's usage; `quit` ends
// a script where it stands.
TEST_F(ScriptTest, HelpAndQuit) {
  ASSERT_EQ(Run("help"), Outcome::Ok);
  EXPECT_EQ(out.str().rfind("# anc OUT on|off\n", 0), 0u);
  EXPECT_NE(out.str().find("\n# vdelay N (0 or more)\n"), std::string::npos);
  out.str("");
  ASSERT_EQ(Run("help LEVEL"), Outcome::Ok);
  EXPECT_EQ(out.str(), "# " + UsageOf("level") + "\n");
  EXPECT_EQ(Run("help levle"), Outcome::Refused);
  EXPECT_NE(err.str().find("no statement is named 'levle'; did you mean 'level'?"),
            std::string::npos);
  std::istringstream script("ping\nquit\nping\n");
  Sent();
  EXPECT_EQ(runner->RunStream(script, "q.txt"), 0);
  EXPECT_EQ(Sent(), std::vector<std::string>{"\\BK\\\\"});
}

TEST(SplitStatement, KeepsTheRestOfTheLineForLabels) {
  std::string rest;
  EXPECT_EQ(SplitStatement("  label 2  Studio  B  # note", 2, &rest),
            (std::vector<std::string>{"label", "2", "Studio", "B"}));
  EXPECT_EQ(rest, "Studio  B");
  EXPECT_TRUE(SplitStatement("# only a comment", 2, &rest).empty());
  EXPECT_EQ(SplitStatement("label 1 A#1", 2, &rest).size(), 3u);
  EXPECT_EQ(rest, "A#1");
}

}  // namespace
}  // namespace palvo
