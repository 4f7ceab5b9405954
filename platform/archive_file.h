// The file under an Archive: opened with exclusive access, unbuffered.
// Internal to platform/; one implementation per system.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace palvo {

class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;

  // Opens an existing file for reading, or creates or truncates one for
  // writing. Exclusive: fails while any other open of the file (by this
  // process or another) holds it, and then leaves the file's contents alone.
  // Null on failure, with a short reason in `error` when given.
  static std::unique_ptr<ArchiveFile> Open(const std::string& path,
                                           bool forWriting,
                                           std::string* error);

  // Reads up to `size` bytes; the count read, 0 at the end, -1 on error.
  virtual std::ptrdiff_t Read(void* out, std::size_t size) = 0;
  // Writes all `size` bytes; false when any could not be written.
  virtual bool Write(const void* data, std::size_t size) = 0;
  // Releases the file; false when the system reports a failure. Idempotent.
  virtual bool Close() = 0;
};

}  // namespace palvo
