#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/archive_file.h"
#include "platform/system_text.h"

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

// `full` (the form GetFullPathNameW gives) as CreateFileW and MoveFileExW
// take it: a drive or UNC path too long for MAX_PATH in the form that lifts
// the limit (\\?\C:\..., \\?\UNC\server\...), which only a full path may
// take; anything else as it is, so that every shorter name means what it
// always meant. Device names are full paths of their own (\\.\NUL).
std::wstring Openable(const std::wstring& full) {
  if (full.size() < MAX_PATH) return full;
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.compare(0, 2, L"\\\\") == 0 && full.compare(0, 4, L"\\\\?\\") != 0 &&
      full.compare(0, 4, L"\\\\.\\") != 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

// The full path of the UTF-8 file name `path`; null, with `error` set, for
// a name no file can have.
std::optional<std::wstring> FullPath(const std::string& path, std::string* error) {
  const std::optional<std::filesystem::path> name = FilePathFromUtf8(path);
  if (!name) {
    if (error != nullptr) *error = "not a valid file name (NUL, or not UTF-8)";
    return std::nullopt;
  }
  const std::wstring& wide = name->native();
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()),
                                        full.data(), nullptr);
    if (size == 0) {
      if (error != nullptr)
        *error = "not a valid file name (error " + std::to_string(GetLastError()) + ")";
      return std::nullopt;
    }
    if (size < full.size()) {
      full.resize(size);
      return full;
    }
    full.resize(size);  // `size` counts the terminator
  }
}

// 64 bits from the system's random source; false when it fails.
bool SystemRandom(std::uint64_t* out) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out), sizeof *out,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

class Win32ArchiveFile : public ArchiveFile {
 public:
  // Reading `handle`.
  explicit Win32ArchiveFile(HANDLE handle) : handle(handle) {}
  // Writing the new file `handle` at `tempPath`, for `target`; `held`, the
  // file at `target`, keeps other opens out meanwhile; `created` when it is
  // an empty file this open created there.
  Win32ArchiveFile(HANDLE handle, std::wstring tempPath, HANDLE held, std::wstring target,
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
    ok = ok && MoveFileExW(tempPath.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok) {
      DeleteFileW(tempPath.c_str());  // goes when the handle closes
      if (created) DeleteFileW(target.c_str());
    }
    ok = CloseHandle(handle) != FALSE && ok;
    handle = INVALID_HANDLE_VALUE;
    closedOk = ok;
    return ok;
  }

  void Discard() override {
    if (handle == INVALID_HANDLE_VALUE) return;
    if (writing) {
      DeleteFileW(tempPath.c_str());
      if (created) DeleteFileW(target.c_str());  // goes when `held` closes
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
  std::wstring tempPath;
  std::wstring target;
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
  const std::optional<std::wstring> full = FullPath(path, error);
  if (!full) return nullptr;
  const std::wstring target = Openable(*full);
  // Share mode 0: no other handle may be open at the same time.
  HANDLE existing = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  bool created = false;
  if (existing == INVALID_HANDLE_VALUE && forWriting && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // An empty file keeps the name, and any other writer out, until the new
    // file replaces it; it may only be deleted meanwhile (when the save
    // fails).
    existing = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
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

  // The new version, in the folder of the file it replaces. It may be moved
  // while open (FILE_SHARE_DELETE) and nothing else; CREATE_NEW never opens
  // a file already there, which someone else may have put in the way.
  const std::wstring folder = full->substr(0, full->find_last_of(L'\\') + 1);
  std::wstring tempPath;
  HANDLE temp = INVALID_HANDLE_VALUE;
  DWORD code = ERROR_SUCCESS;
  for (unsigned attempt = 0; attempt < 16 && temp == INVALID_HANDLE_VALUE; ++attempt) {
    std::uint64_t random = 0;
    if (!SystemRandom(&random)) {
      code = ERROR_GEN_FAILURE;
      break;
    }
    const std::string name = TemporaryArchiveName(random);
    tempPath = Openable(folder + std::wstring(name.begin(), name.end()));  // ASCII
    temp = CreateFileW(tempPath.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS &&
          code != ERROR_ACCESS_DENIED)
        break;
    }
  }
  if (temp == INVALID_HANDLE_VALUE) {
    if (created) DeleteFileW(target.c_str());
    CloseHandle(existing);
    if (error != nullptr) *error = OpenError(code);
    return nullptr;
  }
  return std::make_unique<Win32ArchiveFile>(temp, std::move(tempPath), existing, target, created);
}

}  // namespace palvo
