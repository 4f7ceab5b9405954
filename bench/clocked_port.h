// The device port of the benchmarks. On its own it opens every device path,
// takes every write whole and at once and has no replies; given another port
// it hands every request on to that one. Either way each write is reported to
// a trigger clock (before the write is handed on) and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "bench/trigger_clock.h"
#include "platform/device_port.h"

namespace palvo::bench {

class ClockedPort : public DevicePort {
 public:
  // `inner` null: the port accepts everything itself.
  ClockedPort(TriggerClock* clock, DevicePort* inner) : clock(clock), inner(inner) {}

  DeviceHandle Open(const std::string& path) override {
    return inner ? inner->Open(path) : kOpenHandle;
  }

  bool BulkWrite(DeviceHandle handle, std::uint32_t pipe, const std::uint8_t* data,
                 std::uint32_t length, std::uint32_t* transferred) override {
    if (pipe == kCommandPipe) clock->WriteArrived(data, length);
    writes.fetch_add(1, std::memory_order_relaxed);
    if (inner) return inner->BulkWrite(handle, pipe, data, length, transferred);
    *transferred = length;
    return true;
  }

  bool BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data, std::uint32_t length,
                std::uint32_t* transferred) override {
    if (inner) return inner->BulkRead(handle, pipe, data, length, transferred);
    *transferred = 0;
    return false;
  }

  void Close(DeviceHandle handle) override {
    if (inner) inner->Close(handle);
  }

  void Sleep(std::uint32_t milliseconds) override {
    if (inner) inner->Sleep(milliseconds);
  }

  std::uint64_t Writes() const { return writes.load(); }

 private:
  static constexpr DeviceHandle kOpenHandle = 1;

  TriggerClock* clock;
  DevicePort* inner;
  std::atomic<std::uint64_t> writes{0};
};

}  // namespace palvo::bench
