// The simulated board: a device port that speaks the board's side of the wire.
//
// What it does with the five operations:
// - Open accepts "\\.\Ezusb-N" for the device numbers set present (default:
//   only 0) and returns a fresh handle per open; other paths fail. Every
//   attempt is counted per path.
// - BulkWrite on pipe 3 takes requests of any size and reassembles commands
//   from them: a command starts with '\' and ends at the first two backslashes
//   in a row. A register write "\MX\U\<n>\\" owns the next n raw bytes,
//   whatever writes they arrive in. Bytes outside a command are logged as
//   garbage and otherwise ignored; a command with bad fields is logged as
//   rejected and changes nothing.
// - BulkRead on pipe 11 takes from the pending reply ("\MX\D\\" queues the
//   4-byte little-endian register count, "\MX\X\\" the register block); a
//   read with nothing pending fails.
// - Close drops the handle. When the last handle closes, a command still
//   being received is dropped (logged as garbage, or as a rejected register
//   write when its raw bytes were incomplete): the next session starts clean.
// - Sleep advances a simulated clock; it waits for real only after
//   SetRealSleep(true). Nothing else depends on wall time.
//
// Every request, command and sleep is logged with the simulated time. The log
// is a bounded history: each of its lists (requests, commands, sleeps, open
// attempts) keeps the newest HistoryLimit() entries and forgets older ones, so
// that a board that runs for hours holds constant memory; the totals count
// every entry. SetHistoryLimit(kSimWholeLog) keeps everything, for tests that
// inspect a long exchange. The observers see every request and command as it
// happens, whatever the limit. Faults can be injected for the k-th next
// request. All members are safe to call
// from several threads; the observers are called on the calling thread after
// the board's lock is released, so they may call back into the board. Set the
// observers before the board is shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/device_port.h"

namespace palvo {

inline constexpr int kSimSlotCount = 21;  // state and transition slots 0..20
inline constexpr std::size_t kSimRegisterBlockSize = 23;
// A command that has not closed after this many bytes is dropped as garbage.
inline constexpr std::size_t kSimMaxCommandLength = 1024;
// Entries each list of the log keeps unless told otherwise: some hundreds of
// statements' worth of traffic, a few megabytes at most.
inline constexpr std::size_t kSimDefaultHistory = 4096;
// A history limit that keeps the whole log for the life of the board.
inline constexpr std::size_t kSimWholeLog = std::numeric_limits<std::size_t>::max();

// One output state as "\MX\S\..." stores it.
struct SimOutputState {
  std::array<int, 4> routes{};  // layers 1..4, each 0..4
  int keyer = 0;                // 0 or 1
  std::array<int, 4> levels{};  // layers 1..4, each 0..255
  int outputLevel = 0;          // 0..255
  bool operator==(const SimOutputState&) const = default;
};

// One built transition as "\MX\B\..." stores it.
struct SimTransition {
  char kind = 'F';    // 'F' fade, 'D' dissolve
  int steps = 0;      // 1 or more
  int fromState = 0;  // state slots 0..20
  int toState = 0;
  bool operator==(const SimTransition&) const = default;
};

// What one output shows, as the last play command for it left it.
struct SimOutputView {
  enum class Mode { Nothing, Frame, Running };
  Mode mode = Mode::Nothing;
  int transitionSlot = 0;
  int frame = 0;  // Mode::Frame only
  bool operator==(const SimOutputView&) const = default;
};

// The last video setup "\MX\C\<genlock>\..." received.
struct SimVideoSetup {
  char genlock = 'D';  // 'A', 'D' or 'F'
  int horizontalDelay = 0;
  int verticalDelay = 0;
  std::array<int, 4> shape{};      // inputs 1..4, 0 or 1
  std::array<int, 2> ancillary{};  // outputs 1, 2, 0 or 1
  std::array<int, 2> keyer{};      // outputs 1, 2, 0 or 1
  int lines = 525;                 // 525 or 625
  bool operator==(const SimVideoSetup&) const = default;
};

// The last HD upconverter command: a reset, or a standard and a sharpness.
struct SimHdSetup {
  bool reset = false;
  std::string token;  // e.g. "1080\N\6"; empty for a reset
  int sharpness = 0;
  bool operator==(const SimHdSetup&) const = default;
};

enum class SimDirection { Write, Read };

// One bulk request as the board saw it.
struct SimRequest {
  SimDirection direction = SimDirection::Write;
  DeviceHandle handle = kInvalidDevice;
  std::uint32_t pipe = 0;
  std::uint32_t requested = 0;    // the length asked for
  std::uint32_t transferred = 0;  // reported back to the caller
  // Write: the bytes offered (the first `transferred` were taken).
  // Read: the bytes delivered.
  std::vector<std::uint8_t> bytes;
  bool ok = false;
  std::uint64_t timeMs = 0;  // simulated clock when the request arrived
  std::string note;          // why it failed or which fault shaped it
};

// One entry of the command log.
struct SimCommand {
  enum class Status { Accepted, Rejected, Garbage };
  Status status = Status::Accepted;
  std::string text;                   // the exact bytes received
  std::vector<std::uint8_t> payload;  // a register write's raw bytes
  std::string reason;                 // Rejected and Garbage: why
  std::uint64_t timeMs = 0;
};

struct SimSleep {
  std::uint32_t milliseconds = 0;
  std::uint64_t startMs = 0;         // simulated clock before the pause
  // Bulk requests before it since the last ClearLog (RequestTotal() then),
  // those the history has dropped included.
  std::size_t requestsBefore = 0;
};

// A fault for upcoming requests. It lets `skip` requests of its target pass,
// then shapes the next `count` of them. When several faults are due on one
// request, the earliest injected applies and the others wait for the next.
struct SimFault {
  enum class Kind {
    Fail,   // the request fails, nothing is transferred
    Short,  // at most `bytes` are transferred (a read: delivered)
    Zero,   // succeeds with 0 bytes transferred (an empty read)
    Reset,  // the board empties its slots, then serves the request normally
  };
  enum class Target { Any, Write, Read };
  Kind kind = Kind::Fail;
  Target target = Target::Any;
  unsigned skip = 0;
  unsigned count = 1;
  std::uint32_t bytes = 0;
};

class SimBoard : public DevicePort {
 public:
  explicit SimBoard(std::size_t historyLimit = kSimDefaultHistory);
  ~SimBoard() override;
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  // "\\.\Ezusb-<number>".
  static std::string DevicePath(int number);

  DeviceHandle Open(const std::string& path) override;
  bool BulkWrite(DeviceHandle handle, std::uint32_t pipe,
                 const std::uint8_t* data, std::uint32_t length,
                 std::uint32_t* transferred) override;
  bool BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data,
                std::uint32_t length, std::uint32_t* transferred) override;
  void Close(DeviceHandle handle) override;
  void Sleep(std::uint32_t milliseconds) override;

  // Called for each logged request, then for each command it completed.
  std::function<void(const SimRequest&)> onRequest;
  std::function<void(const SimCommand&)> onCommand;

  // --- Configuration and faults ---
  // Device numbers that open. Requests on a handle whose number is no longer
  // present fail, as after unplugging.
  void SetPresentDevices(std::set<int> numbers);
  void SetRealSleep(bool enabled);
  // Resizes the register block; new bytes get default content.
  void SetRegisterBlockLength(std::size_t length);
  void SetRegisterBlock(std::vector<std::uint8_t> block);
  // The count "\MX\D\\" reports instead of the block length; nullopt restores
  // the truthful count.
  void SetReportedRegisterCount(std::optional<std::uint32_t> count);
  void InjectFault(const SimFault& fault);
  void ClearFaults();
  std::size_t PendingFaultCount() const;
  // Empties all state and transition slots; outputs show nothing.
  void EmptySlots();

  // --- Log ---
  // Entries each list keeps (kSimWholeLog: all; 0: none, only the observers
  // and the totals see the traffic). Lowering it forgets the oldest entries
  // at once.
  void SetHistoryLimit(std::size_t entries);
  std::size_t HistoryLimit() const;
  // The entries kept, oldest first.
  std::vector<SimRequest> Requests() const;
  std::vector<SimCommand> Commands() const;
  // The text of every command log entry kept, in order, garbage runs included.
  std::vector<std::string> CommandTexts() const;
  // Every byte taken on pipe 3 by the requests kept, in order.
  std::vector<std::uint8_t> ReceivedBytes() const;
  std::vector<SimSleep> Sleeps() const;
  // Requests and commands logged since the last ClearLog, those the history
  // has dropped included.
  std::uint64_t RequestTotal() const;
  std::uint64_t CommandTotal() const;
  std::uint64_t NowMs() const;
  // Open attempts since the last ClearLog, kept or not.
  int OpenAttempts(const std::string& path) const;
  int OpenAttempts() const;  // all paths
  // The paths of the open attempts kept, oldest first.
  std::vector<std::string> OpenAttemptLog() const;
  int OpenHandleCount() const;
  // Close calls with a handle that was not open (double closes included).
  int StrayCloseCount() const;
  // Forgets requests, commands, sleeps and open attempts and zeroes the
  // totals; keeps board state, the clock, pending faults and the history
  // limit.
  void ClearLog();

  // --- Board state ---
  std::optional<SimOutputState> StateSlot(int slot) const;
  std::optional<SimTransition> TransitionSlot(int slot) const;
  SimOutputView WhatIsOn(int output) const;  // output 1 or 2
  // E.g. "output 1: transition slot 1 at frame 12 (fade of 31 steps from
  // state 1 to state 3)".
  std::string DescribeOutput(int output) const;
  std::optional<SimVideoSetup> VideoSetup() const;
  std::optional<SimHdSetup> HdSetup() const;
  std::vector<std::uint8_t> RegisterBlock() const;
  std::size_t PendingReplySize() const;
  int PingCount() const;
  bool ShutdownSeen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// One line for a live trace, e.g.
// "[40 ms] write pipe 3: 10 of 10 bytes ok \MX\D\\".
std::string FormatRequest(const SimRequest& request);
// E.g. "[40 ms] command \BK\\" or "[40 ms] rejected \MX\S\\ (...)".
std::string FormatCommand(const SimCommand& command);

// Registers the simulated board as the device port "sim".
void RegisterSimBoard();

}  // namespace palvo
