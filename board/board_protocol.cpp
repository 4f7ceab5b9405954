/*
 * Turns one framed text command for the simulated board into a change of a BoardState, a reply or
 * a rejection text. Interpret strips the frame, splits the body at backslashes and hands the
 * fields to one helper per subcommand. The helpers read into local values and store them only when
 * no rejection was noted, so a refused command leaves the state as it was. A register write takes
 * two steps: Interpret gives the number of raw bytes to expect, and WriteRegisters then stores
 * them. DescribeOutput reads the same state back as a sentence.
 */
#include "board/board_protocol.h"

#include <array>
#include <limits>

namespace palvo::board {
namespace {

using Fields = std::vector<std::string_view>;

// The HD standards the upconverter knows, as their tokens appear on the wire.
constexpr std::array<std::string_view, 5> kHdTokens = {
    "1080\\N\\6", "1080\\C\\6", "1080\\N\\4", "720\\N\\6", "720\\C\\6"};

// Yields at least one field, since an empty body gives one empty field; that is why Interpret can
// read f[0] unchecked. Two backslashes in a row give an empty field between them. The fields are
// views into the command text and must not outlive it.
Fields SplitFields(std::string_view body) {
  Fields fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = body.find('\\', start);
    if (end == std::string_view::npos) {
      fields.push_back(body.substr(start));
      return fields;
    }
    fields.push_back(body.substr(start, end - start));
    start = end + 1;
  }
}

// Reads fields[index] as a number in lo..hi. On failure sets `rejection`
// (first failure wins) and returns false.
bool ReadField(const Fields& fields, std::size_t index, const char* what,
               std::int64_t lo, std::int64_t hi, int* out,
               std::string* rejection) {
  // The index is not checked here, so callers compare the field count first.
  std::optional<std::int32_t> value = ParseNumber(fields[index]);
  if (!value) {
    if (rejection->empty())
      *rejection = std::string(what) + " is not a number: \"" +
                   std::string(fields[index]) + "\"";
    return false;
  }
  if (*value < lo || *value > hi) {
    if (rejection->empty())
      *rejection = std::string(what) + " " + std::to_string(*value) +
                   " out of " + std::to_string(lo) + ".." + std::to_string(hi);
    return false;
  }
  *out = *value;
  return true;
}

// Both counts leave out the command words: 13 fields after splitting an MX command are reported as
// 11.
std::string FieldCount(const char* command, std::size_t expected,
                       std::size_t got) {
  return std::string(command) + " takes " + std::to_string(expected) +
         " fields after the command word, got " + std::to_string(got);
}

constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
// Slots are numbered from 0, so this is the highest index the slot arrays accept.
constexpr std::int64_t kLastSlot = kSimSlotCount - 1;

// \MX\S\slot\r1\r2\r3\r4\keyer\l1\l2\l3\l4\out\\ .
std::string OutputState(const Fields& f, BoardState& state) {
  // The subtraction cannot wrap, because Interpret has already refused an MX command with fewer
  // than two fields.
  if (f.size() != 13) return FieldCount("output state", 11, f.size() - 2);
  std::string why;
  int slot = 0;
  SimOutputState s;
  // The results of these reads are ignored on purpose: a failed read leaves its target alone and
  // `why` keeps the first failure, so one test after the last read covers them all.
  ReadField(f, 2, "state slot", 0, kLastSlot, &slot, &why);
  for (int k = 0; k < 4; ++k)
    ReadField(f, 3 + k, "route", 0, 4, &s.routes[k], &why);
  ReadField(f, 7, "keyer", 0, 1, &s.keyer, &why);
  for (int k = 0; k < 4; ++k)
    ReadField(f, 8 + k, "layer level", 0, 255, &s.levels[k], &why);
  ReadField(f, 12, "output level", 0, 255, &s.outputLevel, &why);
  if (!why.empty()) return why;
  state.states[slot] = s;
  return {};
}

// \MX\B\slot\kind\steps\from\to\\ .
std::string Blend(const Fields& f, BoardState& state) {
  if (f.size() != 7) return FieldCount("blend", 5, f.size() - 2);
  std::string why;
  int slot = 0;
  SimTransition t;
  ReadField(f, 2, "transition slot", 0, kLastSlot, &slot, &why);
  if (f[3] == "F" || f[3] == "D") {
    t.kind = f[3][0];
  } else if (why.empty()) {
    // Guarded so that a bad slot number, read earlier, stays the reported reason.
    why = "blend kind \"" + std::string(f[3]) + "\" is neither F nor D";
  }
  ReadField(f, 4, "steps", 1, kIntMax, &t.steps, &why);
  // Only the range of the two state slots is checked. They may still be empty, so a blend can be
  // sent before its states; DescribeOutput points out the gap.
  ReadField(f, 5, "from state", 0, kLastSlot, &t.fromState, &why);
  ReadField(f, 6, "to state", 0, kLastSlot, &t.toState, &why);
  if (!why.empty()) return why;
  state.transitions[slot] = t;
  return {};
}

// \MX\P\output\slot\\ runs; \MX\P\output\slot\frame\\ shows one frame.
std::string Play(const Fields& f, BoardState& state) {
  if (f.size() != 4 && f.size() != 5)
    return "play takes 2 or 3 fields after the command word, got " +
           std::to_string(f.size() - 2);
  std::string why;
  int output = 0;
  SimOutputView view;
  ReadField(f, 2, "output", 1, 2, &output, &why);
  ReadField(f, 3, "transition slot", 0, kLastSlot, &view.transitionSlot, &why);
  view.mode = SimOutputView::Mode::Running;
  if (f.size() == 5) {
    ReadField(f, 4, "frame", 0, kIntMax, &view.frame, &why);
    view.mode = SimOutputView::Mode::Frame;
  }
  if (!why.empty()) return why;
  // Outputs are numbered 1 and 2 on the wire but 0 and 1 in the array. The whole view is replaced,
  // so a running play also drops the frame of an earlier one.
  state.outputs[output - 1] = view;
  return {};
}

// \MX\C\S\\ shuts down; \MX\C\genlock\h\v\s1..s4\a1\a2\k1\k2\lines\\ sets up.
std::string VideoSetupOrShutdown(const Fields& f, BoardState& state) {
  // Tested before the field count, since this form has 3 fields and the setup form has 14.
  if (f.size() == 3 && f[2] == "S") {
    state.shutdown = true;
    return {};
  }
  if (f.size() != 14)
    return "video setup takes 12 fields after the command word, got " +
           std::to_string(f.size() - 2);
  std::string why;
  SimVideoSetup v;
  if (f[2] == "A" || f[2] == "D" || f[2] == "F") {
    v.genlock = f[2][0];
  } else {
    why = "genlock \"" + std::string(f[2]) + "\" is none of A, D, F";
  }
  ReadField(f, 3, "horizontal delay", kIntMin, kIntMax, &v.horizontalDelay,
            &why);
  ReadField(f, 4, "vertical delay", kIntMin, kIntMax, &v.verticalDelay, &why);
  for (int k = 0; k < 4; ++k)
    ReadField(f, 5 + k, "shape flag", 0, 1, &v.shape[k], &why);
  for (int k = 0; k < 2; ++k)
    ReadField(f, 9 + k, "ancillary flag", 0, 1, &v.ancillary[k], &why);
  for (int k = 0; k < 2; ++k)
    ReadField(f, 11 + k, "keyer flag", 0, 1, &v.keyer[k], &why);
  ReadField(f, 13, "line count", 525, 625, &v.lines, &why);
  // The range check above still lets values such as 600 through; only its two ends are valid. An
  // earlier rejection is kept.
  if (why.empty() && v.lines != 525 && v.lines != 625)
    why = "line count " + std::to_string(v.lines) + " is neither 525 nor 625";
  if (!why.empty()) return why;
  state.video = v;
  return {};
}

// \MX\H\R\\ resets; \MX\H\<token with backslashes>\sharpness\\ sets up.
std::string HdSetup(const Fields& f, BoardState& state) {
  if (f.size() == 3 && f[2] == "R") {
    state.hd = SimHdSetup{true, {}, 0};
    return {};
  }
  if (f.size() < 4) return "HD setup needs a standard and a sharpness";
  std::string token;
  for (std::size_t i = 2; i + 1 < f.size(); ++i) {
    if (i > 2) token += '\\';
    token += f[i];
  }
  bool known = false;
  for (std::string_view candidate : kHdTokens) known |= candidate == token;
  if (!known) return "unknown HD standard \"" + token + "\"";
  std::string why;
  int sharpness = 0;
  ReadField(f, f.size() - 1, "sharpness", kIntMin, kIntMax, &sharpness, &why);
  if (!why.empty()) return why;
  state.hd = SimHdSetup{false, token, sharpness};
  return {};
}

}  // namespace

BoardState::BoardState() : registers(kSimRegisterBlockSize) {
  for (std::size_t i = 0; i < registers.size(); ++i)
    registers[i] = DefaultRegisterByte(i);
}

// Clears states, transitions and output views together; registers, video and HD setup, the ping
// count and the shutdown flag stay.
void BoardState::EmptySlots() {
  states.fill(std::nullopt);
  transitions.fill(std::nullopt);
  outputs.fill(SimOutputView{});
}

// Indexes 0 to 3 give 0x10, 0x27, 0x3E and 0x45.
std::uint8_t DefaultRegisterByte(std::size_t index) {
  // High nibble steps through 1..15, low nibble through 0..15 offset by the
  // index: never 0, never equal to the previous byte.
  return static_cast<std::uint8_t>((((index % 15) + 1) << 4) |
                                   ((index * 7) & 15));
}

std::optional<std::int32_t> ParseNumber(std::string_view field) {
  std::size_t i = 0;
  bool negative = false;
  if (!field.empty() && field[0] == '-') {
    negative = true;
    i = 1;
  }
  std::string_view digits = field.substr(i);
  // Ten digits are enough for any 32-bit value and keep the 64-bit sum below from overflowing.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  // Each number has one accepted spelling: "0" passes, while "007", "-0" and "-5" written as "-05"
  // are refused.
  if (digits[0] == '0' && (digits.size() > 1 || negative)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  // Checked after the sign is applied, so -2147483648 is accepted and 2147483648 is not.
  if (value < kIntMin || value > kIntMax) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// An empty rejection in the outcome means the command was accepted.
CommandOutcome Interpret(std::string_view text, BoardState& state,
                         std::optional<std::uint32_t> reportedCount) {
  CommandOutcome outcome;
  // Shortest complete command is "\\" (nothing between opening and closing).
  if (text.size() < 3) {
    outcome.rejection = "empty command";
    return outcome;
  }
  Fields f = SplitFields(text.substr(1, text.size() - 3));
  if (f[0] == "BK") {
    if (f.size() != 1)
      outcome.rejection = FieldCount("ping", 0, f.size() - 1);
    else
      ++state.pings;
    return outcome;
  }
  if (f[0] != "MX") {
    outcome.rejection = "unknown command word \"" + std::string(f[0]) + "\"";
    return outcome;
  }
  if (f.size() < 2) {
    outcome.rejection = "MX without a subcommand";
    return outcome;
  }
  std::string_view sub = f[1];
  if (sub == "S") {
    outcome.rejection = OutputState(f, state);
  } else if (sub == "B") {
    outcome.rejection = Blend(f, state);
  } else if (sub == "P") {
    outcome.rejection = Play(f, state);
  } else if (sub == "C") {
    outcome.rejection = VideoSetupOrShutdown(f, state);
  } else if (sub == "H") {
    outcome.rejection = HdSetup(f, state);
  } else if (sub == "D") {
    if (f.size() != 2) {
      outcome.rejection = FieldCount("register count request", 0, f.size() - 2);
    } else {
      // A given reportedCount changes only this answer; the register read still sends the real
      // block, and the register write is still limited by its real size.
      std::uint32_t count = reportedCount.value_or(
          static_cast<std::uint32_t>(state.registers.size()));
      // Lowest byte first: a count of 258 is sent as 02 01 00 00.
      for (int shift = 0; shift < 32; shift += 8)
        outcome.reply.push_back(static_cast<std::uint8_t>(count >> shift));
    }
  } else if (sub == "X") {
    if (f.size() != 2)
      outcome.rejection = FieldCount("register read", 0, f.size() - 2);
    else
      outcome.reply = state.registers;
  } else if (sub == "U") {
    int count = 0;
    if (f.size() != 3) {
      outcome.rejection = FieldCount("register write", 1, f.size() - 2);
    } else if (state.registers.empty()) {
      // Without this test the range below would be 1..0 and the rejection would make no sense.
      outcome.rejection = "register write on an empty register block";
    } else if (ReadField(f, 2, "register count", 1,
                         static_cast<std::int64_t>(state.registers.size()),
                         &count, &outcome.rejection)) {
      // No register changes yet; the caller has to collect this many bytes and pass them to
      // WriteRegisters.
      outcome.rawBytesFollowing = static_cast<std::size_t>(count);
    }
  } else {
    outcome.rejection = "unknown subcommand \"" + std::string(sub) + "\"";
  }
  return outcome;
}

// Fills the block from register 0. A shorter input leaves the remaining registers alone, and bytes
// past the end of the block are ignored.
void WriteRegisters(BoardState& state, const std::vector<std::uint8_t>& raw) {
  for (std::size_t i = 0; i < raw.size() && i < state.registers.size(); ++i)
    state.registers[i] = raw[i];
}

std::string DescribeOutput(const BoardState& state, int output) {
  std::string head = "output " + std::to_string(output) + ": ";
  if (output < 1 || output > 2) return head + "no such output";
  const SimOutputView& view = state.outputs[output - 1];
  if (view.mode == SimOutputView::Mode::Nothing) return head + "nothing yet";
  std::string text = head + "transition slot " +
                     std::to_string(view.transitionSlot);
  if (view.mode == SimOutputView::Mode::Frame)
    text += " at frame " + std::to_string(view.frame);
  else
    text += " running";
  // The index is in range because Play checked it, but the slot may never have been filled or may
  // have been emptied.
  const std::optional<SimTransition>& t = state.transitions[view.transitionSlot];
  if (!t) return text + " (slot empty)";
  text += std::string(" (") + (t->kind == 'D' ? "dissolve" : "fade") + " of " +
          std::to_string(t->steps) + (t->steps == 1 ? " step" : " steps") +
          " from state " + std::to_string(t->fromState) + " to state " +
          std::to_string(t->toState);
  if (!state.states[t->fromState] || !state.states[t->toState])
    text += ", state slot empty";
  // Frames count from 0, so a transition of 30 steps ends at frame 29 and frame 30 gets the
  // remark. Play accepts such a frame, as the transition may be replaced later.
  if (view.mode == SimOutputView::Mode::Frame && view.frame >= t->steps)
    text += ", frame beyond the last";
  return text + ")";
}

}  // namespace palvo::board
