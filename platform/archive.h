// A buffered little-endian binary stream over a file, for settings files.
//
// - The file is held with exclusive access while the archive is open: a second
//   open of the same file, by this process or another, fails.
// - Reads past the end fail and leave the output untouched; once a read has
//   failed, every later read fails too (Failed() tells).
// - Peek looks at up to kMaxLookAhead bytes ahead without consuming them, which
//   the transition's record needs to recognise an optional byte.
// - Only a regular file is read or written; a pipe, a device or a directory
//   is refused at once, without waiting.
// - Writing makes a new version of the file: the old file stays as it was
//   until Close (or the destructor) puts the new one whole in its place, and
//   stays for good when the archive failed (a write that did not reach the
//   disk, or a read of a writing archive). A new file that fails so is not
//   left behind.
// - Writes are buffered; Close (or the destructor) flushes. Close reports
//   whether every byte reached the file.
// - Not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/property_context.h"

namespace palvo {

class ArchiveFile;  // the platform's file, platform/<os>/archive_file_*.cpp

class Archive : public PropertyContext {
 public:
  enum class Mode { Read, Write };
  static constexpr std::size_t kMaxLookAhead = 5;
  static constexpr std::size_t kBufferSize = 4096;

  // Opens `path` for reading (existing file) or writing (created, or
  // replaced at Close). Null on failure; `error`, when given, receives a
  // short reason.
  static std::unique_ptr<Archive> Open(const std::string& path, Mode mode,
                                       std::string* error = nullptr);
  ~Archive() override;

  Mode GetMode() const { return mode; }

  bool Read(void* out, std::size_t size);
  bool ReadU8(std::uint8_t* out);
  bool ReadU16(std::uint16_t* out);
  bool ReadI32(std::int32_t* out);
  bool ReadU32(std::uint32_t* out);
  // Copies the next `size` bytes (size <= kMaxLookAhead) without consuming
  // them; false when fewer remain.
  bool Peek(void* out, std::size_t size);

  bool Write(const void* data, std::size_t size);
  bool WriteU8(std::uint8_t value);
  bool WriteU16(std::uint16_t value);
  bool WriteI32(std::int32_t value);
  bool WriteU32(std::uint32_t value);

  bool Failed() const { return failed; }
  // Flushes and closes; true when the archive never failed.
  bool Close();

 private:
  Archive(std::unique_ptr<ArchiveFile> file, Mode mode);
  bool Fill(std::size_t wanted);
  bool Flush();

  std::unique_ptr<ArchiveFile> file;
  Mode mode;
  unsigned char buffer[kBufferSize];
  std::size_t begin = 0;  // read cursor into buffer
  std::size_t end = 0;    // bytes valid in buffer (read) or pending (write)
  bool failed = false;
};

}  // namespace palvo
