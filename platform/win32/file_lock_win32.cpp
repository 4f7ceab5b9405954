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

}  // namespace palvo
