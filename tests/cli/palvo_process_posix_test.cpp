// palvo as a process: its standard output as it happens, read through a pipe
// while a real-time play is still running, and the interactive session it
// runs when its standard input is a terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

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
  // descriptors given (closed here after the start).
  void Start(const std::vector<std::string>& args, int in, int out, int error, bool terminal) {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (terminal) setsid();
      dup2(in, 0);
      dup2(out, 1);
      dup2(error, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PALVO_PROGRAM, argv.data());
      _exit(127);
    }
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
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  Start(Arguments({}), slave, output[1], slave, true);
  close(slave);
  close(output[1]);

  std::string terminal, traffic;
  ASSERT_TRUE(ReadUntil(master, "palvo> ", &terminal)) << terminal;
  WriteAll(master, "ping\n");
  EXPECT_TRUE(ReadUntil(output[0], "\\BK\\\\\n", &traffic)) << traffic;
  EXPECT_TRUE(ReadUntil(master, "ok\r\npalvo> ", &terminal)) << terminal;
  terminal.clear();
  WriteAll(master, "bogus\n");
  EXPECT_TRUE(ReadUntil(master, "unknown statement 'bogus'", &terminal)) << terminal;
  EXPECT_TRUE(ReadUntil(master, "palvo> ", &terminal)) << terminal;
  traffic.clear();
  WriteAll(master, "PING\n");
  EXPECT_TRUE(ReadUntil(output[0], "\\BK\\\\\n", &traffic)) << traffic;
  WriteAll(master, "\x04");  // end of input
  std::string rest;
  ReadUntil(output[0], "\\MX\\C\\S\\\\\n", &rest);
  EXPECT_EQ(Reap(pid), 1);  // a statement was malformed
  pid = -1;
  EXPECT_EQ((traffic + rest).find("palvo>"), std::string::npos);
  close(master);
  close(output[0]);
}

}  // namespace
}  // namespace palvo
