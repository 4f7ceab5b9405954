/*
 * Feeds statements to a ScriptRunner, singly or as a stream, and compares what comes back with
 * exact expected text. The fixture wires one runner, one scene session and one mixer to a
 * simulated board whose log records the commands that would have gone out. A test runs a line,
 * checks the Outcome, then takes the logged commands, which also empties the log for the next
 * check. Messages gather in err and listings in out until a test clears them. The later tests
 * compare the usage listing and the error messages with a table kept here, so a change of wording
 * in the runner has to be made in both places.
 */
#include "cli/script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "cli/scene_session.h"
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
  // The members below are constructed before this body runs, so the scratch registry and the board
  // are ready when the first mixer is made.
  ScriptTest() { Restart(); }

  // A mixer freshly started on a board that has forgotten everything.
  void Restart() {
    // The runner was handed the mixer and the scene, and the scene the mixer, so they go in
    // reverse order. Resetting the mixer before the assignment below also matters: make_unique
    // would otherwise build the new mixer while the old one still held the same board.
    runner.reset();
    scene.reset();
    mixer.reset();
    mixer = std::make_unique<CVelMixer>(nullptr, &board);
    scene = std::make_unique<SceneSession>(*mixer);
    runner = std::make_unique<ScriptRunner>(*mixer, &board, out, err, scene.get());
    // Only the log is emptied here. The text in out and err and the files in the scratch folder
    // outlast a restart, so a test that needs them empty must clear them itself.
    board.ClearLog();
  }
  // Spells out the order of teardown instead of leaving it to the order of the members. The board,
  // the streams and the registry are still alive here for whatever the three objects do as they
  // end.
  ~ScriptTest() override {
    runner.reset();
    scene.reset();
    mixer.reset();
  }

  // The fixed place "test:1" turns up in the messages in err, and the tests below look for it
  // there.
  Outcome Run(const std::string& line) { return runner->RunLine(line, "test:1"); }

  // Takes the commands logged since the last call and clears the log, so a second call in a row
  // returns nothing. Tests also call it just to throw away the traffic of their preparation.
  std::vector<std::string> Sent() {
    std::vector<std::string> texts = board.CommandTexts();
    board.ClearLog();
    return texts;
  }

  // Declared first so that it is constructed before the mixer and destroyed after it; dir refers
  // to it and has to follow it.
  test::TempRegistry registry;
  const std::filesystem::path& dir = registry.Directory();
  SimBoard board;
  std::unique_ptr<CVelMixer> mixer;
  std::unique_ptr<SceneSession> scene;
  // The runner is constructed with these streams, so they are declared before it and outlive it.
  std::ostringstream out, err;
  std::unique_ptr<ScriptRunner> runner;
};

// The preparation of a Cut with default states and its plays at frame 0.
std::vector<std::string> CutBurst(const std::string& state1, const std::string& state2) {
  // Each output gets its S command with the state and then its B command; the two P commands
  // follow only when both outputs are prepared. The states are spliced in between separators and
  // so must not begin or end with a backslash.
  return {"\\MX\\S\\1\\" + state1 + "\\\\", "\\MX\\B\\1\\F\\1\\1\\1\\\\",
          "\\MX\\S\\2\\" + state2 + "\\\\", "\\MX\\B\\2\\F\\1\\2\\2\\\\",
          "\\MX\\P\\1\\1\\0\\\\",          "\\MX\\P\\2\\2\\0\\\\"};
}

// Ten fields. As the cases below show, the first four change with the inputs of layers 1 to 4, the
// fifth with the keyer, and the last with the output level.
const std::string kDefaultState = "1\\2\\3\\4\\0\\255\\255\\255\\255\\255";

// The whole list of commands is compared, so an extra, missing or reordered command fails the
// case.
TEST_F(ScriptTest, EachModelStatementGoesOutAsOneBurst) {
  struct Case {
    const char* line;
    std::vector<std::string> sent;
  };
  // A change to one output sends both outputs again, the other one with its state unchanged.
  // "input 1 2 4" puts 4 in the second field of output 1; "route 1 3" keeps only the 3 and sets
  // the other three inputs to 0; "level 2 0 50" is 50 percent of 255, 127.5, and goes out as 127.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Every expectation starts from the default state. Without a fresh mixer the input changed by
    // the first case would show up in the bursts of the next ones.
    Restart();
    EXPECT_EQ(Run(c.line), Outcome::Ok) << err.str();
    EXPECT_EQ(Sent(), c.sent);
  }
}

TEST_F(ScriptTest, LocalSettingsChangeTheModelOnly) {
  for (const char* line : {"enable 1 off", "label 2 Camera two", "output-label 2 Wall",
                           "usb-block 5", "usb-delay 7", "effect-enable off", "mix-on-read off"})
    EXPECT_EQ(Run(line), Outcome::Ok) << line;
  // Nothing empties the log inside the loop, so this one check covers all the statements above.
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
  // Drops the burst of the route statement, so that the count below is that of the fade alone.
  Sent();
  ASSERT_EQ(Run("effect fade"), Outcome::Ok);
  std::vector<std::string> prepared = Sent();
  // Two commands more than a Cut needs: output 1 has two commands ahead of its B command, which is
  // therefore at index 2 rather than 1. The size is asserted first because the next line indexes
  // the list.
  ASSERT_EQ(prepared.size(), 8u);
  // 31 is the number of frames from 0 to 30, both included; 30 is the frame that play shows last,
  // below.
  EXPECT_EQ(prepared[2], "\\MX\\B\\1\\F\\31\\1\\3\\\\");
  EXPECT_EQ(Run("frame 12"), Outcome::Ok);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\P\\1\\1\\12\\\\", "\\MX\\P\\2\\2\\12\\\\"}));
  EXPECT_EQ(Run("play"), Outcome::Ok);
  // Play starts the run on both outputs, then shows the final frame, 30, on both, so the board
  // rests on the end of the effect.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\P\\1\\1\\\\", "\\MX\\P\\2\\2\\\\",
                                              "\\MX\\P\\1\\1\\30\\\\", "\\MX\\P\\2\\2\\30\\\\"}));
  EXPECT_EQ(board.WhatIsOn(1).frame, 30);
  EXPECT_EQ(Run("swap"), Outcome::Ok);
  std::vector<std::string> swapped = Sent();
  // The run, then the exchanged outputs prepared again and shown at frame 0.
  ASSERT_EQ(swapped.size(), 2u + 8u);
  // "route 2 4" had left output 2 with layer 4 alone, 0 0 0 4. After the swap that state belongs
  // to output 1, so it now goes out in the first S command.
  EXPECT_EQ(swapped[2], "\\MX\\S\\1\\0\\0\\0\\4\\0\\255\\255\\255\\255\\255\\\\");
  EXPECT_EQ(swapped.back(), "\\MX\\P\\2\\2\\0\\\\");
  EXPECT_EQ(mixer->transition.GetPosition(), 0);
}

// Refused is for statements whose words are well formed but whose value the model does not take.
// The duration starts at 1, so "frame 2" lies past the end. "shape 5 on" is refused here, while
// "shape 6 on" counts as malformed in a later test.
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
  // Frame 15 is halfway through the 30 frames of the fade, so it is neither its first nor its last
  // frame.
  ASSERT_EQ(Run("frame 15"), Outcome::Ok);
  Sent();
  EXPECT_EQ(Run("level 1 1 10"), Outcome::Refused);
  EXPECT_TRUE(Sent().empty());
  EXPECT_NE(err.str().find("cannot be edited"), std::string::npos);
}

TEST_F(ScriptTest, MalformedStatementsAreNamedAndSendNothing) {
  // Each line has a single thing wrong. The long "regs write" has the right count of 23 words, so
  // only "zz" can make it fail, while "regs write 00" fails by its count.
  const char* const lines[] = {"bogus",        "duration ten", "level 3 1 50", "level 1 5 50",
                               "input 1 0 2",  "input 1 1 5",  "route 1 5",    "keyer 1 maybe",
                               "effect swap",  "genlock none", "standard secam", "play now",
                               "regs write 00", ("regs write zz 01 02 03 04 05 06 07 08 09 0a 0b "
                                                 "0c 0d 0e 0f 10 11 12 13 14 15 16"),
                               "label 9 X",    "output-label 1"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // Clears the messages of the line before, which would otherwise satisfy the search for
    // "test:1" below.
    err.str("");
    EXPECT_EQ(Run(line), Outcome::Malformed);
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(err.str().find("test:1"), std::string::npos) << err.str();
  }
}

// RunStream returns 1 when it reached the end but a statement was refused, and 2 when a malformed
// line stopped it.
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
  // Gives every byte a different value, so a lost or swapped one shows. The largest is 22 * 11 =
  // 242, hex f2, which still fits a byte.
  for (int i = 0; i < 23; ++i) block[i] = static_cast<std::uint8_t>(i * 11);
  board.SetRegisterBlock(block);
  EXPECT_EQ(Run("regs read"), Outcome::Ok);
  EXPECT_EQ(out.str(),
            "# registers: 00 0b 16 21 2c 37 42 4d 58 63 6e 79 84 8f 9a a5 b0 bb c6 d1 dc e7 f2\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"\\MX\\D\\\\", "\\MX\\X\\\\"}));

  // Bytes may be written with or without 0x and with a single digit: the final 7 arrives as 07 in
  // the last place.
  EXPECT_EQ(Run("regs write ff 0x1f 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7"),
            Outcome::Ok);
  // Reads the full commands and not Sent(), because the bytes travel as a payload beside the text,
  // which carries only their count, 23.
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
  // The cuts below rely on this layout: 27 bytes of header, 15 of transition and 276 of keyframes,
  // 318 in all. If the format changes, the offsets have to change with it.
  ASSERT_EQ(good.size(), 27u + 15u + 276u);

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Length 35 ends 8 bytes into the transition, and 200 ends 158 bytes into the keyframes, which
  // begin at 42. The other identifier has 22 characters and replaces bytes 5 to 26, so the file
  // keeps its length and only the identifier differs.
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
  // Dissolve was set before the save, so this holds only if neither the refused loads nor the good
  // one left another effect behind.
  EXPECT_EQ(mixer->transition.GetEffect(), kEffectDissolve);
}

TEST_F(ScriptTest, ShowTellsWhatEachOutputShows) {
  ASSERT_EQ(Run("show"), Outcome::Ok);
  // The expected text is built from the board's own description, so its wording may change freely;
  // only "frame 0" is fixed here.
  EXPECT_EQ(out.str(), "# " + board.DescribeOutput(1) + "\n# " + board.DescribeOutput(2) + "\n");
  EXPECT_NE(out.str().find("frame 0"), std::string::npos);
}

// 268435456 is 2 to the 28th, one past the largest frame accepted. A range that runs backwards,
// such as 5 to 3, and a rate of zero or less are malformed, whereas the last two lines read well
// and are refused because the scene has nothing to act on.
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
  // Drops what the preparation above sent, so that the playout's first command is at index 0.
  board.ClearLog();

  // As fast as possible: each frame is handled before the next is shown, so
  // the two runs come in order, then the stop shows the last effect again.
  ASSERT_EQ(Run("scene play 0 9"), Outcome::Ok);
  std::vector<std::string> sent = Sent();
  // Guards the four-element range taken below. Palvo 1 plays 3 and 4 on outputs 1 and 2, and Palvo
  // 2 plays 5 and 6, so the numbers tell which effect fired and in what order.
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
            (std::vector<std::string>{"\\MX\\P\\1\\3\\\\", "\\MX\\P\\2\\4\\\\",
                                      "\\MX\\P\\1\\5\\\\", "\\MX\\P\\2\\6\\\\"}));
  EXPECT_EQ(mixer->GetCurrentPrimitive(), mixer->primitives.at(2));

  // In real time (30 frames per second, about a tenth of a second), the
  // first effect fires again.
  ASSERT_EQ(Run("scene play 0 3 30"), Outcome::Ok);
  // The range 0 to 3 ends on the very frame where Palvo 1 starts, so this also shows that the last
  // frame of a range is played.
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
    "hdelay N",
    "input OUT LAYER INPUT (OUT 1|2, LAYER 1..4, INPUT 0 off or 1..4)",
    "keyer OUT on|off",
    "label INPUT TEXT (INPUT 1..4, or 5 for Program)",
    "level OUT LAYER PERCENT (OUT 1|2, LAYER 0 output level or 1..4)",
    "load FILE",
    "mix-on-read on|off",
    "output-label OUT TEXT",
    "ping",
    "play",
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
    "sharpness N",
    "show",
    "standard ntsc|pal",
    "swap",
    "usb-block N (bytes per request)",
    "usb-delay N (milliseconds after each request)",
    "usb-limit on|off",
    "vdelay N",
};

// The usage line of the statement `name`, as the help lists it.
std::string UsageOf(const std::string& name) {
  // Asks for the whole line or the name followed by a space. A plain prefix match would let "hd"
  // find "hd-reset" and "effect" find "effect-enable". An unknown name gives an empty string.
  for (const std::string& line : ScriptRunner::Usage())
    if (line == name || line.rfind(name + " ", 0) == 0) return line;
  return "";
}

// The complete text of err for one malformed statement, so it matches only if err was cleared
// before the run; "test:1" is the place that Run passes.
std::string MalformedMessage(const std::string& name) {
  return "palvo: test:1: malformed '" + name + "' (usage: " + UsageOf(name) + ")\n";
}

TEST(ScriptUsage, ListsEveryStatementAndFormOnceInNameOrder) {
  // Order counts as well as content: a space sorts before a hyphen and a hyphen before a letter,
  // hence "hd N", "hd-reset", "hdelay N". A new statement needs its line in kUsage at the right
  // place.
  EXPECT_EQ(ScriptRunner::Usage(), std::vector<std::string>(std::begin(kUsage), std::end(kUsage)));
}

// Whatever a statement takes, thirty words of "x" do not fit it; the message
// quotes the statement's line of the help listing.
TEST_F(ScriptTest, EveryStatementQuotesItsUsageWhenItsWordsDoNotFit) {
  std::string extra;
  for (int i = 0; i < 30; ++i) extra += " x";
  for (const std::string& line : ScriptRunner::Usage()) {
    // For a line of one word, such as "ping", find returns npos and substr takes the whole line.
    const std::string name = line.substr(0, line.find(' '));
    SCOPED_TRACE(name);
    err.str("");
    // Statements that end in free text fail too: "label" takes any text, but its first word must
    // be an input number and "x" is not one.
    EXPECT_EQ(Run(name + extra), Outcome::Malformed);
    EXPECT_EQ(err.str(), "palvo: test:1: malformed '" + name + "' (usage: " + line + ")\n");
  }
  EXPECT_TRUE(Sent().empty());
}

// Each argument kind on both sides of what it accepts: too few or too many
// words, numbers at and past their range, on/off, choices of words (exact
// case), hex bytes, file paths, text, frames and frame rates.
TEST_F(ScriptTest, ArgumentsAreCheckedByCountAndKind) {
  const std::string file = (dir / "show.pvs").string();
  // One byte short of the 23 that "regs write" takes, so each case below can add the last word and
  // test just that one.
  const std::string bytes22 = " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15";
  struct Case {
    std::string line;
    bool malformed;
  };
  // Limits are tried from both sides. 2147483648 is one more than a 32-bit int holds, while
  // -2147483648 just fits; as a last byte, 100 is above ff and "0x" has no digits, but "0X1F"
  // passes. A plus sign is accepted, and so is a range of one frame, 3 to 3.
  const std::vector<Case> cases = {
      {"keyer 1", true},
      {"keyer 1 on off", true},
      {"keyer 1 on", false},
      {"hd-reset now", true},
      {"level 1 1", true},
      {"level 1 1 50 50", true},
      {"level 2 -1 50", true},
      {"level +2 0 -50", false},
      {"input 2 4 -1", true},
      {"input 2 4 0", false},
      {"route 0 0", true},
      {"route 2 0", false},
      {"shape 0 on", true},
      {"shape 6 on", true},
      {"shape 4 off", false},
      {"duration 1.5", true},
      {"duration 0x10", true},
      {"duration +", true},
      {"hdelay 2147483648", true},
      {"hdelay -2147483648", false},
      {"enable 1 yes", true},
      {"effect-enable ON", true},
      {"usb-limit 1", true},
      {"anc 2 true", true},
      {"effect Cut", true},
      {"genlock freerun", true},
      {"standard PAL", true},
      {"standard ntsc", false},
      {"save", true},
      {"save " + file + " b", true},
      {"save " + file, false},
      {"load", true},
      {"load " + file, false},
      {"label 0 X", true},
      {"label 5", true},
      {"label 5 Program  out", false},
      {"output-label 3 Wall", true},
      {"output-label 1 A", false},
      {"regs read now", true},
      {"regs write" + bytes22, true},
      {"regs write" + bytes22 + " 16 17", true},
      {"regs write" + bytes22 + " 100", true},
      {"regs write" + bytes22 + " 0x", true},
      {"regs write" + bytes22 + " -1", true},
      {"regs write" + bytes22 + " 0X1F", false},
      {"scene update now", true},
      {"scene add 1 2", true},
      {"scene preview 268435456", true},
      {"scene add 268435455", false},
      {"scene play 0 1 25 25", true},
      {"scene play 0 1 25/0", true},
      {"scene play 3 3 30000/1001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    err.str("");
    // Accepted cases may have sent commands; they are dropped here so that the check for silence
    // concerns this line alone.
    Sent();
    Outcome outcome = Run(c.line);
    if (c.malformed) {
      EXPECT_EQ(outcome, Outcome::Malformed);
      EXPECT_EQ(err.str(), MalformedMessage(c.line.substr(0, c.line.find(' '))));
      EXPECT_TRUE(Sent().empty());
    } else {
      // Only the form is judged here, so an accepted line may end as Ok or as Refused. The mixer
      // is not restarted between cases, and its state carries over from one to the next.
      EXPECT_NE(outcome, Outcome::Malformed) << err.str();
    }
  }
}

TEST_F(ScriptTest, UnknownStatementsListEveryStatementAllowed) {
  std::string allowed;
  // Joins the first word of each usage line with a comma and a space, in listing order, the same
  // form the message uses.
  for (const std::string& line : ScriptRunner::Usage())
    allowed += (allowed.empty() ? "" : ", ") + line.substr(0, line.find(' '));
  // Near misses: a wrong capital, a hyphen for the space, a plural, a lone hyphen. Names have to
  // match exactly, and no part of a name is enough.
  for (const char* word : {"Ping", "regs-read", "labels", "-", "scenes"}) {
    SCOPED_TRACE(word);
    err.str("");
    EXPECT_EQ(Run(std::string(word) + " 1 X"), Outcome::Malformed);
    EXPECT_EQ(err.str(), "palvo: test:1: unknown statement '" + std::string(word) +
                             "' (allowed: " + allowed + ")\n");
  }
  EXPECT_TRUE(Sent().empty());
}

TEST(SplitStatement, KeepsTheRestOfTheLineForLabels) {
  std::string rest;
  // The 2 is the number of leading words left out of rest. Words are split at any run of spaces,
  // but rest keeps the double space inside "Studio  B" and loses the blanks and the comment after
  // it.
  EXPECT_EQ(SplitStatement("  label 2  Studio  B  # note", 2, &rest),
            (std::vector<std::string>{"label", "2", "Studio", "B"}));
  EXPECT_EQ(rest, "Studio  B");
  EXPECT_TRUE(SplitStatement("# only a comment", 2, &rest).empty());
  // A # inside a word does not begin a comment, so "A#1" stays whole both as the third word and as
  // the rest.
  EXPECT_EQ(SplitStatement("label 1 A#1", 2, &rest).size(), 3u);
  EXPECT_EQ(rest, "A#1");
}

}  // namespace
}  // namespace palvo
