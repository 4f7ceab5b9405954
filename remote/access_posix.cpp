// The token file on POSIX: created exclusively with mode 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "remote/access.h"

namespace palvo::remote {

bool CreatePrivateFile(const std::filesystem::path& file, std::string_view content,
                       std::string* why) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = std::generic_category().message(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = std::generic_category().message(errno);
      ::close(fd);
      ::unlink(file.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *why = std::generic_category().message(errno);
    ::unlink(file.c_str());
    return false;
  }
  return true;
}

}  // namespace palvo::remote
