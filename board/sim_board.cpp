/*
 * Plays the device end of a bulk-transfer connection in memory. A write passes the refusal checks,
 * then a due fault, then Feed, which cuts the byte stream into commands and gives complete ones to
 * the interpreter; the replies wait in a queue that reads drain. Callers need a handle from Open
 * first, and closing the last one discards half-received input. The public methods lock the one
 * mutex in Impl around shared state, and Impl's own methods rely on that lock being held. Finished
 * commands are collected in a local vector under the lock and shown to the observers after it is
 * released.
 */
#include "board/sim_board.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "board/board_protocol.h"

namespace palvo {
namespace {

// With the escapes resolved this is ten characters long, so in "\\.\Ezusb-12" the number starts at
// offset 10.
constexpr std::string_view kPathPrefix = "\\\\.\\Ezusb-";

// The device number named by a driver path, or -1.
int DeviceNumberOf(const std::string& path) {
  // A path that is just the prefix fails here too, because a number needs at least one digit.
  if (path.size() <= kPathPrefix.size() ||
      std::string_view(path).substr(0, kPathPrefix.size()) != kPathPrefix)
    return -1;
  std::optional<std::int32_t> number =
      board::ParseNumber(std::string_view(path).substr(kPathPrefix.size()));
  // A negative number such as the -3 in "Ezusb--3" parses, so it has to be folded into -1 here.
  return number && *number >= 0 ? *number : -1;
}

bool Matches(SimFault::Target target, SimDirection direction) {
  switch (target) {
    case SimFault::Target::Any: return true;
    case SimFault::Target::Write: return direction == SimDirection::Write;
    case SimFault::Target::Read: return direction == SimDirection::Read;
  }
  // Not reached for the three named targets; a value outside them matches no request.
  return false;
}

const char kHex[] = "0123456789abcdef";

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    // High half first: 0xa7 gives index 10, 'a', then index 7, '7'.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// Printable ASCII as itself, anything else as <hh>.
std::string Printable(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xe9 could be negative and index
    // before the start of kHex. With it the byte prints as <e9>.
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f) {
      text += c;
    } else {
      text += '<';
      text += kHex[b >> 4];
      text += kHex[b & 15];
      text += '>';
    }
  }
  return text;
}

// Appends `entry` to `log` and forgets the oldest entries beyond `limit`.
template <typename T>
void Keep(std::deque<T>& log, T entry, std::size_t limit) {
  // Besides keeping nothing, this return protects the next line: with a limit of 0 the size test
  // would hold for an empty deque, and pop_front on that is undefined.
  if (limit == 0) return;
  // One removal is enough because the size does not exceed the limit on entry; SetHistoryLimit
  // trims the lists whenever it lowers the limit.
  if (log.size() >= limit) log.pop_front();
  log.push_back(std::move(entry));
}

// Handles a limit that falls by more than one, for which the single removal in Keep would not do.
template <typename T>
void Trim(std::deque<T>& log, std::size_t limit) {
  while (log.size() > limit) log.pop_front();
}

}  // namespace

// Everything here is guarded by `mutex`. The methods below do not lock it themselves: std::mutex
// is not recursive, and their callers already hold it.
struct SimBoard::Impl {
  mutable std::mutex mutex;
  board::BoardState state;
  std::set<int> present{0};
  bool realSleep = false;
  std::optional<std::uint32_t> reportedCount;
  // In order of injection, which TakeFault uses as the priority.
  std::vector<SimFault> faults;

  std::map<DeviceHandle, int> handles;  // open handle -> device number
  // Counts up and is not wound back, so a second Close of an old handle cannot hit a newer one.
  DeviceHandle nextHandle = 1;
  int strayCloses = 0;
  std::map<std::string, int> openCounts;

  // The log: the newest `historyLimit` entries of each list, and the totals.
  std::size_t historyLimit = kSimDefaultHistory;
  std::deque<std::string> openLog;
  std::deque<SimRequest> requests;
  std::deque<SimCommand> commands;
  std::deque<SimSleep> sleeps;
  // The totals are kept apart from the lists because the lists forget old entries.
  int openTotal = 0;
  std::uint64_t requestTotal = 0;
  std::uint64_t commandTotal = 0;
  // Advanced by Sleep alone; transfers take no simulated time.
  std::uint64_t nowMs = 0;
  // Bytes queued by accepted commands and not yet read. They outlive the request that caused them,
  // until a read takes them or the last handle closes.
  std::deque<std::uint8_t> reply;

  // Reassembly. `partial` is the command being received (starts with '\');
  // `garbage` the current run of bytes outside any command; a register write
  // waiting for its raw bytes sits in rawOwner/rawWanted/raw.
  std::string partial;
  std::string garbage;
  std::string rawOwner;
  // Non-zero means raw mode: Feed then treats incoming bytes as data and not as command text.
  std::size_t rawWanted = 0;
  std::vector<std::uint8_t> raw;

  // Puts one entry both in the bounded history and in `done`. The second copy is needed because
  // the history may drop the entry at once (limit 0), while the observers must still see it.
  void Log(SimCommand::Status status, std::string text,
           std::vector<std::uint8_t> payload, std::string reason,
           std::vector<SimCommand>* done) {
    SimCommand entry{status, std::move(text), std::move(payload),
                     std::move(reason), nowMs};
    ++commandTotal;
    Keep(commands, entry, historyLimit);
    done->push_back(std::move(entry));
  }

  void FlushGarbage(std::vector<SimCommand>* done) {
    if (garbage.empty()) return;
    Log(SimCommand::Status::Garbage, std::move(garbage), {},
        "bytes outside any command", done);
    // A moved-from string has an unspecified value, so it is cleared explicitly before reuse; the
    // same holds for the other clears after a move.
    garbage.clear();
  }

  // Runs one closed command and decides when it is logged: at once if it is rejected or complete,
  // later if raw bytes must follow.
  void Complete(std::string text, std::vector<SimCommand>* done) {
    board::CommandOutcome outcome =
        board::Interpret(text, state, reportedCount);
    // Tested first, so that a rejected command neither queues reply bytes nor starts raw mode.
    if (!outcome.rejection.empty()) {
      Log(SimCommand::Status::Rejected, std::move(text), {},
          std::move(outcome.rejection), done);
      return;
    }
    if (outcome.rawBytesFollowing > 0) {
      // Logged once its raw bytes are in: command and payload are one entry.
      rawOwner = std::move(text);
      rawWanted = outcome.rawBytesFollowing;
      raw.clear();
      return;
    }
    reply.insert(reply.end(), outcome.reply.begin(), outcome.reply.end());
    Log(SimCommand::Status::Accepted, std::move(text), {}, {}, done);
  }

  // A state machine over single bytes with three modes: raw data, outside a command, inside a
  // command. The mode lives in the members, so a command may be split anywhere: "\MX" in one write
  // and "\D\\" in the next complete the same command as one write would.
  void Feed(const std::uint8_t* data, std::size_t size,
            std::vector<SimCommand>* done) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = static_cast<char>(data[i]);
      // Must come before the command tests, since a raw byte may have the value of a backslash and
      // would otherwise start a command.
      if (rawWanted > 0) {
        raw.push_back(data[i]);
        if (raw.size() == rawWanted) {
          // The block changes only when the last wanted byte is in; a register write cut short
          // leaves it untouched.
          board::WriteRegisters(state, raw);
          Log(SimCommand::Status::Accepted, std::move(rawOwner),
              std::move(raw), {}, done);
          rawOwner.clear();
          raw.clear();
          rawWanted = 0;
        }
        continue;
      }
      if (partial.empty()) {
        if (c == '\\') {
          // Logged before the new command begins, so that the log keeps the order of arrival.
          FlushGarbage(done);
          partial = c;
        } else {
          garbage += c;
        }
        continue;
      }
      partial += c;
      // `partial` holds at least two characters here, because its first one was stored by the
      // branch above. "\BK\\" closes at its fifth byte, and two backslashes with nothing before
      // them form a complete command of their own.
      if (c == '\\' && partial[partial.size() - 2] == '\\') {
        std::string text = std::move(partial);
        // Emptied before Complete runs, so the next byte starts afresh, or counts as raw data if
        // Complete has set rawWanted.
        partial.clear();
        Complete(std::move(text), done);
      } else if (partial.size() >= kSimMaxCommandLength) {
        // The closing pair is tested first, so a command whose last backslash is byte 1024 still
        // passes. After a drop, the rest of the overlong text counts as garbage up to its next
        // backslash.
        Log(SimCommand::Status::Garbage, std::move(partial), {},
            "no closing \\\\ within " + std::to_string(kSimMaxCommandLength) +
                " bytes",
            done);
        partial.clear();
      }
    }
    // Unlike a partial command, a garbage run does not carry over: stray bytes spread over two
    // writes give two log entries.
    FlushGarbage(done);
  }

  // Forgets a command cut short by the end of the session.
  void DropIncomplete(std::vector<SimCommand>* done) {
    if (!partial.empty()) {
      Log(SimCommand::Status::Garbage, std::move(partial), {},
          "incomplete command dropped at close", done);
      partial.clear();
    }
    // Cannot be true together with a non-empty `partial`: raw mode begins after the command text
    // is taken out, and no text is collected while it lasts.
    if (rawWanted > 0) {
      // Built before `raw` is moved away, because it reads the size: "register write: 5 of 23 raw
      // bytes before close".
      std::string reason = "register write: " + std::to_string(raw.size()) +
                           " of " + std::to_string(rawWanted) +
                           " raw bytes before close";
      Log(SimCommand::Status::Rejected, std::move(rawOwner), std::move(raw),
          std::move(reason), done);
      rawOwner.clear();
      raw.clear();
      rawWanted = 0;
    }
    // Unread replies go too, so the next session does not read an answer to a question it did not
    // ask.
    reply.clear();
  }

  // The fault that shapes this request, if one is due; advances the others.
  std::optional<SimFault> TakeFault(SimDirection direction) {
    // The loop goes on after a fault is chosen, so that later faults still count this request
    // against their `skip`. Given A with skip 0 and B with skip 1, the first request takes A and
    // lowers B to 0, and the second takes B.
    std::optional<SimFault> chosen;
    for (auto it = faults.begin(); it != faults.end();) {
      if (!Matches(it->target, direction)) {
        ++it;
      } else if (it->skip > 0) {
        --it->skip;
        ++it;
      } else if (!chosen) {
        // Copied out, because the entry may be erased on the next line.
        chosen = *it;
        if (--it->count == 0)
          it = faults.erase(it);
        else
          ++it;
      } else {
        // Due as well, but an earlier fault won; its count stays as it is for the next matching
        // request.
        ++it;
      }
    }
    return chosen;
  }

  // Checks common to both directions; empty when the request may proceed.
  std::string Refusal(DeviceHandle handle, std::uint32_t pipe,
                      std::uint32_t wantedPipe, const void* data,
                      std::uint32_t length) const {
    // The first failed check supplies the note. Presence is looked up per request and not
    // remembered from Open, which is how an open handle can start to fail.
    auto open = handles.find(handle);
    if (open == handles.end()) return "handle not open";
    if (present.count(open->second) == 0) return "device absent";
    if (pipe != wantedPipe)
      return "pipe " + std::to_string(pipe) + " not served in this direction";
    // A null buffer is accepted for a length of 0, where nothing is copied.
    if (data == nullptr && length > 0) return "no buffer";
    return {};
  }
};

SimBoard::SimBoard(std::size_t historyLimit) : impl(std::make_unique<Impl>()) {
  impl->historyLimit = historyLimit;
}
// Defined here and not in the header, because unique_ptr needs the complete Impl to destroy it.
SimBoard::~SimBoard() = default;

std::string SimBoard::DevicePath(int number) {
  return std::string(kPathPrefix) + std::to_string(number);
}

DeviceHandle SimBoard::Open(const std::string& path) {
  std::lock_guard lock(impl->mutex);
  // Counted before the path is examined, so failed attempts show in the counts and the log as
  // well.
  ++impl->openCounts[path];
  ++impl->openTotal;
  Keep(impl->openLog, path, impl->historyLimit);
  int number = DeviceNumberOf(path);
  if (number < 0 || impl->present.count(number) == 0) return kInvalidDevice;
  // Opening a device twice gives two handles, but there is one set of reassembly buffers and one
  // reply queue, shared by all handles.
  DeviceHandle handle = impl->nextHandle++;
  impl->handles[handle] = number;
  return handle;
}

bool SimBoard::BulkWrite(DeviceHandle handle, std::uint32_t pipe,
                         const std::uint8_t* data, std::uint32_t length,
                         std::uint32_t* transferred) {
  SimRequest request;
  // Declared outside the locked block, so the entries are still there for the observers once the
  // lock is gone.
  std::vector<SimCommand> done;
  {
    std::lock_guard lock(impl->mutex);
    request.direction = SimDirection::Write;
    request.handle = handle;
    request.pipe = pipe;
    request.requested = length;
    request.timeMs = impl->nowMs;
    // The offered bytes are recorded even when the request is then refused or cut short;
    // `transferred` tells how many were taken.
    if (data != nullptr) request.bytes.assign(data, data + length);
    request.note = impl->Refusal(handle, pipe, kCommandPipe, data, length);
    if (request.note.empty()) {
      // Asked for only after the refusal checks, so a refused request uses up no fault and no
      // skip.
      std::optional<SimFault> fault = impl->TakeFault(SimDirection::Write);
      std::uint32_t take = length;
      request.ok = true;
      if (fault) {
        switch (fault->kind) {
          case SimFault::Kind::Fail:
            request.ok = false;
            take = 0;
            request.note = "fault: fail";
            break;
          case SimFault::Kind::Short:
            // With length 10 and a fault of 4 bytes, 4 are fed and the call still returns true;
            // the caller has to notice the count. A fault larger than the request changes nothing.
            take = std::min(length, fault->bytes);
            request.note = "fault: short transfer";
            break;
          case SimFault::Kind::Zero:
            take = 0;
            request.note = "fault: zero-byte transfer";
            break;
          case SimFault::Kind::Reset:
            // `take` stays at the full length, so commands in this same write act on the emptied
            // slots.
            impl->state.EmptySlots();
            request.note = "fault: slots emptied";
            break;
        }
      }
      request.transferred = take;
      if (take > 0) impl->Feed(data, take, &done);
    }
    ++impl->requestTotal;
    Keep(impl->requests, request, impl->historyLimit);
  }
  if (transferred != nullptr) *transferred = request.transferred;
  if (onRequest) onRequest(request);
  if (onCommand)
    for (const SimCommand& command : done) onCommand(command);
  return request.ok;
}

bool SimBoard::BulkRead(DeviceHandle handle, std::uint32_t pipe,
                        std::uint8_t* data, std::uint32_t length,
                        std::uint32_t* transferred) {
  SimRequest request;
  {
    std::lock_guard lock(impl->mutex);
    request.direction = SimDirection::Read;
    request.handle = handle;
    request.pipe = pipe;
    request.requested = length;
    request.timeMs = impl->nowMs;
    request.note = impl->Refusal(handle, pipe, kReplyPipe, data, length);
    if (request.note.empty()) {
      std::optional<SimFault> fault = impl->TakeFault(SimDirection::Read);
      std::size_t limit = length;
      bool failed = false;
      if (fault) {
        switch (fault->kind) {
          case SimFault::Kind::Fail:
            failed = true;
            request.note = "fault: fail";
            break;
          case SimFault::Kind::Short:
            limit = std::min<std::size_t>(length, fault->bytes);
            request.note = "fault: short transfer";
            break;
          case SimFault::Kind::Zero:
            limit = 0;
            request.note = "fault: empty read";
            break;
          case SimFault::Kind::Reset:
            impl->state.EmptySlots();
            request.note = "fault: slots emptied";
            break;
        }
      }
      // A read that may deliver 0 bytes, by its length or by a fault, succeeds even with an empty
      // queue; with room for data, an empty queue is a failure.
      if (failed) {
        request.ok = false;
      } else if (impl->reply.empty() && limit > 0) {
        request.ok = false;
        // Replaces the note of a fault that was taken for this read; that fault is used up all the
        // same.
        request.note = "nothing to read";
      } else {
        // Takes what is there without waiting: with 23 bytes pending, reads of 10 deliver 10, 10
        // and 3.
        std::size_t take = std::min(limit, impl->reply.size());
        request.bytes.assign(impl->reply.begin(),
                             impl->reply.begin() + static_cast<long>(take));
        impl->reply.erase(impl->reply.begin(),
                          impl->reply.begin() + static_cast<long>(take));
        std::copy(request.bytes.begin(), request.bytes.end(), data);
        // The cast loses nothing, since `take` is at most the 32-bit `length`.
        request.transferred = static_cast<std::uint32_t>(take);
        request.ok = true;
      }
    }
    ++impl->requestTotal;
    Keep(impl->requests, request, impl->historyLimit);
  }
  if (transferred != nullptr) *transferred = request.transferred;
  if (onRequest) onRequest(request);
  return request.ok;
}

void SimBoard::Close(DeviceHandle handle) {
  std::vector<SimCommand> done;
  {
    std::lock_guard lock(impl->mutex);
    // Erasing also serves as the lookup: a count of 0 means that the handle was not open.
    if (impl->handles.erase(handle) == 0) {
      ++impl->strayCloses;
      return;
    }
    // While another handle remains open, a half-received command survives and can be completed
    // through that one.
    if (impl->handles.empty()) impl->DropIncomplete(&done);
  }
  if (onCommand)
    for (const SimCommand& command : done) onCommand(command);
}

void SimBoard::Sleep(std::uint32_t milliseconds) {
  bool real = false;
  {
    std::lock_guard lock(impl->mutex);
    // Logged before the clock moves: a sleep of 20 at time 40 has startMs 40 and leaves the clock
    // at 60.
    Keep(impl->sleeps,
         SimSleep{milliseconds, impl->nowMs,
                  static_cast<std::size_t>(impl->requestTotal)},
         impl->historyLimit);
    impl->nowMs += milliseconds;
    real = impl->realSleep;
  }
  // Waits outside the lock, so other threads can use the board meanwhile. They already see the
  // advanced clock.
  if (real) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SimBoard::SetPresentDevices(std::set<int> numbers) {
  std::lock_guard lock(impl->mutex);
  // Open handles are left alone: those of a removed number fail while it is absent and work again
  // if it returns.
  impl->present = std::move(numbers);
}

void SimBoard::SetRealSleep(bool enabled) {
  std::lock_guard lock(impl->mutex);
  impl->realSleep = enabled;
}

void SimBoard::SetRegisterBlockLength(std::size_t length) {
  std::lock_guard lock(impl->mutex);
  std::vector<std::uint8_t>& block = impl->state.registers;
  std::size_t old = block.size();
  block.resize(length);
  // Covers just the added bytes: growing from 23 to 30 fills 23 to 29, and shrinking skips the
  // loop. Bytes cut off earlier come back with default content, not their old values.
  for (std::size_t i = old; i < length; ++i)
    block[i] = board::DefaultRegisterByte(i);
}

void SimBoard::SetRegisterBlock(std::vector<std::uint8_t> block) {
  std::lock_guard lock(impl->mutex);
  // The size of the given block becomes the new block length.
  impl->state.registers = std::move(block);
}

void SimBoard::SetReportedRegisterCount(std::optional<std::uint32_t> count) {
  std::lock_guard lock(impl->mutex);
  impl->reportedCount = count;
}

void SimBoard::InjectFault(const SimFault& fault) {
  // A count of 0 would wrap around when TakeFault decrements it, and the fault would stay due for
  // billions of requests.
  if (fault.count == 0) return;
  std::lock_guard lock(impl->mutex);
  impl->faults.push_back(fault);
}

void SimBoard::ClearFaults() {
  std::lock_guard lock(impl->mutex);
  impl->faults.clear();
}

std::size_t SimBoard::PendingFaultCount() const {
  std::lock_guard lock(impl->mutex);
  // Counts faults, not requests: one with a count of 3 is a single entry until its third use.
  return impl->faults.size();
}

void SimBoard::EmptySlots() {
  std::lock_guard lock(impl->mutex);
  impl->state.EmptySlots();
}

void SimBoard::SetHistoryLimit(std::size_t entries) {
  std::lock_guard lock(impl->mutex);
  // Changed under the same lock as the trimming, so Keep does not meet a list longer than its
  // limit.
  impl->historyLimit = entries;
  Trim(impl->openLog, entries);
  Trim(impl->requests, entries);
  Trim(impl->commands, entries);
  Trim(impl->sleeps, entries);
}

std::size_t SimBoard::HistoryLimit() const {
  std::lock_guard lock(impl->mutex);
  return impl->historyLimit;
}

std::vector<SimRequest> SimBoard::Requests() const {
  std::lock_guard lock(impl->mutex);
  // A copy made under the lock, so the caller's snapshot stays valid while other threads go on
  // using the board. The other list getters work the same way.
  return {impl->requests.begin(), impl->requests.end()};
}

std::vector<SimCommand> SimBoard::Commands() const {
  std::lock_guard lock(impl->mutex);
  return {impl->commands.begin(), impl->commands.end()};
}

std::vector<std::string> SimBoard::CommandTexts() const {
  std::lock_guard lock(impl->mutex);
  std::vector<std::string> texts;
  texts.reserve(impl->commands.size());
  for (const SimCommand& command : impl->commands)
    texts.push_back(command.text);
  return texts;
}

std::vector<std::uint8_t> SimBoard::ReceivedBytes() const {
  std::lock_guard lock(impl->mutex);
  // A write request's first `transferred` bytes are what the board took.
  std::vector<std::uint8_t> bytes;
  // Failed and refused requests add nothing, as their `transferred` is 0; a short write of 4 out
  // of 10 adds its first 4. Garbage and raw register bytes are included.
  for (const SimRequest& request : impl->requests)
    if (request.direction == SimDirection::Write)
      bytes.insert(bytes.end(), request.bytes.begin(),
                   request.bytes.begin() +
                       static_cast<long>(std::min<std::size_t>(
                           request.transferred, request.bytes.size())));
  return bytes;
}

std::vector<SimSleep> SimBoard::Sleeps() const {
  std::lock_guard lock(impl->mutex);
  return {impl->sleeps.begin(), impl->sleeps.end()};
}

std::uint64_t SimBoard::RequestTotal() const {
  std::lock_guard lock(impl->mutex);
  return impl->requestTotal;
}

std::uint64_t SimBoard::CommandTotal() const {
  std::lock_guard lock(impl->mutex);
  return impl->commandTotal;
}

std::uint64_t SimBoard::NowMs() const {
  std::lock_guard lock(impl->mutex);
  return impl->nowMs;
}

int SimBoard::OpenAttempts(const std::string& path) const {
  std::lock_guard lock(impl->mutex);
  // Uses find because operator[] would insert an entry and is not available on a const map.
  auto found = impl->openCounts.find(path);
  return found == impl->openCounts.end() ? 0 : found->second;
}

int SimBoard::OpenAttempts() const {
  std::lock_guard lock(impl->mutex);
  return impl->openTotal;
}

std::vector<std::string> SimBoard::OpenAttemptLog() const {
  std::lock_guard lock(impl->mutex);
  return {impl->openLog.begin(), impl->openLog.end()};
}

int SimBoard::OpenHandleCount() const {
  std::lock_guard lock(impl->mutex);
  return static_cast<int>(impl->handles.size());
}

int SimBoard::StrayCloseCount() const {
  std::lock_guard lock(impl->mutex);
  return impl->strayCloses;
}

void SimBoard::ClearLog() {
  std::lock_guard lock(impl->mutex);
  impl->requests.clear();
  impl->commands.clear();
  impl->sleeps.clear();
  impl->openCounts.clear();
  impl->openLog.clear();
  impl->openTotal = 0;
  // Reset together with the sleeps, whose `requestsBefore` values are counted from it.
  impl->requestTotal = 0;
  impl->commandTotal = 0;
}

std::optional<SimOutputState> SimBoard::StateSlot(int slot) const {
  // Checked before the array is indexed. The caller gets nullopt both for a number outside 0 to 20
  // and for an empty slot.
  if (slot < 0 || slot >= kSimSlotCount) return std::nullopt;
  std::lock_guard lock(impl->mutex);
  return impl->state.states[slot];
}

std::optional<SimTransition> SimBoard::TransitionSlot(int slot) const {
  if (slot < 0 || slot >= kSimSlotCount) return std::nullopt;
  std::lock_guard lock(impl->mutex);
  return impl->state.transitions[slot];
}

SimOutputView SimBoard::WhatIsOn(int output) const {
  // Outputs are numbered from 1 and the array from 0; other numbers yield a default view,
  // Mode::Nothing.
  if (output < 1 || output > 2) return {};
  std::lock_guard lock(impl->mutex);
  return impl->state.outputs[output - 1];
}

std::string SimBoard::DescribeOutput(int output) const {
  std::lock_guard lock(impl->mutex);
  return board::DescribeOutput(impl->state, output);
}

std::optional<SimVideoSetup> SimBoard::VideoSetup() const {
  std::lock_guard lock(impl->mutex);
  return impl->state.video;
}

std::optional<SimHdSetup> SimBoard::HdSetup() const {
  std::lock_guard lock(impl->mutex);
  return impl->state.hd;
}

std::vector<std::uint8_t> SimBoard::RegisterBlock() const {
  std::lock_guard lock(impl->mutex);
  return impl->state.registers;
}

std::size_t SimBoard::PendingReplySize() const {
  std::lock_guard lock(impl->mutex);
  return impl->reply.size();
}

int SimBoard::PingCount() const {
  std::lock_guard lock(impl->mutex);
  return impl->state.pings;
}

bool SimBoard::ShutdownSeen() const {
  std::lock_guard lock(impl->mutex);
  return impl->state.shutdown;
}

std::string FormatRequest(const SimRequest& request) {
  bool write = request.direction == SimDirection::Write;
  std::string text = "[" + std::to_string(request.timeMs) + " ms] " +
                     (write ? "write" : "read") + " pipe " +
                     std::to_string(request.pipe) + ": " +
                     std::to_string(request.transferred) + " of " +
                     std::to_string(request.requested) + " bytes " +
                     (request.ok ? "ok" : "FAILED");
  if (!request.note.empty()) text += " (" + request.note + ")";
  if (!request.bytes.empty()) {
    text += ' ';
    // Writes are shown as text because they carry commands, and reads as hex because they carry
    // binary replies. For a write this is what was offered, so after a short transfer the text is
    // longer than the count shown.
    text += write ? Printable(std::string_view(
                        reinterpret_cast<const char*>(request.bytes.data()),
                        request.bytes.size()))
                  : HexBytes(request.bytes);
  }
  return text;
}

std::string FormatCommand(const SimCommand& command) {
  std::string text = "[" + std::to_string(command.timeMs) + " ms] ";
  switch (command.status) {
    case SimCommand::Status::Accepted: text += "command "; break;
    case SimCommand::Status::Rejected: text += "rejected "; break;
    case SimCommand::Status::Garbage: text += "garbage "; break;
  }
  // Escaped because garbage can hold arbitrary bytes: a line feed becomes <0a> and the entry stays
  // on one line.
  text += Printable(command.text);
  // Also applies to a rejected register write, which shows the raw bytes that arrived before the
  // close.
  if (!command.payload.empty())
    text += " + " + std::to_string(command.payload.size()) +
            " raw bytes: " + HexBytes(command.payload);
  if (!command.reason.empty()) text += " (" + command.reason + ")";
  return text;
}

void RegisterSimBoard() {
  // Each call makes a separate board with its own state. No observer is set on it, so a board made
  // this way writes no log file.
  RegisterDevicePort("sim", [] { return std::make_unique<SimBoard>(); });
}

}  // namespace palvo
