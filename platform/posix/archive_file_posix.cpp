#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/archive_file.h"

namespace palvo {

namespace {

// Every open is non-blocking: opening a FIFO for reading or writing would
// otherwise wait for the other end, for ever if it never comes. What is not a
// regular file is refused right after, from the descriptor itself, so nothing
// can be swapped in between.
int OpenNoWait(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 0, or the errno of a failed lock.
int LockNoWait(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

void ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);  // also releases its lock
  *fd = -1;
}

void SetError(std::string* error, const char* what, int code) {
  if (error != nullptr) *error = std::string(what) + ": " + std::strerror(code);
}

void SetError(std::string* error, const char* what) {
  if (error != nullptr) *error = what;
}

// 64 bits from the system's random source; false, with errno set, when it
// fails.
bool SystemRandom(std::uint64_t* out) {
  unsigned char* p = reinterpret_cast<unsigned char*>(out);
  std::size_t left = sizeof *out;
  while (left > 0) {
    const ssize_t n = ::getrandom(p, left, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The folder part of `path`, with its slash; empty for a name in the current
// folder.
std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Flushes a directory entry change (a rename) to the disk, as far as the
// system allows; a system that cannot do it for directories still has the
// rename.
void SyncDirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = OpenNoWait(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes `path` when it is still the file open as `fd`.
void UnlinkIfStill(int fd, const std::string& path) {
  struct stat mine {}, there {};
  if (::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &there) == 0 &&
      mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
    ::unlink(path.c_str());
}

class PosixArchiveFile : public ArchiveFile {
 public:
  // Reading `fd`.
  explicit PosixArchiveFile(int fd) : fd(fd) {}
  // Writing the new file `fd` at `tempPath`, for `target`, which `held` (the
  // locked file at `target`) keeps from other opens meanwhile; `created` when
  // `held` is an empty file this open created there.
  PosixArchiveFile(int fd, std::string tempPath, int held, std::string target, bool created)
      : fd(fd),
        held(held),
        writing(true),
        created(created),
        tempPath(std::move(tempPath)),
        target(std::move(target)) {}
  ~PosixArchiveFile() override { Close(); }

  std::ptrdiff_t Read(void* out, std::size_t size) override {
    if (fd < 0 || writing) return -1;
    for (;;) {
      const ssize_t n = ::read(fd, out, size);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

  bool Write(const void* data, std::size_t size) override {
    if (fd < 0 || !writing) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Close() override {
    if (fd < 0) return closedOk;
    if (!writing) {
      closedOk = ::close(fd) == 0;
      fd = -1;
      return closedOk;
    }
    // The new file reaches the disk before it takes the old one's name, so
    // that no moment leaves the name on a file without its content.
    bool ok;
    int synced;
    do {
      synced = ::fsync(fd);
    } while (synced != 0 && errno == EINTR);
    ok = synced == 0;
    ok = ::close(fd) == 0 && ok;
    fd = -1;
    ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (ok) {
      SyncDirectoryOf(target);
    } else {
      ::unlink(tempPath.c_str());
      RemovePlaceholder();
    }
    CloseFd(&held);
    closedOk = ok;
    return ok;
  }

  void Discard() override {
    if (fd < 0) return;
    CloseFd(&fd);
    if (!writing) return;
    ::unlink(tempPath.c_str());
    RemovePlaceholder();
    CloseFd(&held);
    closedOk = false;
  }

 private:
  // The empty file that kept the name for a file that did not exist goes
  // again, unless someone has put another file there since.
  void RemovePlaceholder() {
    if (created && held >= 0) UnlinkIfStill(held, target);
  }

  int fd;
  int held = -1;
  bool writing = false;
  bool created = false;
  bool closedOk = true;
  std::string tempPath;
  std::string target;
};

// Opens `path` for reading, or for its new version, and checks that it is a
// regular file; -1 with `error` set otherwise. `created` tells whether the
// call made an empty file there.
int OpenRegular(const std::string& path, bool forWriting, bool* created, struct stat* info,
                std::string* error) {
  *created = false;
  int fd = OpenNoWait(path, O_RDONLY);
  if (fd < 0 && errno == ENOENT && forWriting) {
    // An empty file keeps the name, and with its lock any other writer, until
    // the new file replaces it.
    fd = OpenNoWait(path, O_RDONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      *created = true;
    } else if (errno == EEXIST) {
      fd = OpenNoWait(path, O_RDONLY);
    }
  }
  if (fd < 0) {
    SetError(error, "cannot open file", errno);
    return -1;
  }
  if (::fstat(fd, info) != 0) {
    SetError(error, "cannot examine file", errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info->st_mode)) {
    SetError(error, "not a regular file");
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const std::string& path,
                                               bool forWriting,
                                               std::string* error) {
  std::string target = path;
  if (forWriting) {
    // Through a link, the file it names gets the new version; the link stays.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (resolved == nullptr) {
        SetError(error, "cannot follow link", errno);
        return nullptr;
      }
      target = resolved;
      std::free(resolved);
    }
  }

  bool created = false;
  struct stat info {};
  int fd = OpenRegular(target, forWriting, &created, &info, error);
  if (fd < 0) return nullptr;
  if (const int code = LockNoWait(fd); code != 0) {
    ::close(fd);
    if (code == EWOULDBLOCK) {
      SetError(error, "file is in use");
    } else {
      SetError(error, "cannot lock file", code);
    }
    return nullptr;
  }
  if (!forWriting) {
    ClearNonBlocking(fd);
    return std::make_unique<PosixArchiveFile>(fd);
  }

  // The new version, in the folder of the file it replaces. O_EXCL never
  // opens what is already there, which someone else may have put in the way
  // (a file, or a link to one elsewhere).
  const std::string folder = FolderOf(target);
  std::string tempPath;
  int temp = -1;
  for (unsigned attempt = 0; attempt < 16 && temp < 0; ++attempt) {
    std::uint64_t random = 0;
    if (!SystemRandom(&random)) break;
    tempPath = folder + TemporaryArchiveName(random);
    temp = OpenNoWait(tempPath, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (temp < 0 && errno != EEXIST) break;
  }
  if (temp < 0) {
    SetError(error, "cannot create file", errno);
    if (created) UnlinkIfStill(fd, target);
    ::close(fd);
    return nullptr;
  }
  ClearNonBlocking(temp);
  if (!created) ::fchmod(temp, info.st_mode & 07777);
  return std::make_unique<PosixArchiveFile>(temp, std::move(tempPath), fd, std::move(target),
                                            created);
}

}  // namespace palvo
