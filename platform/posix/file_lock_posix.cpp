#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace palvo {

// flock, not fcntl: fcntl's locks belong to the process, so they would not
// keep two holders of one process apart, and closing any descriptor of the
// file would drop them.
std::intptr_t FileLock::OpenLockFile(const std::filesystem::path& path, bool create,
                                     std::string* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  } while (fd < 0 && errno == EINTR);
  // A lock file someone else made may be only readable to this user; a
  // read-only descriptor locks as well.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open the lock file: ") + std::strerror(errno);
    return kNoHandle;
  }
  return fd;
}

FileLock::Attempt FileLock::TryLock(std::intptr_t file, bool exclusive, std::string* error) {
  if (::flock(static_cast<int>(file), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
    return Attempt::Taken;
  if (errno == EWOULDBLOCK || errno == EINTR) return Attempt::Busy;
  *error = std::string("cannot lock the lock file: ") + std::strerror(errno);
  return Attempt::Failed;
}

void FileLock::CloseLockFile(std::intptr_t file) { ::close(static_cast<int>(file)); }

}  // namespace palvo
