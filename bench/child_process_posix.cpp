/*
 * Spawns the helper with four pipes, for input, output, errors and the report, and leaves it to
 * the helper to run and measure the program. One thread feeds the input while the caller polls
 * both output streams to their end; after that the helper is reaped, the clock stopped and the
 * report parsed. `started` turns true only once that report has parsed.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace palvo::bench {
namespace {

constexpr std::size_t kErrorTextLimit = 4096;
// Where the helper finds the pipe for its report.
constexpr int kReportFd = 3;

// Owns both ends. -1 marks one that is closed or handed over, so closing twice does nothing and an
// early return releases whatever is left.
struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int fds[2];
    // Close-on-exec keeps the child from holding its own copy of the input's write end, which
    // would stop it from ever seeing end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~Pipe() {
    CloseFd(read);
    CloseFd(write);
  }
};

// Writes all of `input` to `fd` and closes it; stops early when the reader
// has gone (the child exited without reading everything).
void Feed(int fd, const std::string& input) {
  std::size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

}  // namespace

ChildRun RunChild(const std::string& helper, const std::string& program,
                  const std::vector<std::string>& args, const std::string& input) {
  ChildRun run;
  // A child that exits before reading all of its input must not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe in, out, err, report;
  if (!in.Open() || !out.Open() || !err.Open() || !report.Open()) {
    run.error = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  // The report is copied last: with descriptors 0 to 2 open and 3 free, in.read is itself 3 and
  // has to reach 0 before 3 is overwritten.
  posix_spawn_file_actions_adddup2(&actions, report.write, kReportFd);
  const std::string reportArg = std::to_string(kReportFd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(helper.c_str()));
  argv.push_back(const_cast<char*>(reportArg.c_str()));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.error = "cannot start " + helper + ": " + std::strerror(spawned);
    return run;
  }
  // The child has its own copies. While ours of the write ends stayed open, the reads below would
  // never reach end of file.
  Pipe::CloseFd(in.read);
  Pipe::CloseFd(out.write);
  Pipe::CloseFd(err.write);
  Pipe::CloseFd(report.write);

  // Feeding from the calling thread could deadlock: a child blocked on a full output pipe stops
  // reading its input, and nobody would be draining that pipe.
  std::thread feeder(Feed, in.write, std::cref(input));
  in.write = -1;  // the feeder closes it

  std::vector<char> buffer(1 << 16);
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      run.error = std::string("poll: ") + std::strerror(errno);
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      ssize_t n = read(p.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll skips negative descriptors, so a finished stream stays out of later rounds.
        p.fd = -1;
        --open;
        continue;
      }
      const auto size = static_cast<std::size_t>(n);
      if (p.fd == out.read) {
        run.outputBytes += size;
        run.outputLines += static_cast<std::uint64_t>(
            std::count(buffer.data(), buffer.data() + size, '\n'));
      } else if (run.errorText.size() < kErrorTextLimit) {
        // Past the limit, errors are still read but dropped, so that a full pipe does not block
        // the child.
        run.errorText.append(buffer.data(),
                             std::min(size, kErrorTextLimit - run.errorText.size()));
      }
    }
  }
  feeder.join();

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      run.error = std::string("waitpid: ") + std::strerror(errno);
      return run;
    }
  }
  run.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string line;
  for (;;) {
    ssize_t n = read(report.read, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer.data(), static_cast<std::size_t>(n));
  }
  int exitStatus = 0;
  unsigned long long peakKiB = 0, userUs = 0, systemUs = 0;
  // The helper's own status must be 0; the program's comes from the report. The line "1 2048
  // 1500000 500000" gives exit status 1, a peak of 2048 KiB and 2.0 CPU seconds.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(line.c_str(), "%d %llu %llu %llu", &exitStatus, &peakKiB, &userUs,
                  &systemUs) != 4) {
    run.error = helper + " did not measure " + program + ": " + run.errorText;
    return run;
  }
  run.started = true;
  run.exitStatus = exitStatus;
  run.peakRssKiB = peakKiB;  // ru_maxrss is in kilobytes on Linux
  run.cpuSeconds = double(userUs + systemUs) / 1e6;
  return run;
}

}  // namespace palvo::bench
