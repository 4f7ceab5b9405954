// A stand-in for the EZ-USB driver and the boards behind it: the seam of the
// EZ-USB device port, recording every call it receives. Shared by the port's
// argument tests and the device-port contract suite.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/device_port.h"
#include "platform/win32/ezusb_calls.h"
#include "platform/win32/ezusb_port.h"

namespace palvo::test {

struct OpenCall {
  std::string path;
  DWORD access = 0;
  DWORD share = 0;
  bool hasSecurity = false;
  DWORD securityLength = 0;
  void* securityDescriptor = nullptr;
  BOOL inherit = TRUE;
  DWORD disposition = 0;
  DWORD flags = 0;
  HANDLE templateFile = nullptr;
};

// What the driver answers to one request.
struct Reply {
  BOOL ok = TRUE;
  DWORD returned = 0;
};

struct IoCall {
  HANDLE device = nullptr;
  DWORD code = 0;
  std::vector<std::uint8_t> in;  // the input buffer's bytes
  DWORD inSize = 0;
  const void* out = nullptr;
  std::vector<std::uint8_t> outBytes;  // what the output buffer held when the request was made
  DWORD outSize = 0;
  bool hasBytesReturned = false;
  LPOVERLAPPED overlapped = nullptr;
  Reply answer;  // what the driver answered
};

// Records each call with copies of what its pointers show at the time, and
// answers like the driver: boards at the paths in `present`, requests that
// move everything unless a reply is queued. A board serves writes on pipe 3
// and reads on pipe 11 only, as the simulated board does: a request on any
// other pipe fails with nothing moved and leaves the queued replies alone.
class RecordingCalls : public win32::EzusbCalls {
 public:
  std::map<std::string, HANDLE> present;
  std::deque<Reply> replies;
  std::uint8_t readFill = 0xA0;  // bulk reads deliver readFill, readFill + 1, ...

  std::vector<OpenCall> opens;
  std::vector<IoCall> requests;
  std::vector<HANDLE> closes;
  std::vector<DWORD> sleeps;
  std::vector<std::string> events;  // "open", "write N", "read N", "sleep N", "close"
  // Handles given out and not closed since; a second close of one takes it
  // below zero. ClearLog keeps it.
  int handlesHeld = 0;

  void AddBoard(int number, HANDLE h) { present["\\\\.\\Ezusb-" + std::to_string(number)] = h; }
  void ClearLog() {
    opens.clear();
    requests.clear();
    closes.clear();
    sleeps.clear();
    events.clear();
  }

  // Every byte a board took on pipe 3, in order.
  std::vector<std::uint8_t> Received() const {
    std::vector<std::uint8_t> bytes;
    for (const IoCall& c : requests)
      if (c.code == kEzusbBulkWrite && PipeOf(c) == kCommandPipe && c.answer.ok)
        bytes.insert(bytes.end(), c.outBytes.begin(),
                     c.outBytes.begin() + std::min<DWORD>(c.answer.returned, c.outSize));
    return bytes;
  }

  HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override {
    OpenCall c;
    c.path = fileName ? fileName : "(null)";
    c.access = desiredAccess;
    c.share = shareMode;
    c.hasSecurity = security != nullptr;
    if (security) {
      c.securityLength = security->nLength;
      c.securityDescriptor = security->lpSecurityDescriptor;
      c.inherit = security->bInheritHandle;
    }
    c.disposition = creationDisposition;
    c.flags = flagsAndAttributes;
    c.templateFile = templateFile;
    opens.push_back(c);
    events.push_back("open");
    auto it = present.find(c.path);
    if (it == present.end()) return INVALID_HANDLE_VALUE;
    if (it->second != nullptr && it->second != INVALID_HANDLE_VALUE) ++handlesHeld;
    return it->second;
  }

  BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                       DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) override {
    IoCall c;
    c.device = device;
    c.code = code;
    if (in) c.in.assign(static_cast<std::uint8_t*>(in), static_cast<std::uint8_t*>(in) + inSize);
    c.inSize = inSize;
    c.out = out;
    if (out) c.outBytes.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + outSize);
    c.outSize = outSize;
    c.hasBytesReturned = bytesReturned != nullptr;
    c.overlapped = overlapped;
    events.push_back((code == kEzusbBulkRead ? "read " : "write ") + std::to_string(outSize));

    const std::uint32_t served = code == kEzusbBulkRead ? kReplyPipe : kCommandPipe;
    Reply reply{TRUE, outSize};
    if (PipeOf(c) != served) {
      reply = {FALSE, 0};
    } else if (!replies.empty()) {
      reply = replies.front();
      replies.pop_front();
    }
    if (code == kEzusbBulkRead && out)
      for (DWORD i = 0; i < reply.returned && i < outSize; ++i)
        static_cast<std::uint8_t*>(out)[i] = readFill++;
    if (bytesReturned) *bytesReturned = reply.returned;
    c.answer = reply;
    requests.push_back(c);
    return reply.ok;
  }

  BOOL CloseHandle(HANDLE handle) override {
    closes.push_back(handle);
    events.push_back("close");
    --handlesHeld;
    return TRUE;
  }

  void Sleep(DWORD milliseconds) override {
    sleeps.push_back(milliseconds);
    events.push_back("sleep " + std::to_string(milliseconds));
  }

 private:
  // The pipe number of a request's 4-byte little-endian input; none (~0)
  // when the input is not that structure.
  static std::uint32_t PipeOf(const IoCall& c) {
    if (c.inSize != 4 || c.in.size() != 4) return ~std::uint32_t{0};
    return std::uint32_t{c.in[0]} | std::uint32_t{c.in[1]} << 8 | std::uint32_t{c.in[2]} << 16 |
           std::uint32_t{c.in[3]} << 24;
  }
};

inline HANDLE FakeHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace palvo::test
