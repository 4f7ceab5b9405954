#include <windows.h>

#include <climits>

#include "platform/archive_file.h"

namespace palvo {

namespace {

class Win32ArchiveFile : public ArchiveFile {
 public:
  explicit Win32ArchiveFile(HANDLE handle) : handle(handle) {}
  ~Win32ArchiveFile() override { Close(); }

  std::ptrdiff_t Read(void* out, std::size_t size) override {
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : DWORD(size);
    DWORD got = 0;
    if (!ReadFile(handle, out, wanted, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }

  bool Write(const void* data, std::size_t size) override {
    if (handle == INVALID_HANDLE_VALUE) return false;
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
    if (handle == INVALID_HANDLE_VALUE) return true;
    const BOOL ok = CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE handle;
};

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const std::string& path,
                                               bool forWriting,
                                               std::string* error) {
  // Share mode 0: no other handle may be open at the same time. CREATE_ALWAYS
  // truncates only once the open has been granted.
  HANDLE handle = CreateFileA(path.c_str(),
                              forWriting ? GENERIC_WRITE : GENERIC_READ, 0,
                              nullptr, forWriting ? CREATE_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) {
      const DWORD code = GetLastError();
      *error = code == ERROR_SHARING_VIOLATION ? "file is in use"
                                               : "cannot open file (error " +
                                                     std::to_string(code) + ")";
    }
    return nullptr;
  }
  return std::make_unique<Win32ArchiveFile>(handle);
}

}  // namespace palvo
