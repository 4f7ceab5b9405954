// The four Win32 calls the EZ-USB device port makes, behind a seam so that a
// test can see every argument without the driver. Each member has the
// signature and the result of the system call it is named after; the system's
// implementation passes its arguments through unchanged.
//
// Threads: the port makes these calls on the link's thread, one at a time per
// handle; DeviceIoControl blocks until the driver completes the request.
#pragma once

#include <windows.h>

namespace palvo::win32 {

class EzusbCalls {
 public:
  virtual ~EzusbCalls() = default;

  // INVALID_HANDLE_VALUE when the device cannot be opened.
  virtual HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                             LPSECURITY_ATTRIBUTES securityAttributes,
                             DWORD creationDisposition, DWORD flagsAndAttributes,
                             HANDLE templateFile) = 0;
  // FALSE when the request fails; *bytesReturned is what the driver moved.
  virtual BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                               DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                               LPDWORD bytesReturned, LPOVERLAPPED overlapped) = 0;
  virtual BOOL CloseHandle(HANDLE handle) = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
};

// The calls of the running system. Stateless; lives for the whole process.
EzusbCalls& SystemEzusbCalls();

}  // namespace palvo::win32
