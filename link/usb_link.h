// The one link between the mixer tree and the board: opens the first board
// that answers, sends commands in chunks that can be throttled, reads replies,
// and closes itself when a write fails so that the next write probes afresh.
//
// Threads: the panel's thread and the frame-buffer watchers share the link.
// Each Write and each Read runs under the link's lock, so commands never
// interleave; LockExchange() holds the same lock across a command and its
// reply.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "model/mixer_base.h"
#include "platform/device_port.h"

class CVelMix;
class CVelMixerOutput;

class CVelMixerUSB : public CVelMixerBase {
 public:
  // The longest pause after a request, whatever the settings hold.
  static constexpr std::int32_t kMaxDelayMs = 1000;

  explicit CVelMixerUSB(palvo::DevicePort* port = nullptr);
  ~CVelMixerUSB() override;

  // Transport.
  bool Open(std::int32_t deviceIndex);
  bool IsOpen(std::int32_t deviceIndex) const;
  void CloseLink();
  bool Write(const void* data, std::uint32_t length);
  bool SendText(const char* text);
  bool Read(void* buffer, std::uint32_t length);
  std::unique_lock<std::recursive_mutex> LockExchange() const;

  // Command builders.
  bool SendOutputState(CVelMixerOutput* output);
  bool SendBlend(CVelMix* transition, CVelMixerOutput* from, CVelMixerOutput* to);
  bool SendTransition(CVelMix* transition);
  bool SendPlay(std::int32_t output, std::int32_t transitionSlot, std::int32_t frame);
  bool SendPosition(CVelMix* transition);
  bool SendVideoSetup();
  bool SendHDSetup(bool reset);
  bool SendShutdown();
  bool SendPing();

  std::int32_t GetDeviceIndex() const { return deviceIndex; }
  palvo::DevicePort* GetPort() const { return port; }

 private:
  void CloseLocked();

  palvo::DeviceHandle handle = palvo::kInvalidDevice;
  std::int32_t deviceIndex = -1;
  palvo::DevicePort* port;
  mutable std::recursive_mutex lock;
};

// The texts of the commands, formatted from plain values so that tests and
// tools can build the expected bytes the way the link does.
namespace palvo::commands {
std::string Play(std::int32_t output, std::int32_t transitionSlot, std::int32_t frame);
// The standard token of an HD standard 1..5; null for any other value.
const char* HDStandardToken(std::int32_t hdStandard);
inline constexpr const char* kShutdown = "\\MX\\C\\S\\\\";
inline constexpr const char* kPing = "\\BK\\\\";
inline constexpr const char* kHDReset = "\\MX\\H\\R\\\\";
inline constexpr const char* kRegisterSize = "\\MX\\D\\\\";
inline constexpr const char* kRegisterRead = "\\MX\\X\\\\";
inline constexpr const char* kRegisterWrite = "\\MX\\U\\23\\\\";
inline constexpr std::uint32_t kRegisterBytes = 23;
}  // namespace palvo::commands
