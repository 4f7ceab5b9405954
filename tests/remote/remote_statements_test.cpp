// Remote statements: the replies of `palvo run`'s table, with its own words
// for refusals and mistakes, and the statements a remote client may not run.
#include "remote/remote_statements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "panel/panel_commands.h"
#include "statements/line_output.h"
#include "statements/mixer_status.h"
#include "statements/script.h"
#include "tests/remote/remote_fixture.h"

namespace palvo::test {
namespace {

// Checks what RemoteStatements answers to a line of text: the reply code, the message and the data
// lines, along with the commands that reach the simulated board. Lines go through remote->Run on
// the fixture's mixer, and the board's log is cleared first wherever traffic is compared, so that
// the commands seen belong to that line alone. For mistakes and refusals the same line then runs
// through a ScriptRunner on the same mixer, which supplies the expected message. Tests take the
// mixer's lock to read its status or keyframe or to set its panel, but not around remote->Run.
class RemoteStatementsTest : public ::testing::Test, public RemoteFixture {
 protected:
  // What `palvo run` prints on standard error for `line`, run on the same
  // mixer: the message after "palvo: WHERE: ", or nothing.
  std::string RunMessage(const std::string& line) {
    std::ostringstream out, err;
    LineOutput lines(out);
    ScriptSettings settings;
    settings.json = true;
    ScriptRunner runner(*mixer, &board, lines, err, scene.get(), settings);
    runner.RunLine(line, "here");
    const std::string text = err.str();
    const std::string prefix = "palvo: here: ";
    // A line that ran without complaint leaves nothing on err; returning here also keeps back()
    // below from being called on an empty string.
    if (text.empty()) return {};
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    // Cuts the 13 characters of the prefix and the final newline: for "palvo: here: no\n", 16
    // characters long, 16 - 13 - 1 leaves the 2 of "no".
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
  }
};

// The panel's refresh requests, as the root makes them.
class CountingPanel : public PanelView {
 public:
  bool HasWindow() const override { return true; }
  void Refresh() override { ++refreshes; }
  int refreshes = 0;
};

TEST_F(RemoteStatementsTest, DoneStatementsAnswerWithWhatTheyShowed) {
  struct Case {
    const char* line;
    ReplyCode code;
    // The data lines expected, read after the statement ran.
    std::function<std::vector<std::string>()> data;
    // The exact commands in their order; an empty list demands that the line sent the board
    // nothing.
    std::vector<std::string> sent;
  };
  // The lambdas in the table hold this by reference, so it must be declared before the table and
  // outlive it.
  const std::vector<std::string> none;
  const Case cases[] = {
      {"level 1 2 50", ReplyCode::Ok, [&] { return none; },
       {"\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\127\\255\\255\\255\\\\", "\\MX\\B\\1\\F\\1\\1\\1\\\\",
        "\\MX\\S\\2\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\", "\\MX\\B\\2\\F\\1\\2\\2\\\\",
        "\\MX\\P\\1\\1\\0\\\\", "\\MX\\P\\2\\2\\0\\\\"}},
      {"ping", ReplyCode::Ok, [&] { return none; }, {"\\BK\\\\"}},
      {"PING", ReplyCode::Ok, [&] { return none; }, {"\\BK\\\\"}},
      {"  # a comment only", ReplyCode::Ok, [&] { return none; }, {}},
      {"status", ReplyCode::OkLine,
       [&] {
         std::lock_guard<MixerLock> guard(mixer->GetLock());
         return std::vector<std::string>{StatusJson(ReadMixerStatus(*mixer))};
       },
       {}},
      {"regs read", ReplyCode::OkLine,
       [&] {
         const std::vector<std::uint8_t> block = board.RegisterBlock();
         return std::vector<std::string>{"registers: " + HexBytes(block.data(), block.size())};
       },
       {"\\MX\\D\\\\", "\\MX\\X\\\\"}},
      {"help level", ReplyCode::OkLine,
       [&] { return std::vector<std::string>{*ScriptRunner::UsageOf("level")}; }, {}},
      {"help", ReplyCode::OkBlock, [&] { return ScriptRunner::Usage(); }, {}},
      {"show", ReplyCode::OkBlock,
       [&] {
         return std::vector<std::string>{board.DescribeOutput(1), board.DescribeOutput(2)};
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    board.ClearLog();
    const StatementReply reply = remote->Run(c.line);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.message, "");
    EXPECT_EQ(reply.data, c.data());
    EXPECT_EQ(board.CommandTexts(), c.sent);
  }
  // The statements reached the mixer.
  std::lock_guard<MixerLock> guard(mixer->GetLock());
  EXPECT_EQ(ShownPercent(mixer->GetCurrentKeyframe()->GetOutput(1)->GetLevel(2)), 50);
}

TEST_F(RemoteStatementsTest, MistakesAndRefusalsCarryTheMessageOfPalvoRun) {
  struct Case {
    const char* line;
    ReplyCode code;
    // Null where the wording is not pinned here; such a line is still compared with RunMessage.
    const char* message;
  };
  const Case cases[] = {
      {"levl 1 2 50", ReplyCode::Malformed, "unknown statement 'levl'; did you mean 'level'?"},
      {"lvl 1 2 50", ReplyCode::Malformed, nullptr},
      {"level 3 2 50", ReplyCode::Malformed,
       "malformed 'level': OUT must be 1 or 2, not '3' (usage: level OUT LAYER PERCENT (OUT "
       "1|2, LAYER 0 output level or 1..4))"},
      {"regs", ReplyCode::Malformed, nullptr},
      {"Frame 5", ReplyCode::Refused, "frame refused: the effect has no duration"},
      {"hd 9", ReplyCode::Refused, "hd refused: HD standard must be 1 to 5"},
      {"help nothing", ReplyCode::Refused, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    board.ClearLog();
    const StatementReply reply = remote->Run(c.line);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_TRUE(reply.data.empty());
    if (c.message) {
      EXPECT_EQ(reply.message, c.message);
    }
    // Without this, two empty messages would pass the comparison below.
    EXPECT_FALSE(reply.message.empty());
    // Runs the line a second time on the same mixer and board, so the traffic check that follows
    // covers both runs. A refusal that altered the mixer could give a different message here.
    EXPECT_EQ(reply.message, RunMessage(c.line));
    EXPECT_TRUE(board.CommandTexts().empty());
  }
}

// Statements that name a file on this machine, drive the host's scene or end
// the run are refused before anything runs: no file, no traffic, no event.
TEST_F(RemoteStatementsTest, StatementsNotAllowedRemotelyReachNothing) {
  const std::filesystem::path file = registry.Directory() / "remote.set";
  // The file really exists and was written by the mixer, so a refused load cannot be put down to a
  // missing file.
  ASSERT_TRUE(mixer->SaveSettings(file.string()));
  const std::filesystem::path written = registry.Directory() / "written.set";
  struct Case {
    std::string line;
    const char* name;
  };
  const Case cases[] = {
      {"save " + written.string(), "save"}, {"SAVE", "save"},
      {"load " + file.string(), "load"},    {"Load " + file.string(), "load"},
      {"scene add 5", "scene"},             {"scene play 0 10 25", "scene"},
      {"SCENE read", "scene"},              {"quit", "quit"},
      {"Quit now", "quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    board.ClearLog();
    const StatementReply reply = remote->Run(c.line);
    EXPECT_EQ(reply.code, ReplyCode::NotAllowed);
    // The name comes back in lower case however it was typed: "Quit now" gives "quit is not
    // allowed remotely".
    EXPECT_EQ(reply.message, std::string(c.name) + " is not allowed remotely");
    EXPECT_TRUE(reply.data.empty());
    EXPECT_EQ(board.RequestTotal(), 0u);
    EXPECT_EQ(board.OpenAttempts(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_TRUE(scene->Effects().empty());
  // Events() returns everything logged since the fixture was built, so this covers all the lines
  // above and the SaveSettings call as well.
  EXPECT_TRUE(log.Events().empty());
}

TEST_F(RemoteStatementsTest, ThePanelIsAskedToRefreshAfterEachStatementThatRan) {
  CountingPanel panel;
  {
    std::lock_guard<MixerLock> guard(mixer->GetLock());
    mixer->SetPanel(&panel);
  }
  struct Case {
    const char* line;
    // Counts running, not change: "status" only reads and still asks for one refresh, while an
    // unknown or disallowed line asks for none.
    int refreshes;
  };
  const Case cases[] = {
      {"level 1 2 40", 1}, {"status", 1}, {"frame 3", 1},  // refused, but it ran
      {"bogus", 0},       {"save x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    panel.refreshes = 0;
    remote->Run(c.line);
    EXPECT_EQ(panel.refreshes, c.refreshes);
  }
  // The panel is a local that dies before the fixture's mixer, so the mixer must let go of its
  // pointer before the test returns.
  std::lock_guard<MixerLock> guard(mixer->GetLock());
  mixer->SetPanel(nullptr);
}

// A failure of the server itself (memory running out under a statement) is
// its own reply; the mixer goes on.
TEST_F(RemoteStatementsTest, AnExceptionUnderAStatementIsAServerError) {
  bool fail = true;
  board.onCommand = [&fail](const SimCommand& command) {
    if (fail && command.text == "\\BK\\\\") {
      // Cleared before the throw, so the hook fails one command only and the next ping gets
      // through.
      fail = false;
      throw std::bad_alloc();
    }
  };
  const StatementReply reply = remote->Run("ping");
  EXPECT_EQ(reply.code, ReplyCode::ServerError);
  EXPECT_EQ(reply.message, "the statement failed: std::bad_alloc");
  EXPECT_STREQ(ReplyWord(reply.code), "ERROR");
  EXPECT_EQ(remote->Run("ping").code, ReplyCode::Ok);
  EXPECT_EQ(remote->Run("level 2 1 10").code, ReplyCode::Ok);

  // One that leaves a play half-way: the mixer's changes are still seen.
  fail = true;
  board.onCommand = [&fail](const SimCommand& command) {
    if (fail && command.text.rfind("\\MX\\P\\", 0) == 0) {
      fail = false;
      throw std::bad_alloc();
    }
  };
  EXPECT_EQ(remote->Run("play").code, ReplyCode::ServerError);
  // Drops the events logged so far, including any from the interrupted play, so that the next
  // Take() holds only those of the level statement.
  log.Take();
  EXPECT_EQ(remote->Run("level 2 1 60").code, ReplyCode::Ok);
  const std::vector<StateEvent> events = log.Take();
  ASSERT_EQ(events.size(), 1u);
  // The document counts from 0, the statement from 1: output 2, layer 1 is outputs[1], layers[0].
  EXPECT_EQ(Document()["outputs"][1]["layers"][0]["level"], 60);
  // The hook refers to the local flag, while the board lives on until the fixture is torn down.
  board.onCommand = nullptr;
}

}  // namespace
}  // namespace palvo::test
