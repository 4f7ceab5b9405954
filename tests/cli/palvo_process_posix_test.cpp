// palvo as a process: its standard output as it happens, read through a pipe
// while a real-time play is still running, the interactive session it runs
// when its standard input is a terminal, and its clean end on Ctrl-C and
// SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace palvo {
namespace {

// Generous: the cases wait for lines that come within a second; a line that
// is held back would come hours later.
constexpr auto kPatience = std::chrono::seconds(30);

// Reads from `fd` into `text` until it holds `needle`; false when the
// patience runs out or the other end closes first.
bool ReadUntil(int fd, const std::string& needle, std::string* text) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (text->find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    text->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    ASSERT_GT(put, 0);
    done += static_cast<std::size_t>(put);
  }
}

// The child's exit status, or -1 when it did not exit by itself.
int Reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// How the child ended: "exit N" or "signal N"; "running" when it had not
// ended within the patience (it is still there to be killed then).
std::string AwaitEnd(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return "running";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "stopped";
}

class PalvoProcess : public ::testing::Test {
 protected:
  ~PalvoProcess() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::vector<std::string> Arguments(std::vector<std::string> command) {
    std::vector<std::string> args = {"palvo", "--registry", (dir / "registry").string()};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }
  // Starts palvo with `args`, its standard input, output and error on the
  // descriptors given (closed here after the start). On a terminal it is the
  // terminal's session leader, so that Ctrl-C typed there reaches it. The
  // simulated board logs its commands to BoardLog().
  void Start(const std::vector<std::string>& args, int in, int out, int error, bool terminal) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string log = "PALVO_BOARD_LOG=" + BoardLog().string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("PALVO_BOARD_LOG=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(log.c_str()));
    env.push_back(nullptr);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (terminal) {
        setsid();
        ioctl(in, TIOCSCTTY, 0);
      }
      // What the test's own shell ignores must not reach the program.
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      dup2(in, 0);
      dup2(out, 1);
      dup2(error, 2);
      execve(PALVO_PROGRAM, argv.data(), env.data());
      _exit(127);
    }
  }
  std::filesystem::path BoardLog() const { return dir / "board.log"; }
  // Starts palvo without a command on a new terminal, whose other end is
  // `master`; `traffic` reads its standard output. Returns once the prompt
  // is there, and what the terminal showed in `terminal`.
  void StartSession(int* master, int* traffic, std::string* terminal) {
    int slave = -1;
    ASSERT_EQ(openpty(master, &slave, nullptr, nullptr, nullptr), 0);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    Start(Arguments({}), slave, output[1], slave, true);
    close(slave);
    close(output[1]);
    *traffic = output[0];
    ASSERT_TRUE(ReadUntil(*master, "palvo> ", terminal)) << *terminal;
  }

  test::TempDir dir;
  pid_t pid = -1;
};

// A play in real time runs for hours here; its traffic and narration reach
// the pipe frame by frame all the same.
TEST_F(PalvoProcess, StandardOutputStreamsWhileARealTimePlayRuns) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const int quiet = open("/dev/null", O_WRONLY);
  Start(Arguments({"run", "-"}), input[0], output[1], quiet, false);
  close(input[0]);
  close(output[1]);
  close(quiet);
  WriteAll(input[1], "effect fade\nduration 5\nscene add 1\nscene read\nscene play 0 100000 4\n");
  std::string seen;
  // The effect's run command, then the narration of the frame it fired at.
  ASSERT_TRUE(ReadUntil(output[0], "\n\\MX\\P\\1\\3\\\\\n", &seen)) << seen;
  EXPECT_TRUE(ReadUntil(output[0], "# frame 1: Palvo 1 fires\n", &seen)) << seen;
  close(input[1]);
  close(output[0]);
}

// On a terminal, palvo without a command prompts on standard error, answers
// each statement and goes on after a mistake; the traffic stays on standard
// output. The end of the input ends the session.
TEST_F(PalvoProcess, TerminalInputMakesAnInteractiveSession) {
  int master = -1, traffic = -1;
  std::string terminal;
  ASSERT_NO_FATAL_FAILURE(StartSession(&master, &traffic, &terminal));
  std::string output;
  WriteAll(master, "ping\n");
  EXPECT_TRUE(ReadUntil(traffic, "\\BK\\\\\n", &output)) << output;
  EXPECT_TRUE(ReadUntil(master, "ok\r\npalvo> ", &terminal)) << terminal;
  terminal.clear();
  WriteAll(master, "bogus\n");
  EXPECT_TRUE(ReadUntil(master, "unknown statement 'bogus'", &terminal)) << terminal;
  EXPECT_TRUE(ReadUntil(master, "palvo> ", &terminal)) << terminal;
  output.clear();
  WriteAll(master, "PING\n");
  EXPECT_TRUE(ReadUntil(traffic, "\\BK\\\\\n", &output)) << output;
  WriteAll(master, "\x04");  // end of input
  std::string rest;
  ReadUntil(traffic, "\\MX\\C\\S\\\\\n", &rest);
  EXPECT_EQ(Reap(pid), 1);  // a statement was malformed
  pid = -1;
  EXPECT_EQ((output + rest).find("palvo>"), std::string::npos);
  close(master);
  close(traffic);
}

// Ctrl-C (SIGINT) and SIGTERM end palvo as the end of its input would,
// whatever it waits for: the mixer shuts the board down (the shutdown
// command is the last the board receives) and the exit status is 128 plus
// the signal's number.
TEST_F(PalvoProcess, SignalsEndTheRunWithTheBoardsShutdown) {
  const char kShutdown[] = "\\MX\\C\\S\\\\\n";
  const struct Case {
    const char* what;
    int signal;
    // Statements, then what standard output shows once palvo waits.
    const char* input;
    const char* waiting;
  } cases[] = {
      {"waiting for a statement", SIGINT, "ping\n", "\\BK\\\\\n"},
      {"waiting for a statement", SIGTERM, "ping\n", "\\BK\\\\\n"},
      {"playing a scene in real time", SIGINT,
       "effect fade\nscene add 1\nscene read\nscene play 0 100000 2\n",
       "# frame 1: Palvo 1 fires\n"},
      {"playing a scene in real time", SIGTERM,
       "effect fade\nscene add 1\nscene read\nscene play 0 100000 2\n",
       "# frame 1: Palvo 1 fires\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(c.signal));
    std::filesystem::remove(BoardLog());
    int input[2], output[2], error[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(error), 0);
    Start(Arguments({"run", "-"}), input[0], output[1], error[1], false);
    close(input[0]);
    close(output[1]);
    close(error[1]);
    WriteAll(input[1], c.input);
    std::string seen;
    ASSERT_TRUE(ReadUntil(output[0], c.waiting, &seen)) << seen;
    // The input stays open: palvo waits for more, or plays for hours.
    kill(pid, c.signal);
    EXPECT_EQ(AwaitEnd(pid), "exit " + std::to_string(128 + c.signal));
    pid = -1;
    std::string messages;
    ReadUntil(error[0], "\n", &messages);
    EXPECT_NE(messages.find(c.signal == SIGINT ? "ended by SIGINT" : "ended by SIGTERM"),
              std::string::npos)
        << messages;
    const std::string log = test::ReadFileBytes(BoardLog());
    ASSERT_GE(log.size(), sizeof kShutdown - 1) << log;
    EXPECT_EQ(log.substr(log.size() - (sizeof kShutdown - 1)), kShutdown) << log;
    close(input[1]);
    close(output[0]);
    close(error[0]);
  }
}

// Ctrl-C typed in an interactive session ends it the same way.
TEST_F(PalvoProcess, CtrlCEndsAnInteractiveSessionWithTheBoardsShutdown) {
  int master = -1, traffic = -1;
  std::string terminal;
  ASSERT_NO_FATAL_FAILURE(StartSession(&master, &traffic, &terminal));
  std::string output;
  WriteAll(master, "ping\n");
  ASSERT_TRUE(ReadUntil(master, "ok\r\npalvo> ", &terminal)) << terminal;
  WriteAll(master, "\x03");  // the terminal's interrupt character
  EXPECT_EQ(AwaitEnd(pid), "exit 130");
  pid = -1;
  EXPECT_TRUE(ReadUntil(traffic, "\\BK\\\\\n", &output)) << output;
  ReadUntil(traffic, "\\MX\\C\\S\\\\\n", &output);
  const std::string log = test::ReadFileBytes(BoardLog());
  EXPECT_NE(log.find("\\BK\\\\\n\\MX\\C\\S\\\\\n"), std::string::npos) << log;
  EXPECT_TRUE(ReadUntil(master, "ended by SIGINT", &terminal)) << terminal;
  close(master);
  close(traffic);
}

// A TCP connection to 127.0.0.1:`port`; -1 when it cannot be made.
int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// `palvo serve` on a port of its choosing: it says where on standard error,
// answers a client, and on SIGTERM or Ctrl-C says goodbye to it, ends with
// the board's shutdown and the run's exit status. Off loopback it makes the
// token file, asks clients for the token and never shows it.
TEST_F(PalvoProcess, ServeAnswersClientsAndEndsWithTheBoardsShutdown) {
  const char kShutdown[] = "\\MX\\C\\S\\\\\n";
  const struct Case {
    int signal;
    const char* listen;
  } cases[] = {{SIGTERM, "127.0.0.1:0"}, {SIGINT, "127.0.0.1:0"}, {SIGTERM, "0.0.0.0:0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + ", signal " + std::to_string(c.signal));
    std::filesystem::remove(BoardLog());
    const std::filesystem::path tokenFile = dir / "token";
    std::filesystem::remove(tokenFile);
    int output[2], error[2];
    ASSERT_EQ(pipe(output), 0);
    ASSERT_EQ(pipe(error), 0);
    const int none = open("/dev/null", O_RDONLY);
    const bool wide = std::string(c.listen) == "0.0.0.0:0";
    std::vector<std::string> command = {"serve", "--listen", c.listen, "--token-file",
                                        tokenFile.string()};
    if (wide) command.push_back("--show-token");
    Start(Arguments(command), none, output[1], error[1], false);
    close(none);
    close(output[1]);
    close(error[1]);
    std::string messages;
    ASSERT_TRUE(ReadUntil(error[0], "palvo: serving on ", &messages)) << messages;
    ASSERT_TRUE(ReadUntil(error[0], "\n", &messages)) << messages;
    const int port = std::stoi(messages.substr(messages.rfind(':') + 1));
    const int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    std::string token;
    if (wide) {
      token = test::ReadFileBytes(tokenFile);
      ASSERT_EQ(token.size(), 65u);  // 64 hex digits and a line end
      token.pop_back();
      EXPECT_EQ(std::filesystem::status(tokenFile).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      WriteAll(client, "ping\n");
      std::string refused;
      EXPECT_TRUE(ReadUntil(client, "401 UNAUTHORIZED", &refused)) << refused;
      close(client);
      const int again = ConnectLoopback(port);
      ASSERT_GE(again, 0);
      WriteAll(again, "auth " + token + "\nping\nsubscribe\n");
      std::string seen;
      EXPECT_TRUE(ReadUntil(again, "602 READY", &seen)) << seen;
      kill(pid, c.signal);
      EXPECT_TRUE(ReadUntil(again, "603 BYE", &seen)) << seen;
      close(again);
    } else {
      EXPECT_FALSE(std::filesystem::exists(tokenFile));  // loopback needs none
      WriteAll(client, "ping\nsubscribe\n");
      std::string seen;
      EXPECT_TRUE(ReadUntil(client, "602 READY", &seen)) << seen;
      EXPECT_EQ(seen.rfind("200 OK\n200 OK\n601 STATE {", 0), 0u) << seen;
      kill(pid, c.signal);
      EXPECT_TRUE(ReadUntil(client, "603 BYE", &seen)) << seen;
      close(client);
    }
    EXPECT_EQ(AwaitEnd(pid), "exit " + std::to_string(128 + c.signal));
    pid = -1;
    ReadUntil(error[0], "ended by", &messages);
    if (wide) {
      EXPECT_EQ(messages.find(token), std::string::npos) << messages;
    }
    std::string traffic;
    ReadUntil(output[0], kShutdown, &traffic);
    EXPECT_NE(traffic.find("\\BK\\\\\n"), std::string::npos) << traffic;
    if (wide) {
      // --show-token shows it once, on standard output, before the traffic
      // of the statements.
      EXPECT_EQ(traffic.find("# token " + token + "\n"), traffic.find(token) - 8) << traffic;
      EXPECT_EQ(traffic.find(token, traffic.find(token) + 1), std::string::npos);
    }
    const std::string log = test::ReadFileBytes(BoardLog());
    ASSERT_GE(log.size(), sizeof kShutdown - 1) << log;
    EXPECT_EQ(log.substr(log.size() - (sizeof kShutdown - 1)), kShutdown) << log;
    close(output[0]);
    close(error[0]);
  }
}

}  // namespace
}  // namespace palvo
