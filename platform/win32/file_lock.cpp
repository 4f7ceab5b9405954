#include <windows.h>
#include <sddl.h>

#include "platform/file_lock.h"

namespace palvo {

namespace {

HANDLE AsHandle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::string SystemMessage(const char* what, DWORD code) {
  return std::string(what) + " (error " + std::to_string(code) + ")";
}

// The current user's SID as text ("S-1-5-21-..."); empty when it cannot be
// read.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring text;
  if (size > 0) {
    std::string buffer(size, '\0');
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      LPWSTR sid = nullptr;
      if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
      }
    }
  }
  CloseHandle(token);
  return text;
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
                     std::string* error, NewFileReaders readers) {
  const bool ownerOnly = readers == NewFileReaders::OwnerOnly;
  // Full access for the current user alone, nothing inherited from the folder.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ownerOnly) {
    const std::wstring user = CurrentUserSid();
    if (user.empty()) {
      *error = "cannot tell who the current user is";
      return NewFile::Failed;
    }
    const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
      *error = SystemMessage("cannot make an access list for the file", GetLastError());
      return NewFile::Failed;
    }
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  // CREATE_NEW: never a file that is already there.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, ownerOnly ? &attributes : nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD openError = GetLastError();
  if (descriptor) LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    if (openError == ERROR_FILE_EXISTS || openError == ERROR_ALREADY_EXISTS)
      return NewFile::Exists;
    *error = SystemMessage("cannot create the file", openError);
    return NewFile::Failed;
  }
  auto fail = [&](const char* what, DWORD code) {
    *error = SystemMessage(what, code);
    CloseHandle(file);
    if (ownerOnly) DeleteFileW(path.c_str());
    return NewFile::Failed;
  };
  const char* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!WriteFile(file, next, chunk, &done, nullptr) || done == 0)
      return fail("cannot write the file", GetLastError());
    next += done;
    left -= done;
  }
  if (ownerOnly && !FlushFileBuffers(file)) return fail("cannot write the file", GetLastError());
  if (!CloseHandle(file)) {
    *error = SystemMessage("cannot close the file", GetLastError());
    if (ownerOnly) DeleteFileW(path.c_str());
    return NewFile::Failed;
  }
  return NewFile::Written;
}

}  // namespace palvo
