#include <windows.h>

#include <atomic>
#include <climits>
#include <string>

#include "platform/archive_file.h"

namespace palvo {

namespace {

void CloseHandleOnce(HANDLE* handle) {
  if (*handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = INVALID_HANDLE_VALUE;
}

std::string OpenError(DWORD code) {
  return code == ERROR_SHARING_VIOLATION
             ? "file is in use"
             : "cannot open file (error " + std::to_string(code) + ")";
}

// A name beside `target` that no other archive of this process uses.
std::string TempPath(const std::string& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  return target + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(attempt);
}

class Win32ArchiveFile : public ArchiveFile {
 public:
  // Reading `handle`.
  explicit Win32ArchiveFile(HANDLE handle) : handle(handle) {}
  // Writing the new file `handle` at `tempPath`, for `target`; `held`, the
  // file at `target`, keeps other opens out meanwhile; `created` when it is
  // an empty file this open created there.
  Win32ArchiveFile(HANDLE handle, std::string tempPath, HANDLE held, std::string target,
                   bool created)
      : handle(handle),
        held(held),
        writing(true),
        created(created),
        tempPath(std::move(tempPath)),
        target(std::move(target)) {}
  ~Win32ArchiveFile() override { Close(); }

  std::ptrdiff_t Read(void* out, std::size_t size) override {
    if (handle == INVALID_HANDLE_VALUE || writing) return -1;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : DWORD(size);
    DWORD got = 0;
    if (!ReadFile(handle, out, wanted, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }

  bool Write(const void* data, std::size_t size) override {
    if (handle == INVALID_HANDLE_VALUE || !writing) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const DWORD chunk = size > 0x40000000u ? 0x40000000u : DWORD(size);
      DWORD written = 0;
      if (!WriteFile(handle, p, chunk, &written, nullptr) || written == 0)
        return false;
      p += written;
      size -= written;
    }
    return true;
  }

  bool Close() override {
    if (handle == INVALID_HANDLE_VALUE) return closedOk;
    if (!writing) {
      closedOk = CloseHandle(handle) != FALSE;
      handle = INVALID_HANDLE_VALUE;
      return closedOk;
    }
    // The new file reaches the disk, then takes the old one's name. The old
    // file must be let go for the move to replace it; the new one stays open
    // (it allows the move) so that no other writer can change it first. A
    // reader that takes the old file in between makes the move fail, and
    // the old file stays.
    bool ok = FlushFileBuffers(handle) != FALSE;
    CloseHandleOnce(&held);
    ok = ok && MoveFileExA(tempPath.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok) {
      DeleteFileA(tempPath.c_str());  // goes when the handle closes
      if (created) DeleteFileA(target.c_str());
    }
    ok = CloseHandle(handle) != FALSE && ok;
    handle = INVALID_HANDLE_VALUE;
    closedOk = ok;
    return ok;
  }

  void Discard() override {
    if (handle == INVALID_HANDLE_VALUE) return;
    if (writing) {
      DeleteFileA(tempPath.c_str());
      if (created) DeleteFileA(target.c_str());  // goes when `held` closes
      CloseHandleOnce(&held);
    }
    CloseHandleOnce(&handle);
    closedOk = false;
  }

 private:
  HANDLE handle;
  HANDLE held = INVALID_HANDLE_VALUE;
  bool writing = false;
  bool created = false;
  bool closedOk = true;
  std::string tempPath;
  std::string target;
};

// Only files on a disk are archives: a console, a printer port, a pipe or the
// null device would read or write something else, or wait for ever.
bool IsDiskFile(HANDLE handle, std::string* error) {
  if (GetFileType(handle) == FILE_TYPE_DISK) return true;
  if (error != nullptr) *error = "not a disk file";
  return false;
}

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const std::string& path,
                                               bool forWriting,
                                               std::string* error) {
  // Share mode 0: no other handle may be open at the same time.
  HANDLE existing = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  bool created = false;
  if (existing == INVALID_HANDLE_VALUE && forWriting && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // An empty file keeps the name, and any other writer out, until the new
    // file replaces it; it may only be deleted meanwhile (when the save
    // fails).
    existing = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    created = existing != INVALID_HANDLE_VALUE;
  }
  if (existing == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = OpenError(GetLastError());
    return nullptr;
  }
  if (!IsDiskFile(existing, error)) {
    CloseHandle(existing);
    return nullptr;
  }
  if (!forWriting) return std::make_unique<Win32ArchiveFile>(existing);

  // The new version, beside the file it replaces. It may be moved while open
  // (FILE_SHARE_DELETE) and nothing else; CREATE_NEW never touches a file
  // already there.
  std::string tempPath;
  HANDLE temp = INVALID_HANDLE_VALUE;
  DWORD code = ERROR_SUCCESS;
  for (unsigned attempt = 0; attempt < 100 && temp == INVALID_HANDLE_VALUE; ++attempt) {
    tempPath = TempPath(path, attempt);
    temp = CreateFileA(tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (temp == INVALID_HANDLE_VALUE) {
    if (created) DeleteFileA(path.c_str());
    CloseHandle(existing);
    if (error != nullptr) *error = OpenError(code);
    return nullptr;
  }
  return std::make_unique<Win32ArchiveFile>(temp, std::move(tempPath), existing, path, created);
}

}  // namespace palvo
