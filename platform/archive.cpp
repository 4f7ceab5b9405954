#include "platform/archive.h"

#include <cstring>
#include <vector>

#include "platform/archive_file.h"

namespace palvo {

std::unique_ptr<Archive> Archive::Open(const std::string& path, Mode mode,
                                       std::string* error) {
  if (path.empty()) {
    if (error != nullptr) *error = "empty file name";
    return nullptr;
  }
  // The system would open the file named by the part before the NUL.
  if (path.find('\0') != std::string::npos) {
    if (error != nullptr) *error = "the file name holds a NUL character";
    return nullptr;
  }
  std::unique_ptr<ArchiveFile> file =
      ArchiveFile::Open(path, mode == Mode::Write, error);
  if (!file) return nullptr;
  return std::unique_ptr<Archive>(new Archive(std::move(file), mode));
}

std::string TemporaryArchiveName(std::uint64_t random) {
  static const char kDigits[] = "0123456789abcdef";
  std::string name = ".palvo-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(random >> shift) & 0xf];
  return name + ".tmp";
}

Archive::Archive(std::unique_ptr<ArchiveFile> file, Mode mode)
    : file(std::move(file)), mode(mode) {}

Archive::~Archive() { Close(); }

// Ensures wanted unread bytes lie contiguously from begin. With begin 4094, end 4096 and wanted 4,
// the two leftover bytes move to the front and reading continues behind them. Running out of data
// returns false without setting failed, which lets Peek probe near the end harmlessly; a read
// error does set it.
bool Archive::Fill(std::size_t wanted) {
  if (end - begin >= wanted) return true;
  if (!file || wanted > kBufferSize) return false;
  if (begin > 0) {
    std::memmove(buffer, buffer + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  while (end < wanted) {
    const std::ptrdiff_t n = file->Read(buffer + end, kBufferSize - end);
    if (n < 0) {
      failed = true;
      return false;
    }
    if (n == 0) return false;
    end += static_cast<std::size_t>(n);
  }
  return true;
}

bool Archive::Read(void* out, std::size_t size) {
  if (mode != Mode::Read || !file) failed = true;
  if (failed) return false;
  if (size == 0) return true;
  if (size <= kBufferSize) {
    if (!Fill(size)) {
      failed = true;
      return false;
    }
    std::memcpy(out, buffer + begin, size);
    begin += size;
    return true;
  }
  // Larger than the buffer: collect aside so that a short file leaves `out`
  // untouched.
  std::vector<unsigned char> staged(size);
  // Buffered bytes precede whatever the file returns next, so they must be taken first and the
  // buffer marked empty.
  std::size_t have = end - begin;
  std::memcpy(staged.data(), buffer + begin, have);
  begin = end = 0;
  while (have < size) {
    const std::ptrdiff_t n = file->Read(staged.data() + have, size - have);
    if (n <= 0) {
      failed = true;
      return false;
    }
    have += static_cast<std::size_t>(n);
  }
  std::memcpy(out, staged.data(), size);
  return true;
}

bool Archive::Peek(void* out, std::size_t size) {
  if (mode != Mode::Read || failed || size > kMaxLookAhead) return false;
  if (!Fill(size)) return false;
  std::memcpy(out, buffer + begin, size);
  return true;
}

bool Archive::ReadU8(std::uint8_t* out) { return Read(out, 1); }

bool Archive::ReadU16(std::uint16_t* out) {
  unsigned char b[2];
  if (!Read(b, sizeof b)) return false;
  *out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool Archive::ReadU32(std::uint32_t* out) {
  unsigned char b[4];
  if (!Read(b, sizeof b)) return false;
  *out = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
         (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
  return true;
}

bool Archive::ReadI32(std::int32_t* out) {
  std::uint32_t value;
  if (!ReadU32(&value)) return false;
  *out = static_cast<std::int32_t>(value);
  return true;
}

// Pending bytes are dropped even when the write fails; they are not retried, and failed records
// the loss.
bool Archive::Flush() {
  if (end == 0) return true;
  const bool ok = file && file->Write(buffer, end);
  end = 0;
  if (!ok) failed = true;
  return ok;
}

bool Archive::Write(const void* data, std::size_t size) {
  if (mode != Mode::Write || !file) failed = true;
  if (failed) return false;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // Flushing before a direct write keeps the bytes in order. With 4090 bytes pending, a 10-byte
  // write flushes and is then buffered, while a 5000-byte write flushes and goes straight to the
  // file.
  if (end + size > kBufferSize) {
    if (!Flush()) return false;
    if (size >= kBufferSize) {
      if (!file->Write(p, size)) {
        failed = true;
        return false;
      }
      return true;
    }
  }
  std::memcpy(buffer + end, p, size);
  end += size;
  return true;
}

bool Archive::WriteU8(std::uint8_t value) { return Write(&value, 1); }

bool Archive::WriteU16(std::uint16_t value) {
  const unsigned char b[2] = {static_cast<unsigned char>(value),
                              static_cast<unsigned char>(value >> 8)};
  return Write(b, sizeof b);
}

bool Archive::WriteU32(std::uint32_t value) {
  const unsigned char b[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 24)};
  return Write(b, sizeof b);
}

bool Archive::WriteI32(std::int32_t value) {
  return WriteU32(static_cast<std::uint32_t>(value));
}

// Repeated calls, including the destructor's, find no file and just report the earlier outcome.
bool Archive::Close() {
  if (!file) return !failed;
  // The result can be ignored because Flush records failure in failed, which must be settled
  // before choosing between Discard and Close.
  if (mode == Mode::Write) Flush();
  // A write that failed leaves the file as it was before the archive opened.
  if (failed) {
    file->Discard();
  } else if (!file->Close()) {
    failed = true;
  }
  file.reset();
  begin = end = 0;
  return !failed;
}

}  // namespace palvo
