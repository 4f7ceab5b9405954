// The settings archive on POSIX: what is not a regular file is refused
// without waiting, a save cut short by the system keeps the old file, a new
// version keeps the old one's permissions and links, and no one can make a
// save fail by creating the file it is written to first.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/archive.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

namespace fs = std::filesystem;

// Opens `path` in `mode` on another thread. When the open is still waiting
// after a bound far beyond any honest open, the other end of a FIFO there is
// opened to let it go, and the test fails.
bool OpensWithoutWaiting(const std::string& path, Archive::Mode mode, std::string* error,
                         bool* opened) {
  auto open = std::async(std::launch::async, [&] {
    return Archive::Open(path, mode, error) != nullptr;
  });
  if (open.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
    *opened = open.get();
    return true;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  *opened = open.get();
  if (fd >= 0) ::close(fd);
  return false;
}

TEST(ArchivePosixTest, PipesAndDevicesAreRefusedAtOnce) {
  test::TempDir dir;
  const std::string fifo = (dir / "settings.pvs").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {{"a FIFO", fifo}, {"a character device", "/dev/null"}};
  for (const Case& c : cases) {
    for (Archive::Mode mode : {Archive::Mode::Read, Archive::Mode::Write}) {
      SCOPED_TRACE(std::string(c.what) + (mode == Archive::Mode::Read ? ", load" : ", save"));
      std::string error;
      bool opened = true;
      EXPECT_TRUE(OpensWithoutWaiting(c.path, mode, &error, &opened)) << "the open waited";
      EXPECT_FALSE(opened);
      EXPECT_FALSE(error.empty());
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "a refused save leaves the FIFO where it was";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ArchivePosixTest, ASaveCutShortByAFileSizeLimitKeepsTheOldFile) {
  test::TempDir dir;
  const fs::path file = dir / "settings.pvs";
  const std::string old(Archive::kBufferSize + 77, 'o');
  test::WriteFileBytes(file, old);

  // In a child, so that the limit binds nobody else; a write past the limit
  // fails instead of raising SIGXFSZ.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2 * Archive::kBufferSize, 2 * Archive::kBufferSize};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    auto out = Archive::Open(file.string(), Archive::Mode::Write);
    if (!out) ::_exit(2);
    const std::string fresh(5 * Archive::kBufferSize, 'n');
    const bool wrote = out->Write(fresh.data(), fresh.size());
    ::_exit(!wrote && !out->Close() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save reported success, 2: it did not open";
  const std::string bytes = test::ReadFileBytes(file);
  EXPECT_TRUE(bytes == old) << "the file holds " << bytes.size() << " other bytes";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
      << "the cut-short version is not left beside the file";
}

TEST(ArchivePosixTest, ANewVersionKeepsThePermissionsAndTheLinkOfTheOldFile) {
  test::TempDir dir;
  const fs::path file = dir / "settings.pvs";
  const fs::path link = dir / "current.pvs";
  test::WriteFileBytes(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_symlink("settings.pvs", link);

  auto out = Archive::Open(link.string(), Archive::Mode::Write);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->WriteU32(0x04030201u));
  ASSERT_TRUE(out->Close());

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::ReadFileBytes(file), "\x01\x02\x03\x04");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Before a new process could pick a name for the new version's file, another
// creates a file at every name a scheme of process id and counter would give
// it: the save still succeeds and leaves those files alone.
TEST(ArchivePosixTest, FilesCreatedAtPredictableNamesDoNotStopASave) {
  test::TempDir dir;
  const fs::path file = dir / "settings.pvs";
  test::WriteFileBytes(file, "old");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Waits until the names are taken, then saves as a new process.
    ::close(go[1]);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(3);
    ::execl(PALVO_ARCHIVE_SAVER, PALVO_ARCHIVE_SAVER, file.c_str(), static_cast<char*>(nullptr));
    ::_exit(4);
  }
  ::close(go[0]);
  // <file>.tmp<pid>-<counter>-<attempt>: the counter starts at 0 in a new
  // process and counts every attempt.
  const std::string pid = std::to_string(child);
  for (int n = 0; n < 100; ++n)
    test::WriteFileBytes(file.string() + ".tmp" + pid + "-" + std::to_string(n) + "-" +
                             std::to_string(n),
                         "");
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save failed, 3 or 4: the saver did not start";
  EXPECT_EQ(test::ReadFileBytes(file), "saved");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 101)
      << "the files in the way are left alone";
}

}  // namespace
}  // namespace palvo
