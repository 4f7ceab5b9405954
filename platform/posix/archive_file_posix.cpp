#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/archive_file.h"

namespace palvo {

namespace {

class PosixArchiveFile : public ArchiveFile {
 public:
  explicit PosixArchiveFile(int fd) : fd(fd) {}
  ~PosixArchiveFile() override { Close(); }

  std::ptrdiff_t Read(void* out, std::size_t size) override {
    if (fd < 0) return -1;
    for (;;) {
      const ssize_t n = ::read(fd, out, size);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

  bool Write(const void* data, std::size_t size) override {
    if (fd < 0) return false;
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
    if (fd < 0) return true;
    const int result = ::close(fd);  // also releases the lock
    fd = -1;
    return result == 0;
  }

 private:
  int fd;
};

void SetError(std::string* error, const char* what, int code) {
  if (error != nullptr) *error = std::string(what) + ": " + std::strerror(code);
}

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const std::string& path,
                                               bool forWriting,
                                               std::string* error) {
  // Truncation waits until the lock is held, so a refused second writer
  // cannot empty a file that someone else has open.
  const int flags = forWriting ? (O_WRONLY | O_CREAT | O_CLOEXEC)
                               : (O_RDONLY | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetError(error, "cannot open file", errno);
    return nullptr;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      if (error != nullptr) *error = "file is in use";
    } else {
      SetError(error, "cannot lock file", code);
    }
    return nullptr;
  }
  if (forWriting && ::ftruncate(fd, 0) != 0) {
    const int code = errno;
    ::close(fd);
    SetError(error, "cannot truncate file", code);
    return nullptr;
  }
  return std::make_unique<PosixArchiveFile>(fd);
}

}  // namespace palvo
