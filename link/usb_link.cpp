/*
 * Sends commands to the board over USB bulk pipes and reads its replies; a write that finds no
 * open device tries to open one first. Open, Write and CloseLink take the recursive lock, leave
 * the work to the Locked methods, which expect it held, and compare the link state before and
 * after. A change is reported to the listener at the tree's root only once the calling thread has
 * let go of the lock. A caller that needs a write and its reply kept together holds an Exchange
 * around both.
 */
#include "link/usb_link.h"

#include <algorithm>
#include <cstring>
#include <utility>


CVelMixerUSB::CVelMixerUSB(palvo::DevicePort* devicePort) : port(devicePort) { name = "USB"; }

CVelMixerUSB::~CVelMixerUSB() {
  // The tree around the link is going: nobody is told.
  std::lock_guard<palvo::RecursiveMutex> guard(lock);
  CloseLocked();
}

CVelMixerUSB::Exchange::Exchange(CVelMixerUSB& l) : link(l) { link.lock.lock(); }

CVelMixerUSB::Exchange::~Exchange() {
  // The unlock must come first: ReportStateChange returns early while this thread still holds the
  // lock, and the change would stay pending.
  link.lock.unlock();
  link.ReportStateChange();
}

// The returned object is built in place, so the lock is taken once here and released once, when
// the caller's object is destroyed.
CVelMixerUSB::Exchange CVelMixerUSB::LockExchange() { return Exchange(*this); }

palvo::LinkState CVelMixerUSB::StateLocked() const {
  // An open handle outranks an earlier failure. CloseLocked leaves the failed flag alone and only
  // a successful open clears it, so a link closed after an error still gives CommunicationsError.
  if (handle != palvo::kInvalidDevice) return palvo::LinkState::Connected;
  return failed ? palvo::LinkState::CommunicationsError : palvo::LinkState::NotConnected;
}

palvo::LinkState CVelMixerUSB::GetState() const {
  std::lock_guard<palvo::RecursiveMutex> guard(lock);
  return StateLocked();
}

void CVelMixerUSB::NoteStateLocked(palvo::LinkState before) {
  // Only the end states count: switching devices within one call goes from Connected to Connected
  // and reports nothing.
  if (StateLocked() != before) stateChanged.store(true, std::memory_order_relaxed);
}

void CVelMixerUSB::ReportStateChange() {
  // Within an Exchange or a nested call the flag stays set, and the outermost release reports it.
  if (!stateChanged.load(std::memory_order_relaxed) || lock.HeldHere()) return;
  // If several threads get here together, the atomic swap lets just one of them report.
  if (!stateChanged.exchange(false)) return;
  if (auto* listener = dynamic_cast<palvo::LinkStateListener*>(GetRoot()))
    listener->LinkStateChanged();
}

bool CVelMixerUSB::IsOpen(std::int32_t index) const {
  std::lock_guard<palvo::RecursiveMutex> guard(lock);
  return handle != palvo::kInvalidDevice && (index == -1 || index == deviceIndex);
}

void CVelMixerUSB::CloseLocked() {
  if (handle != palvo::kInvalidDevice && port) port->Close(handle);
  handle = palvo::kInvalidDevice;
  deviceIndex = -1;
  name = "USB";
}

void CVelMixerUSB::CloseLink() {
  {
    std::lock_guard<palvo::RecursiveMutex> guard(lock);
    const palvo::LinkState before = StateLocked();
    CloseLocked();
    NoteStateLocked(before);
  }
  ReportStateChange();
}

bool CVelMixerUSB::Open(std::int32_t index) {
  bool opened = false;
  {
    std::lock_guard<palvo::RecursiveMutex> guard(lock);
    const palvo::LinkState before = StateLocked();
    opened = OpenLocked(index);
    NoteStateLocked(before);
  }
  ReportStateChange();
  return opened;
}

bool CVelMixerUSB::OpenLocked(std::int32_t index) {
  if (handle != palvo::kInvalidDevice) {
    if (index == -1 || index == deviceIndex) return true;
    CloseLocked();
  }
  if (!port) return false;
  // The first device that opens wins: if 0 and 1 refuse and 2 opens, deviceIndex becomes 2 and the
  // name Ezusb-2.
  for (std::int32_t n = 0; n <= 31; ++n) {
    std::string device = "Ezusb-" + std::to_string(n);
    palvo::DeviceHandle h = port->Open("\\\\.\\" + device);
    if (h != palvo::kInvalidDevice) {
      handle = h;
      deviceIndex = n;
      name = device;
      failed = false;
      return true;
    }
  }
  return false;
}

bool CVelMixerUSB::Write(const void* data, std::uint32_t length) {
  bool written = false;
  {
    std::lock_guard<palvo::RecursiveMutex> guard(lock);
    const palvo::LinkState before = StateLocked();
    written = WriteLocked(data, length);
    NoteStateLocked(before);
  }
  ReportStateChange();
  return written;
}

bool CVelMixerUSB::WriteLocked(const void* data, std::uint32_t length) {
  auto* source = dynamic_cast<palvo::TransferLimitsSource*>(GetRoot());
  if (!source) return false;
  const palvo::TransferLimits limits = source->GetTransferLimits();
  const bool limitEnabled = limits.limitEnabled;
  const auto blockSize = static_cast<std::uint32_t>(limits.blockSize);
  // A negative pause from the registry means none; a huge one is capped so
  // that a bad setting cannot stall the caller's thread.
  const auto delay = static_cast<std::uint32_t>(std::clamp(limits.delayMs, 0, kMaxDelayMs));

  if (handle == palvo::kInvalidDevice) {
    OpenLocked(-1);
    if (handle == palvo::kInvalidDevice) {
      writeFailed = true;
      return false;
    }
    // The handler runs after a failed write once the device is open again, before the pending data
    // goes out. It runs under the recursive lock, so it may itself write; inReopenHandler keeps
    // such a write from starting it again.
    if (writeFailed && reopenHandler && !inReopenHandler) {
      writeFailed = false;
      inReopenHandler = true;
      reopenHandler();
      inReopenHandler = false;
      if (handle == palvo::kInvalidDevice) return false;
    }
  }
  if (length == 0 || !data) {
    writeFailed = true;
    CloseLocked();
    failed = true;
    return false;
  }
  const auto* cursor = static_cast<const std::uint8_t*>(data);
  std::uint32_t remaining = length;
  while (remaining != 0) {
    // With a block size of 64, 150 bytes go out as 64, 64 and 22. If the board takes only 40 of
    // the first block, the next one starts at byte 40.
    const std::uint32_t chunk =
        (limitEnabled && remaining > blockSize) ? blockSize : remaining;
    std::uint32_t transferred = 0;
    const bool ok = port->BulkWrite(handle, palvo::kCommandPipe, cursor, chunk, &transferred);
    if (limitEnabled) port->Sleep(delay);
    // A transfer of nothing would repeat this loop forever, and one larger than the chunk could
    // wrap the unsigned remaining count.
    if (!ok || transferred == 0 || transferred > chunk) {
      writeFailed = true;
      CloseLocked();
      failed = true;
      return false;
    }
    cursor += transferred;
    remaining -= transferred;
  }
  return true;
}

void CVelMixerUSB::SetReopenHandler(std::function<void()> handler) {
  std::lock_guard<palvo::RecursiveMutex> guard(lock);
  reopenHandler = std::move(handler);
}

bool CVelMixerUSB::SendText(const char* text) {
  if (!text) return false;
  return Write(text, static_cast<std::uint32_t>(std::strlen(text)));
}

bool CVelMixerUSB::Read(void* buffer, std::uint32_t length) {
  std::lock_guard<palvo::RecursiveMutex> guard(lock);
  if (handle == palvo::kInvalidDevice || length == 0) return true;
  if (!buffer) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t received = 0;
  // A reply may arrive in pieces, so each read asks only for the bytes still missing. A failure
  // leaves the earlier pieces in the buffer and the device open.
  while (received < length) {
    std::uint32_t transferred = 0;
    if (!port->BulkRead(handle, palvo::kReplyPipe, out + received, length - received,
                        &transferred))
      return false;
    // A board that answers with nothing would keep this loop going forever.
    if (transferred == 0 || transferred > length - received) return false;
    received += transferred;
  }
  return true;
}
