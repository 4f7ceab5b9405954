// The one link between the mixer tree and the board: opens the first board
// that answers, sends commands in chunks that can be throttled, reads replies,
// and closes itself when a write fails so that the next write probes afresh.
//
// Threads: the panel's thread and the frame-buffer watchers share the link.
// Each Write and each Read runs under the link's lock, so commands never
// interleave; LockExchange() holds the same lock across a command and its
// reply.
//
// The link knows its state as the setup dialog names it (LinkState) and tells
// the root of its tree when it changes (LinkStateListener), on the thread that
// changed it, once the link's lock is no longer held there: at the end of the
// call that opened or closed it, or at the end of the exchange it happened in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "object/mixer_base.h"
#include "platform/device_port.h"
#include "platform/recursive_mutex.h"

namespace palvo {

// The transfer limits a write obeys, as the settings hold them.
struct TransferLimits {
  bool limitEnabled = false;
  std::int32_t blockSize = 0;
  std::int32_t delayMs = 0;
};

// What the link needs of the root of its tree: the transfer limits, read
// afresh on every write. A link whose topmost object does not provide them
// is not in a mixer tree and sends nothing.
class TransferLimitsSource {
 public:
  virtual ~TransferLimitsSource() = default;
  virtual TransferLimits GetTransferLimits() = 0;
};

// The link's state, as the setup dialog names it.
enum class LinkState {
  Connected,            // open on a board
  NotConnected,         // closed: never opened, or no write failed since it last opened
  CommunicationsError,  // closed by a write that failed (the board went away)
};

// What the link tells the root of its tree (when the root provides it): its
// state changed. Called without the link's lock held by the calling thread,
// which may hold the mixer lock or not.
class LinkStateListener {
 public:
  virtual ~LinkStateListener() = default;
  virtual void LinkStateChanged() = 0;
};

}  // namespace palvo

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
  // A failed read leaves the link open (its state stays Connected).
  palvo::LinkState GetState() const;

  // Holds the link's lock while it lives: a command and its reply, or a
  // command and its raw bytes, go out with nothing between them. A change of
  // state during the exchange is reported when it ends.
  class Exchange {
   public:
    explicit Exchange(CVelMixerUSB& link);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

   private:
    CVelMixerUSB& link;
  };
  Exchange LockExchange();

  // Command builders: each gathers its values from the mixer objects it is
  // given (or from the root), chooses the slot, formats the command with
  // palvo::commands, sends it with one Write and records the slot later
  // commands need. False when an argument is missing or out of range (nothing
  // sent, nothing recorded) or the write failed. They read the mixer tree, so
  // they are built with it (model/command_builders.cpp).
  bool SendOutputState(CVelMixerOutput* output);
  bool SendBlend(CVelMix* transition, CVelMixerOutput* from, CVelMixerOutput* to);
  bool SendTransition(CVelMix* transition);
  bool SendPlay(std::int32_t output, std::int32_t transitionSlot, std::int32_t frame);
  bool SendPosition(CVelMix* transition);
  bool SendVideoSetup();
  bool SendHDSetup(bool reset);
  bool SendShutdown();
  bool SendPing();

  // Called when a write opens a board after an earlier write failed (no
  // board answered, or a request failed and closed the link), before that
  // write's bytes go out; what it writes goes through the link as usual, and
  // a write failing meanwhile does not call it again. Null (the default):
  // nothing but the write goes out.
  void SetReopenHandler(std::function<void()> handler);

  std::int32_t GetDeviceIndex() const { return deviceIndex; }
  palvo::DevicePort* GetPort() const { return port; }

 private:
  bool OpenLocked(std::int32_t deviceIndex);
  bool WriteLocked(const void* data, std::uint32_t length);
  void CloseLocked();
  palvo::LinkState StateLocked() const;
  // Marks a change when the state is no longer `before`.
  void NoteStateLocked(palvo::LinkState before);
  // Tells the root of a marked change, unless this thread still holds the
  // link's lock (an exchange, which reports when it ends).
  void ReportStateChange();

  palvo::DeviceHandle handle = palvo::kInvalidDevice;
  std::int32_t deviceIndex = -1;
  // A write failed since the link last opened: it was closed by the failure.
  bool failed = false;
  std::atomic<bool> stateChanged{false};
  palvo::DevicePort* port;
  mutable palvo::RecursiveMutex lock;
  std::function<void()> reopenHandler;
  bool writeFailed = false;    // since the board was last opened by a write
  bool inReopenHandler = false;
};
