#include "platform/win32/ezusb_port.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/win32/ezusb_calls.h"
#include "platform/win32/win32_handles.h"

namespace palvo {

namespace win32 {
namespace {

class SystemCalls final : public EzusbCalls {
 public:
  HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override {
    return ::CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                         creationDisposition, flagsAndAttributes, templateFile);
  }
  BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                       LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped) override {
    return ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                             outBufferSize, bytesReturned, overlapped);
  }
  BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
  void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

EzusbCalls& SystemEzusbCalls() {
  static SystemCalls calls;
  return calls;
}

}  // namespace win32

namespace {

struct CloseThrough {
  win32::EzusbCalls* calls = nullptr;
  void operator()(HANDLE h) const { calls->CloseHandle(h); }
};
using PortHandle = win32::BasicUniqueHandle<CloseThrough>;

DeviceHandle ToDevice(HANDLE h) { return reinterpret_cast<DeviceHandle>(h); }

}  // namespace

struct EzusbPort::Handles {
  std::mutex lock;
  std::map<DeviceHandle, PortHandle> open;

  // The system handle behind `handle`; null when this port does not hold it.
  HANDLE Find(DeviceHandle handle) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = open.find(handle);
    return it == open.end() ? nullptr : it->second.Get();
  }
};

EzusbPort::EzusbPort(win32::EzusbCalls& c) : calls(c), handles(std::make_unique<Handles>()) {}

EzusbPort::EzusbPort() : EzusbPort(win32::SystemEzusbCalls()) {}

// The handles still open are released, through `calls`, with `handles`.
EzusbPort::~EzusbPort() = default;

DeviceHandle EzusbPort::Open(const std::string& path) {
  // The field holds the size of the structure as this build lays it out: 12
  // bytes on i686, which is the length the driver's callers have always
  // passed, and 24 on x86_64, where the pointer member is 8 bytes wide.
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof(SECURITY_ATTRIBUTES);
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = FALSE;
  PortHandle h(calls.CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, &security,
                                 OPEN_EXISTING, 0, nullptr),
               CloseThrough{&calls});
  if (!h.IsValid()) return kInvalidDevice;
  const DeviceHandle device = ToDevice(h.Get());
  std::lock_guard<std::mutex> guard(handles->lock);
  handles->open[device] = std::move(h);
  return device;
}

bool EzusbPort::Request(DeviceHandle handle, std::uint32_t code, std::uint32_t pipe, void* data,
                        std::uint32_t length, std::uint32_t* transferred) {
  if (transferred) *transferred = 0;
  HANDLE device = handles->Find(handle);
  if (device == nullptr) return false;
  // The driver's pipe-number structure: one 32-bit number, little-endian.
  BYTE pipeNumber[4] = {static_cast<BYTE>(pipe), static_cast<BYTE>(pipe >> 8),
                        static_cast<BYTE>(pipe >> 16), static_cast<BYTE>(pipe >> 24)};
  DWORD returned = 0;
  const BOOL ok = calls.DeviceIoControl(device, code, pipeNumber, sizeof pipeNumber, data, length,
                                        &returned, nullptr);
  if (transferred) *transferred = returned;
  return ok != FALSE;
}

bool EzusbPort::BulkWrite(DeviceHandle handle, std::uint32_t pipe, const std::uint8_t* data,
                          std::uint32_t length, std::uint32_t* transferred) {
  // The write request carries the outgoing bytes in its output buffer
  // (METHOD_IN_DIRECT); the driver only reads them.
  return Request(handle, kEzusbBulkWrite, pipe, const_cast<std::uint8_t*>(data), length,
                 transferred);
}

bool EzusbPort::BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data,
                         std::uint32_t length, std::uint32_t* transferred) {
  return Request(handle, kEzusbBulkRead, pipe, data, length, transferred);
}

void EzusbPort::Close(DeviceHandle handle) {
  PortHandle released;
  {
    std::lock_guard<std::mutex> guard(handles->lock);
    auto it = handles->open.find(handle);
    if (it == handles->open.end()) return;
    released = std::move(it->second);
    handles->open.erase(it);
  }
  released.Reset();
}

void EzusbPort::Sleep(std::uint32_t milliseconds) { calls.Sleep(milliseconds); }

}  // namespace palvo
