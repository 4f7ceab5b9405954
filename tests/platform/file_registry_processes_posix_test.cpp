// The file registry shared by processes: several writer processes
// (registry_writer) change one hive file at once.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_registry.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace palvo {
namespace {

// Starts `program` with `args`; -1 when it cannot be started.
pid_t Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status of `pid`; -1 when it did not exit normally.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "P<writer>V": the prefix of one writer's values. Appended in place: GCC 12
// warns (-Wrestrict) on the inlined copies of `"P" + std::to_string(...)` in
// optimised builds.
std::string Prefix(int writer) {
  std::string prefix = "P";
  prefix += std::to_string(writer);
  prefix += 'V';
  return prefix;
}

TEST(FileRegistryProcesses, WritersOfOneFileKeepEachOthersValues) {
  constexpr int kWriters = 4;
  constexpr int kValues = 150;
  test::TempDir dir;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid =
        Start(PALVO_REGISTRY_WRITER, {dir.Path().string(), Prefix(w), std::to_string(kValues)});
    ASSERT_GT(pid, 0) << "cannot start " << PALVO_REGISTRY_WRITER;
    writers.push_back(pid);
  }
  for (pid_t pid : writers) EXPECT_EQ(Wait(pid), 0);

  const FileRegistryPaths paths = FileRegistry::PathsInDirectory(dir.Path());
  FileRegistry registry(paths.user, paths.machine);
  RegKey key = kInvalidRegKey;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, "Software\\Orvane\\Palvo", 0, &key), RegStatus::Ok);
  int found = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (std::uint32_t i = 0; i < kValues; ++i) {
      std::uint32_t value = ~0u;
      std::uint32_t size = 4;
      std::string name = Prefix(w);
      name += std::to_string(i);
      if (registry.QueryValue(key, name, nullptr, &value, &size) == RegStatus::Ok && value == i)
        ++found;
    }
  }
  EXPECT_EQ(found, kWriters * kValues);
}

}  // namespace
}  // namespace palvo
