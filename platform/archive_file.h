// The file under an Archive: opened with exclusive access, unbuffered.
// Internal to platform/; one implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace palvo {

class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;

  // Opens an existing file for reading, or starts a new version of one for
  // writing. Only a regular file (on Windows, a disk file) is accepted, and
  // nothing else can make the call wait: a pipe, a device or a directory is
  // refused at once.
  //
  // `path` is UTF-8; a name holding a NUL, or on Windows one that is not
  // well-formed UTF-8, is refused. On Windows any length the file system
  // takes works, also beyond MAX_PATH.
  //
  // Writing goes to a new file beside the named one, which stays as it was
  // until Close puts the new file in its place whole; the new file takes the
  // old one's permissions where the system keeps them. Its name
  // (TemporaryArchiveName) cannot be known in advance, and it is only ever
  // created, never opened: a file already there makes the open try another
  // name, a bounded number of times.
  //
  // Exclusive: fails while any other open of the file (by this process or
  // another) holds it, and then leaves the file's contents alone.
  // Null on failure, with a short reason in `error` when given.
  static std::unique_ptr<ArchiveFile> Open(const std::string& path,
                                           bool forWriting,
                                           std::string* error);

  // Reads up to `size` bytes; the count read, 0 at the end, -1 on error.
  virtual std::ptrdiff_t Read(void* out, std::size_t size) = 0;
  // Writes all `size` bytes; false when any could not be written.
  virtual bool Write(const void* data, std::size_t size) = 0;
  // Reading: releases the file. Writing: makes what was written the file
  // named at Open, whole and on the disk; when that fails, the named file is
  // left as it was. False when the system reports a failure. Idempotent.
  virtual bool Close() = 0;
  // Releases the file without keeping what was written: the named file stays
  // as it was. Reading: the same as Close. Idempotent, also after Close.
  virtual void Discard() = 0;
};

// The name of the file a new version is written to, in the folder of the
// file it replaces: short whatever that file's name, so that the folder's
// path and the file system's limit on a name's length leave room for it, and
// made from `random` (64 bits of the system's random source), so that no one
// can create it first.
std::string TemporaryArchiveName(std::uint64_t random);

}  // namespace palvo
