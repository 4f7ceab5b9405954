#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

bool StampOfFile(const std::filesystem::path& path, FileStamp* out) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  out->volume = static_cast<std::uint64_t>(info.st_dev);
  out->identity = static_cast<std::uint64_t>(info.st_ino);
  out->size = static_cast<std::uint64_t>(info.st_size);
  out->written = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  out->changed = std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return true;
}

NewFile WriteNewFile(const std::filesystem::path& path, const std::string& bytes,
                     std::string* error, NewFileReaders readers) {
  const bool ownerOnly = readers == NewFileReaders::OwnerOnly;
  // O_EXCL: never a file or a link that is already there.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return NewFile::Exists;
    *error = std::strerror(errno);
    return NewFile::Failed;
  }
  auto fail = [&](const char* why) {
    *error = why;
    ::close(fd);
    if (ownerOnly) ::unlink(path.c_str());
    return NewFile::Failed;
  };
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(fd, next, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return fail(done < 0 ? std::strerror(errno) : "nothing could be written");
    next += done;
    left -= std::size_t(done);
  }
  if (ownerOnly && ::fsync(fd) != 0) return fail(std::strerror(errno));
  if (::close(fd) != 0 && errno != EINTR) {
    *error = std::strerror(errno);
    if (ownerOnly) ::unlink(path.c_str());
    return NewFile::Failed;
  }
  return NewFile::Written;
}

}  // namespace palvo
