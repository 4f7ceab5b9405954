// peak_rss FD PROGRAM [ARG...]
//
// Runs PROGRAM with the standard streams given to this one, waits for it and
// writes one line to file descriptor FD:
//   "<exit status> <peak resident KiB> <user µs> <system µs>\n"
// (exit status -1 when PROGRAM ended by a signal, 127 when it could not be
// started, as shells report it), then exits 0. Exits 2, writing nothing, on a
// usage error, and 127 when it cannot run or wait for PROGRAM.
//
// Why a program of its own: Linux carries a process's peak resident memory
// over exec, so a child started straight from a benchmark would report at
// least the benchmark's own peak. This program is small and freshly executed,
// so the peak reported for its child is the child's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_rss FD PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long reportFd = std::strtol(argv[1], &end, 10);
  if (*end != '\0' || reportFd < 3 || fcntl(static_cast<int>(reportFd), F_GETFD) < 0) {
    std::fputs("peak_rss: FD must be an open descriptor above 2\n", stderr);
    return 2;
  }
  const int fd = static_cast<int>(reportFd);
  // The report is ours: the program does not inherit it.
  fcntl(fd, F_SETFD, FD_CLOEXEC);

  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("peak_rss: fork");
    return 127;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    std::perror("peak_rss: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("peak_rss: wait4");
      return 127;
    }
  }
  const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const long long userUs =
      static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
  const long long systemUs =
      static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%d %ld %lld %lld\n", exitStatus,
                                   usage.ru_maxrss, userUs, systemUs);
  if (length <= 0 || write(fd, line, static_cast<std::size_t>(length)) != length) return 127;
  return 0;
}
