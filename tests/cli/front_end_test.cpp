// The pieces of the front end around the statements: the traffic printer,
// the command line, the script file, the JSON writer and the registry's
// machine key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/builtin_ports.h"
#include "board/sim_board.h"
#include "cli/command_line.h"
#include "statements/json_writer.h"
#include "statements/line_output.h"
#include "statements/message_text.h"
#include "statements/registry_setup.h"
#include "statements/script.h"
#include "cli/traffic.h"
#include "model/mixer.h"
#include "platform/file_registry.h"
#include "platform/reg_text_codec.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

// A stream buffer that records what had been written each time the stream
// was flushed.
class FlushRecorder : public std::stringbuf {
 public:
  // Each entry is the whole text so far, not just what was added since the flush before.
  std::vector<std::string> flushed;

 protected:
  // std::ostream::flush ends up here. Returning 0 reports success; -1 would set the stream's
  // badbit and stop later output.
  int sync() override {
    flushed.push_back(str());
    return 0;
  }
};

// Each command is on the stream, flushed, as soon as the board completes it,
// not when the statement that caused it ends; a register write's bytes come
// with their command.
TEST(Traffic, EachCommandIsFlushedWhenTheBoardReceivesIt) {
  FlushRecorder recorder;
  std::ostream stream(&recorder);
  LineOutput out(stream);
  SimBoard board;
  // Held in an optional so that the test can destroy the printer early, while the board, the
  // handle and the output live on.
  std::optional<TrafficPrinter> printer(std::in_place, board, false, out);
  const DeviceHandle handle = board.Open(SimBoard::DevicePath(0));
  // The ASSERT inside leaves only this lambda when it fails, not the test.
  auto write = [&](const std::string& bytes) {
    std::uint32_t moved = 0;
    ASSERT_TRUE(board.BulkWrite(handle, kCommandPipe, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                static_cast<std::uint32_t>(bytes.size()), &moved));
  };
  write("\\BK");
  EXPECT_TRUE(recorder.flushed.empty());  // half a command prints nothing
  write("\\\\");
  EXPECT_EQ(recorder.flushed, std::vector<std::string>{"\\BK\\\\\n"});
  write("\\MX\\U\\23\\\\");
  write(std::string(23, '\x01'));
  // The command announces 23 raw bytes, and they arrive in a second write. Two flushes in all, not
  // three, show that command and data are held back and printed together.
  ASSERT_EQ(recorder.flushed.size(), 2u);
  EXPECT_EQ(recorder.flushed[1], "\\BK\\\\\n\\MX\\U\\23\\\\\n" +
                                     HexBytes(std::vector<std::uint8_t>(23, 1).data(), 23) + "\n");
  printer.reset();
  // The board still accepts this command, but with the printer gone nothing more reaches the
  // stream.
  write("\\BK\\\\");
  EXPECT_EQ(recorder.flushed.size(), 2u);
  board.Close(handle);
}

// The board's own observers (the command log of PALVO_BOARD_LOG) see every
// command and request whether the traffic shows commands or requests, and
// are the board's alone again once the printer is gone.
TEST(Traffic, ThePrinterKeepsTheObserversTheBoardHad) {
  for (const bool requests : {false, true}) {
    SCOPED_TRACE(requests ? "--requests" : "commands");
    std::ostringstream stream;
    LineOutput out(stream);
    SimBoard board;
    std::vector<std::string> logged;
    // Both observers are set before the printer exists, so the printer has to pass events on to
    // them while it listens and put them back when it is destroyed.
    board.onCommand = [&](const SimCommand& c) { logged.push_back("command " + c.text); };
    board.onRequest = [&](const SimRequest& r) {
      logged.push_back("request " + std::to_string(r.transferred));
    };
    const DeviceHandle handle = board.Open(SimBoard::DevicePath(0));
    auto ping = [&] {
      std::uint32_t moved = 0;
      const std::string bytes = "\\BK\\\\";
      ASSERT_TRUE(board.BulkWrite(handle, kCommandPipe,
                                  reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  static_cast<std::uint32_t>(bytes.size()), &moved));
    };
    {
      TrafficPrinter printer(board, requests, out);
      ping();
    }
    // The ping is five bytes on pipe 3, all of them moved, hence 5/5. The other mode prints the
    // bare command.
    EXPECT_EQ(stream.str(), requests ? "write 3 5/5 \\BK\\\\\n" : "\\BK\\\\\n");
    ping();
    // One ping ran under the printer and one after it, and both must be logged in full. The board
    // reports a request before the command that the request completes.
    EXPECT_EQ(logged, (std::vector<std::string>{"request 5", "command \\BK\\\\",
                                                "request 5", "command \\BK\\\\"}));
    // The first newline is also the last character, so the stream holds a single line and the
    // second ping printed nothing.
    EXPECT_EQ(stream.str().find('\n'), stream.str().size() - 1) << "printed once only";
    board.Close(handle);
  }
}

TEST(Traffic, RequestsShowTheirBytesAsTextOrHex) {
  SimRequest text;
  text.pipe = 3;
  text.requested = 5;
  text.transferred = 5;
  text.ok = true;
  text.bytes = {'\\', 'B', 'K', '\\', '\\'};
  EXPECT_EQ(RequestLine(text), "write 3 5/5 \\BK\\\\");
  SimRequest read = text;
  read.direction = SimDirection::Read;
  read.pipe = 11;
  read.requested = 4;
  read.transferred = 2;
  // Four bytes are stored but only two count as transferred, so the line shows 17 00 and leaves
  // the rest out.
  read.bytes = {0x17, 0x00, 0x00, 0x00};
  EXPECT_EQ(RequestLine(read), "read 11 2/4 17 00");
  // The bytes stay in place here, which shows that a failed request prints "failed" instead of any
  // data.
  read.ok = false;
  read.transferred = 0;
  EXPECT_EQ(RequestLine(read), "read 11 0/4 failed");
}

struct Parsed {
  // Empty means that the run goes on with the parsed line; a value is the exit status to end with
  // at once.
  std::optional<int> status;
  CommandLine line;
  std::string out, err;
};

// The terminal flag is passed in rather than asked of the system, so results do not depend on how
// the tests are started.
Parsed Parse(std::vector<std::string> args, bool terminal = false) {
  Parsed p;
  std::ostringstream out, err;
  p.status = ParseCommandLine(args, terminal, &p.line, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CommandLineParse, CommandsAndOptions) {
  RegisterBuiltinPorts();
  using Command = CommandLine::Command;
  // The same words can mean different things: "run -" is a script without a terminal and a session
  // with one, while panel gives Panel either way. The row without arguments needs the terminal, as
  // without one the parser refuses to start.
  const struct {
    std::vector<std::string> args;
    bool terminal;
    Command command;
    std::string script;
  } cases[] = {
      {{"demo"}, false, Command::Demo, ""},
      {{"run", "show.txt"}, true, Command::Script, "show.txt"},
      {{"run", "-"}, false, Command::Script, "-"},
      {{"run", "-"}, true, Command::Session, "-"},
      {{}, true, Command::Session, ""},
      {{"--json", "status"}, false, Command::Status, ""},
      {{"--registry", "/r", "init-machine"}, false, Command::InitMachine, ""},
      {{"panel"}, true, Command::Panel, ""},
      {{"panel", "show.txt"}, false, Command::Panel, "show.txt"},
      {{"panel", "-"}, false, Command::Panel, "-"},
  };
  for (const auto& c : cases) {
    // Calling back() on an empty vector is undefined, and one row has no arguments.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    Parsed p = Parse(c.args, c.terminal);
    EXPECT_FALSE(p.status) << p.err;
    EXPECT_EQ(p.line.command, c.command);
    EXPECT_EQ(p.line.script, c.script);
  }
  Parsed p = Parse({"--echo", "--requests", "--json", "--board", "sim", "--registry", "d", "demo"});
  EXPECT_TRUE(p.line.echo && p.line.requests && p.line.json);
  EXPECT_EQ(p.line.boardName, "sim");
  EXPECT_EQ(p.line.boardOrigin, "--board");
  EXPECT_EQ(p.line.registryDir, "d");
  EXPECT_FALSE(p.line.usbId);
  // Both halves are read as hexadecimal, with or without 0x and without padding, so "2" becomes
  // 0x0002.
  Parsed boards = Parse({"--usb-id", "0x1d6b:2", "boards"});
  EXPECT_EQ(boards.line.command, CommandLine::Command::Boards);
  ASSERT_TRUE(boards.line.usbId);
  EXPECT_EQ(*boards.line.usbId, (UsbId{0x1d6b, 0x0002}));

  // No options are given here, so these are the defaults that serve falls back on.
  p = Parse({"serve"});
  EXPECT_EQ(p.line.command, Command::Serve);
  EXPECT_EQ(p.line.listen, "127.0.0.1:7870");
  EXPECT_FALSE(p.line.showToken);
  // Here the options follow the command word, where the call with demo had them before it; both
  // orders are accepted.
  p = Parse({"serve", "--listen", "[::1]:0", "--token-file", "t", "--show-token"});
  EXPECT_FALSE(p.status) << p.err;
  EXPECT_EQ(p.line.command, Command::Serve);
  EXPECT_EQ(p.line.listen, "[::1]:0");
  EXPECT_EQ(p.line.tokenFile, "t");
  EXPECT_TRUE(p.line.showToken);
}

// Whatever keeps the run from starting is said, and ends with status 3.
TEST(CommandLineParse, WhatKeepsTheRunFromStartingIsSaid) {
  // Messages are compared whole, so a new command or a changed wording means editing several rows.
  // An option of serve used elsewhere is reported as misplaced, not as unknown. The value 10000:1
  // fails because its first half needs more than four hexadecimal digits. The 500 letters resemble
  // no command, so no suggestion appears, and the quoted word is cut to 40.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"run"}, "palvo: run needs the FILE to read statements from ('-' for standard input)\n"},
      {{"run", "a.txt", "b.txt"}, "palvo: run takes one argument; 'b.txt' is one too many\n"},
      {{"demo", "x"}, "palvo: demo takes no arguments; 'x' is one too many\n"},
      {{"panel", "a.txt", "b.txt"}, "palvo: panel takes one argument; 'b.txt' is one too many\n"},
      {{"pnael"},
       "palvo: unknown command 'pnael'; did you mean 'panel'? (commands: demo, run, panel, "
       "status, boards, serve, init-machine, help; 'palvo --help' says more)\n"},
      {{"rnu", "a.txt"},
       "palvo: unknown command 'rnu'; did you mean 'run'? (commands: demo, run, panel, status, "
       "boards, serve, init-machine, help; 'palvo --help' says more)\n"},
      {{"serve", "x"}, "palvo: serve takes no arguments; 'x' is one too many\n"},
      {{"--listen"}, "palvo: --listen needs a value\n"},
      {{"--listen", "0.0.0.0:1", "status"}, "palvo: --listen is an option of 'serve'\n"},
      {{"--show-token", "run", "-"}, "palvo: --show-token is an option of 'serve'\n"},
      {{"--regsitry", "d"}, "palvo: unknown option '--regsitry'; 'palvo --help' lists the options\n"},
      {{"--board"}, "palvo: --board needs a value\n"},
      {{"--usb-id"}, "palvo: --usb-id needs a value\n"},
      {{"--usb-id", "0547-2131", "boards"},
       "palvo: --usb-id '0547-2131' is not VID:PID in hexadecimal (for example 0547:2131)\n"},
      {{"--usb-id", "10000:1"},
       "palvo: --usb-id '10000:1' is not VID:PID in hexadecimal (for example 0547:2131)\n"},
      {{"boards", "x"}, "palvo: boards takes no arguments; 'x' is one too many\n"},
      {{"help", "levle"}, "palvo: no statement is named 'levle'; did you mean 'level'?\n"},
      {{std::string(500, 'z')},
       "palvo: unknown command '" + std::string(40, 'z') +
           "...' (commands: demo, run, panel, status, boards, serve, init-machine, help; 'palvo "
           "--help' says "
           "more)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Parsed p = Parse(c.args);
    // An empty status never equals a number, so a parse that would let the run go on fails here
    // too.
    EXPECT_EQ(p.status, kExitCouldNotStart);
    EXPECT_EQ(p.err, c.message);
    EXPECT_TRUE(p.out.empty());
  }
  // Without a command and without a terminal there is nothing to do.
  Parsed none = Parse({});
  EXPECT_EQ(none.status, kExitCouldNotStart);
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(none.err.rfind("usage: palvo ", 0), 0u);
}

TEST(CommandLineParse, HelpAndVersionGoToStandardOutput) {
  Parsed version = Parse({"--version"});
  EXPECT_EQ(version.status, 0);
  // The version macro must expand to a string literal, because the compiler joins it with its
  // neighbours.
  EXPECT_EQ(version.out, "palvo " PALVO_TEST_VERSION "\n");
  for (const char* help : {"help", "--help", "-h"}) {
    Parsed p = Parse({help});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out.rfind("usage: palvo ", 0), 0u);
    // The leading newline ties the match to the start of a line, so the same words inside a
    // sentence would not do.
    EXPECT_NE(p.out.find("\nexit status: 0 all done; 1 something was refused"), std::string::npos);
    EXPECT_NE(p.out.find("\n  scene add IN | "), std::string::npos);
    EXPECT_NE(p.out.find("\n  panel [FILE]      run FILE's statements, then the operator panel"),
              std::string::npos);
  }
  // The capital letter is deliberate: statement names are looked up without regard to case.
  Parsed one = Parse({"help", "Label"});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out, *ScriptRunner::UsageOf("label") + "\n");
}

// A script that cannot be read is refused with the system's reason.
TEST(CommandLineScript, ScriptsThatCannotBeReadSayWhy) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "ok.txt", "ping\n");
  std::ifstream file;
  std::string why;
  EXPECT_TRUE(OpenScript((dir / "ok.txt").string(), &file, &why));
  // The expected reasons come from the standard error codes, so they follow the platform's own
  // wording. The folder needs a row of its own because on some systems a file stream opens a
  // folder and fails only on the first read.
  const struct {
    std::filesystem::path path;
    std::string why;
  } cases[] = {
      {dir.Path(), std::make_error_code(std::errc::is_a_directory).message()},
      {dir / "missing.txt", std::make_error_code(std::errc::no_such_file_or_directory).message()},
      {dir / "missing" / "deeper.txt",
       std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::ifstream other;
    // Two rows expect the same message, so text left over from the one before could hide a call
    // that sets nothing.
    why.clear();
    EXPECT_FALSE(OpenScript(c.path.string(), &other, &why));
    EXPECT_EQ(why, c.why);
  }
}

// A long path keeps both its ends in a message, so that the file's name
// stays in view; a short one is quoted whole.
TEST(MessageText, PathsKeepTheirEnds) {
  // Expected texts are joined with std::string on the left: GCC 12 warns
  // wrongly (-Wrestrict) on "text" + a temporary string in optimised builds.
  const std::string quote = "'";
  const std::string folder = "/srv/" + std::string(100, 'd');
  // The path has 114 characters. The first 40 stay, then come three dots and the last 40, which
  // are 31 letters d and the 9 of "/show.txt".
  EXPECT_EQ(QuotedPath(folder + "/show.txt"),
            quote + folder.substr(0, 40) + "..." + std::string(31, 'd') + "/show.txt'");
  // At 80 characters the two ends of 40 meet, so this is the longest path still quoted whole.
  const std::string exact(80, 'p');
  EXPECT_EQ(QuotedPath(exact), quote + exact + "'");
  // Valid UTF-8 passes through unchanged, while the control byte becomes the four visible
  // characters \x01.
  EXPECT_EQ(QuotedPath("/tmp/\xc3\xa9t\xc3\xa9\x01.txt"), "'/tmp/\xc3\xa9t\xc3\xa9\\x01.txt'");
  // Quoted keeps only the front: 41 characters are already one too many and lose their last to the
  // dots.
  EXPECT_EQ(Quoted(std::string(41, 'q')), quote + std::string(40, 'q') + "...'");
}

TEST(JsonWriter, EscapesStringsAndPlacesSeparators) {
  const struct {
    std::string text;
    std::string json;
  } strings[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\r\b\f", "\"a\\nb\\tc\\r\\b\\f\""},
      {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
      {"bad \xff\xc3 end", "\"bad \xef\xbf\xbd\xef\xbf\xbd end\""},
  };
  for (const auto& s : strings) {
    SCOPED_TRACE(s.json);
    EXPECT_EQ(JsonString(s.text), s.json);
  }
  // Nested empty containers test the separators: a comma must follow a closed object, yet none may
  // appear just after an opening bracket.
  JsonWriter json;
  json.BeginObject()
      .Key("a").Int(-1)
      .Key("b").BeginArray().Bool(true).Null().BeginObject().EndObject().BeginArray().EndArray().EndArray()
      .Key("c").String("x")
      .EndObject();
  EXPECT_EQ(json.Text(), "{\"a\":-1,\"b\":[true,null,{},[]],\"c\":\"x\"}");
}

// init-machine's step: the machine file with the mixer's key, in the form the
// file registry writes, after which the whole setup can be saved; an existing
// file is never touched.
TEST(MachineKey, CreatedOnceThenTheSetupSaves) {
  test::TempRegistry registry;
  const FileRegistryPaths& files = registry.Paths();
  std::string message;
  ASSERT_TRUE(CreateMachineKey(files, &message)) << message;
  EXPECT_EQ(message, "created " + files.machine.string() +
                         " with the machine key HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo");
  std::string created;
  // The file is stored encoded, so it is decoded before comparing. The text lists each parent key
  // on its own, down to the mixer's.
  ASSERT_TRUE(DecodeRegFileText(test::ReadFileBytes(files.machine), &created));
  EXPECT_EQ(created,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n\r\n");
  {
    SimBoard board;
    CVelMixer mixer(nullptr, &board);
    // Saves through the scratch registry into the file just created, which the search for HDelay
    // below confirms.
    EXPECT_TRUE(mixer.setup.Persist(kPersistSave, nullptr));
  }
  // Taken as raw bytes after the save, so the later comparison catches even a rewrite that leaves
  // the decoded text the same.
  const std::string saved = test::ReadFileBytes(files.machine);
  std::string savedText;
  ASSERT_TRUE(DecodeRegFileText(saved, &savedText));
  EXPECT_NE(savedText.find("\"HDelay\"=dword:00000301"), std::string::npos);

  // The file now holds saved settings; a second creation that replaced it with the bare key would
  // lose them.
  EXPECT_FALSE(CreateMachineKey(files, &message));
  EXPECT_EQ(message, files.machine.string() + " already exists; it was left as it is");
  EXPECT_EQ(test::ReadFileBytes(files.machine), saved);
  // user.reg and machine.reg beside their writers' lock files, no temporary file.
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(files.machine.parent_path()))
    leftovers.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers,
            (std::vector<std::string>{"machine.reg", "machine.reg.lock", "user.reg", "user.reg.lock"}));
}

// The folder of the machine file is made when missing, as the user file's is.
TEST(MachineKey, FolderIsCreatedWhenMissing) {
  test::TempDir dir;
  // Neither "new" nor "folder" exists yet, so two levels have to be made, not just the last.
  const FileRegistryPaths files = FileRegistry::PathsInDirectory(dir / "new" / "folder");
  std::string message;
  ASSERT_TRUE(CreateMachineKey(files, &message)) << message;
  EXPECT_TRUE(std::filesystem::is_regular_file(files.machine));
  // Looking up the registry files for the same folder must lead to the file that was just made.
  EXPECT_EQ(RegistryFiles(dir / "new" / "folder")->machine, files.machine);
}

}  // namespace
}  // namespace palvo
