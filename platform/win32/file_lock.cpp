#include <windows.h>

#include "platform/file_lock.h"

namespace palvo {

namespace {

HANDLE AsHandle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::string SystemMessage(const char* what, DWORD code) {
  return std::string(what) + " (error " + std::to_string(code) + ")";
}

}  // namespace

// LockFileEx locks belong to the handle: two handles of one process exclude
// each other as two processes do. Others may read, write and delete the lock
// file meanwhile; only the byte range is exclusive.
std::intptr_t FileLock::OpenLockFile(const std::filesystem::path& path, bool create,
                                     std::string* error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A lock file someone else made may be only readable to this user; a
  // read-only handle locks as well.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    file = CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = SystemMessage("cannot open the lock file", GetLastError());
    return kNoHandle;
  }
  return reinterpret_cast<std::intptr_t>(file);
}

FileLock::Attempt FileLock::TryLock(std::intptr_t file, bool exclusive, std::string* error) {
  OVERLAPPED at{};
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(AsHandle(file), flags, 0, 1, 0, &at))
    return Attempt::Taken;
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Attempt::Busy;
  *error = SystemMessage("cannot lock the lock file", code);
  return Attempt::Failed;
}

void FileLock::CloseLockFile(std::intptr_t file) {
  OVERLAPPED at{};
  UnlockFileEx(AsHandle(file), 0, 1, 0, &at);
  CloseHandle(AsHandle(file));
}

bool StampOfFile(const std::filesystem::path& path, FileStamp* out) {
  // From the directory, without opening the file: an open handle, even one
  // that shares deletion, makes a writer's rename over the file fail.
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return false;
  // FILETIME counts 100 ns from 1601.
  auto nanoseconds = [](const FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (std::int64_t(ticks) - 116444736000000000LL) * 100;
  };
  // The directory gives no identity of the file; a file put in its place
  // by a rename was written at another time, which tells it apart. The
  // creation time is no identity either: Windows hands it on to a file that
  // takes the place of one just removed.
  out->volume = 0;
  out->identity = 0;
  out->size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->written = nanoseconds(info.ftLastWriteTime);
  out->changed = nanoseconds(info.ftCreationTime);
  return true;
}

NewFile WriteNewFile(const std::filesystem::path& path, const std::string& bytes,
                     std::string* error) {
  // CREATE_NEW: never a file that is already there.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return NewFile::Exists;
    *error = SystemMessage("cannot create the file", code);
    return NewFile::Failed;
  }
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!WriteFile(file, next, chunk, &done, nullptr) || done == 0) {
      *error = SystemMessage("cannot write the file", GetLastError());
      CloseHandle(file);
      return NewFile::Failed;
    }
    next += done;
    left -= done;
  }
  if (!CloseHandle(file)) {
    *error = SystemMessage("cannot close the file", GetLastError());
    return NewFile::Failed;
  }
  return NewFile::Written;
}

}  // namespace palvo
