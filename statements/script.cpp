/*
 * Runs the mixer's text statements. A line is split into words; the first, and for some statements
 * the second, picks a row of one table, the row's argument kinds turn the other words into values,
 * and the row's handler applies them to the mixer, the board or the scene. Usage texts, the name
 * listing and the malformed messages are built from the same table. Each statement ends as Ok,
 * Refused or Malformed: a script stops at a malformed line and goes on after a refused one, while
 * an interactive session goes on after both.
 */
#include "statements/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <istream>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

#include "board/sim_board.h"
#include "statements/line_output.h"
#include "statements/message_text.h"
#include "statements/mixer_status.h"
#include "statements/registry_setup.h"
#include "statements/scene_session.h"
#include "dialogs/register_block.h"
#include "model/mixer.h"
#include "panel/panel_commands.h"
#include "platform/ascii.h"

namespace palvo {

namespace {

using Outcome = ScriptRunner::Outcome;

// The carriage return counts as a blank, so a line from a file with CRLF line ends splits like any
// other.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// std::from_chars takes a minus sign but no plus, hence the skipped '+': "+5" gives 5. The whole
// word must be used up, so "12x" fails, as do a lone "+" and a number too large for int. `out` is
// written only on success.
bool ParseInt(const std::string& word, int* out) {
  int value = 0;
  const char* first = word.data();
  const char* last = word.data() + word.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || first == last) return false;
  *out = value;
  return true;
}

// The prefix is dropped only from words longer than two characters. "0x1f" becomes "1f" and gives
// 31; "0x" alone keeps its 'x' and fails the digit test; "0x123" leaves three digits and is too
// long.
bool ParseHexByte(const std::string& word, std::uint8_t* out) {
  std::string digits = word;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > 2) return false;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *out = ParseRegisterText(digits);
  return true;
}

// ---------------------------------------------------------------------------
// Argument kinds

// What one argument of a statement accepts, and how its usage shows it.
struct Arg {
  enum class Kind {
    Number,   // a decimal integer, '+' allowed, from `low` to `high`
    Choice,   // one of the words of `choices`, standing for its value
    HexByte,  // one or two hex digits, "0x" allowed before them
    Path,     // one word (a file, a statement's name)
    Text,     // the rest of the line, inner blanks kept; at least one word
    Rate,     // frames per second as sim::ParseFrameRate reads them
  };
  Kind kind;
  // Stands for the argument in the usage; a choice shows its words instead.
  std::string placeholder;
  // The extremes of int mean no bound on that side. RangeText tests for exactly these two values
  // when it words a misfit, so an open bound must stay at them.
  int low = std::numeric_limits<int>::min();
  int high = std::numeric_limits<int>::max();
  std::vector<std::pair<std::string, int>> choices = {};
  // Words of this kind in a row; the usage shows "B1 .. B23".
  std::size_t count = 1;
  // May be left off at the end of the line.
  bool optional = false;
  // Text: when not 0, at most this many bytes of well-formed UTF-8 and no
  // NUL (a label, which the registry must give back as it was saved).
  std::size_t maxBytes = 0;
};

Arg Number(std::string placeholder, int low = std::numeric_limits<int>::min(),
           int high = std::numeric_limits<int>::max()) {
  return {
      .kind = Arg::Kind::Number, .placeholder = std::move(placeholder), .low = low, .high = high};
}
Arg Out() { return Number("OUT", 1, 2); }
Arg Choice(std::vector<std::pair<std::string, int>> choices) {
  return {.kind = Arg::Kind::Choice, .placeholder = "", .choices = std::move(choices)};
}
Arg OnOff() { return Choice({{"on", 1}, {"off", 0}}); }
Arg HexByteRun(std::string placeholder, std::size_t count) {
  return {.kind = Arg::Kind::HexByte, .placeholder = std::move(placeholder), .count = count};
}
Arg Path(std::string placeholder) {
  return {.kind = Arg::Kind::Path, .placeholder = std::move(placeholder)};
}
Arg OptionalWord(std::string placeholder) {
  return {.kind = Arg::Kind::Path, .placeholder = std::move(placeholder), .optional = true};
}
Arg Text(std::string placeholder) {
  return {.kind = Arg::Kind::Text, .placeholder = std::move(placeholder)};
}
Arg Label(std::string placeholder) {
  return {.kind = Arg::Kind::Text, .placeholder = std::move(placeholder), .maxBytes = kMaxLabelBytes};
}
Arg OptionalRate(std::string placeholder) {
  return {.kind = Arg::Kind::Rate, .placeholder = std::move(placeholder), .optional = true};
}
// A frame of the host scene's playout.
Arg Frame(std::string placeholder) {
  return Number(std::move(placeholder), 0, sim::kMaxPlayoutFrame);
}

// A choice shows its words, as in "on|off"; a run shows its first and last word, so a count of 3
// with placeholder B gives "B1 .. B3"; an optional argument is put in brackets, as in "[RATE]".
std::string ArgUsage(const Arg& arg) {
  std::string text;
  if (arg.kind == Arg::Kind::Choice) {
    for (const auto& [word, value] : arg.choices) text += (text.empty() ? "" : "|") + word;
  } else if (arg.count > 1) {
    text = arg.placeholder + "1 .. " + arg.placeholder + std::to_string(arg.count);
  } else {
    text = arg.placeholder;
  }
  return arg.optional ? "[" + text + "]" : text;
}

// An argument as its kind read it.
struct Value {
  int number = 0;                      // Number, Choice, HexByte
  std::string text;                    // Path, Text
  std::optional<sim::FrameRate> rate;  // Rate; empty when left off
  bool On() const { return number != 0; }
};
using Values = std::vector<Value>;

// A number out of range has already been stored in `value` when false is returned, so a caller
// must discard `value` after a failure. ReadArguments does so by parsing each word into a fresh
// one.
bool ParseWord(const Arg& arg, const std::string& word, Value* value) {
  switch (arg.kind) {
    case Arg::Kind::Number:
      return ParseInt(word, &value->number) && value->number >= arg.low &&
             value->number <= arg.high;
    case Arg::Kind::Choice:
      for (const auto& [choice, number] : arg.choices) {
        // Letter case is ignored here as it is for statement names and forms, so "ON" stands for
        // "on".
        if (EqualsIgnoringAsciiCase(word, choice)) {
          value->number = number;
          return true;
        }
      }
      return false;
    case Arg::Kind::HexByte: {
      std::uint8_t byte = 0;
      if (!ParseHexByte(word, &byte)) return false;
      value->number = byte;
      return true;
    }
    case Arg::Kind::Rate: {
      sim::FrameRate rate;
      if (!sim::ParseFrameRate(word, &rate)) return false;
      value->rate = rate;
      return true;
    }
    case Arg::Kind::Path:
    case Arg::Kind::Text:
      value->text = word;
      return true;
  }
  return false;
}

// "a, b or c".
std::string Alternatives(const std::vector<std::string>& words) {
  // The last word is joined with "or" and the ones between with commas: "cut, fade or dissolve",
  // "on or off". A single word stands alone, because the test for the first word comes before the
  // test for the last.
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

// What a number argument may be: "1 or 2", "0 to 4", "0 or more".
std::string RangeText(int low, int high) {
  constexpr int kLowest = std::numeric_limits<int>::min();
  constexpr int kHighest = std::numeric_limits<int>::max();
  if (low == kLowest && high == kHighest) return "a whole number";
  if (high == kHighest) return std::to_string(low) + " or more";
  if (low == kLowest) return std::to_string(high) + " or less";
  // Two neighbouring values read better as a pair, so 1 and 2 give "1 or 2" while 0 and 4 give "0
  // to 4". An upper bound at the int maximum has returned above, so low + 1 cannot overflow as
  // long as low is not above high.
  if (high == low + 1) return std::to_string(low) + " or " + std::to_string(high);
  return std::to_string(low) + " to " + std::to_string(high);
}

// Why `word` does not fit `arg`; `name` names the argument.
std::string Misfit(const Arg& arg, const std::string& name, const std::string& word) {
  const std::string got = ", not " + Quoted(word);
  switch (arg.kind) {
    case Arg::Kind::Number:
      return name + " must be " + RangeText(arg.low, arg.high) + got;
    case Arg::Kind::Choice: {
      std::vector<std::string> words;
      for (const auto& [choice, value] : arg.choices) words.push_back(choice);
      return "expected " + Alternatives(words) + got;
    }
    case Arg::Kind::HexByte:
      return name + " must be a hex byte, 00 to ff" + got;
    case Arg::Kind::Rate:
      return name + " must be frames per second, at least 1, such as 25, 30000/1001 or 29.97" + got;
    // ParseWord accepts every word for these two kinds, so they do not come here from
    // ReadArguments; the general text below covers them all the same.
    case Arg::Kind::Path:
    case Arg::Kind::Text:
      break;
  }
  return name + " does not fit" + got;
}

// ---------------------------------------------------------------------------
// The statements

// What a statement acts on.
struct Session {
  CVelMixer& mixer;
  // Null when the session does not run on the simulated board; Show refuses in that case.
  SimBoard* board;
  LineOutput& out;
  // Null when the session has no host scene; each scene handler checks it before use.
  SceneSession* scene;
  const ScriptRunner::Settings& settings;
  // Refers to the runner's own flag, so what the Quit handler sets here outlives this
  // per-statement struct and ends the reading loop.
  bool& quit;
};

// Does what the statement says with its arguments read. Refused sets `why`;
// Malformed (words that each fit their kind but not together) sets `why` to
// what is wrong, and the runner adds the statement's usage.
using Handler = Outcome (*)(Session& session, const Values& values, std::string* why);

// One statement, or one form of a statement whose second word picks the form.
struct Row {
  const char* name;
  // The word after the name that picks this form; null when the statement
  // has only the one form.
  const char* form = nullptr;
  std::vector<Arg> args = {};
  // Shown in parentheses after the arguments in the usage.
  const char* note = nullptr;
  // A plain function pointer, so a handler cannot carry state; it reaches everything through the
  // Session. It may index `values` by position without checking the size, because ReadArguments
  // has stored one value for each expected word, left-off optional ones included. Changing `args`
  // therefore means changing the indices in the handler too.
  Handler handler;
  // Runs with the mixer lock held; the scene statements do not, because
  // their playout needs the watcher thread to take it.
  bool locked = true;
};

// Ok when the model or the board took the change; else Refused, with
// `reason`, or else what the call left in `why`, or else "value not
// accepted".
Outcome Taken(bool ok, std::string* why, const std::string& reason = {}) {
  // `reason` replaces whatever the call left in `why`, so pass it only where the fixed text says
  // more. Handlers write the model call and `why` into one argument list; that works in either
  // order of evaluation because `why` is a pointer and its text is read only here, after the call.
  if (ok) return Outcome::Ok;
  if (!reason.empty()) *why = reason;
  if (why->empty()) *why = "value not accepted";
  return Outcome::Refused;
}

Outcome ChooseEffect(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).ChooseEffect(v[0].number, why), why);
}
Outcome SetDuration(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetDuration(v[0].number, why), why);
}
Outcome SetFrame(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetFrame(v[0].number, why), why);
}
Outcome SetLevel(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetLevel(v[0].number, v[1].number, v[2].number, why), why);
}
Outcome SetLayerInput(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetLayerInput(v[0].number, v[1].number, v[2].number, why),
               why);
}
Outcome SetOutputRoute(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetOutputRoute(v[0].number, v[1].number, why), why);
}
Outcome SetKeyer(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetKeyer(v[0].number, v[1].On(), why), why);
}
Outcome SetOutputEnabled(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetOutputEnabled(v[0].number, v[1].On(), why), why);
}
Outcome SetEffectEnabled(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetEffectEnabled(v[0].On()), why);
}
Outcome SetOutputMixOnRead(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetOutputMixOnRead(v[0].On()), why);
}
Outcome Play(Session& s, const Values&, std::string* why) {
  return Taken(PanelCommands(s.mixer).Play(why), why);
}
Outcome Swap(Session& s, const Values&, std::string* why) {
  return Taken(PanelCommands(s.mixer).Swap(why), why);
}

// A value of the video and HD setup, sent in one burst.
template <bool (CVelMixerSyncGen::*set)(std::int32_t)>
Outcome SetSyncValue(Session& s, const Values& v, std::string* why) {
  // The setter is a template argument, so each instance is an ordinary function that fits the
  // Handler type. The batch must be a named local: it then stays open through the setter and
  // closes as the handler returns, where an unnamed temporary would be gone before the setter ran.
  UpdateBatch batch(s.mixer);
  return Taken((s.mixer.GetSyncGen()->*set)(v[0].number), why);
}
Outcome SetHDStandard(Session& s, const Values& v, std::string* why) {
  UpdateBatch batch(s.mixer);
  // The table lets any integer through for this statement, so the range is judged by the setter.
  // "hd 9" is thus refused rather than malformed, and a script goes on after it.
  return Taken(s.mixer.GetSyncGen()->SetHDStandard(v[0].number), why, "HD standard must be 1 to 5");
}
Outcome SetAncillaryData(Session& s, const Values& v, std::string* why) {
  UpdateBatch batch(s.mixer);
  return Taken(s.mixer.GetSyncGen()->SetAncillaryData(v[0].number, v[1].On()), why);
}
Outcome SetShape(Session& s, const Values& v, std::string* why) {
  UpdateBatch batch(s.mixer);
  return Taken(s.mixer.GetInput(v[0].number)->SetShape(v[1].On()), why,
               "the Program input carries no shape");
}
Outcome ResetHD(Session& s, const Values&, std::string* why) {
  return Taken(s.mixer.GetSyncGen()->ResetHD(), why, "the board did not take the HD reset");
}

Outcome SetLimitEnabled(Session& s, const Values& v, std::string* why) {
  return Taken(s.mixer.GetUSBLimits()->SetLimitEnabled(v[0].On()), why);
}
// A limit of the USB requests, in one batch.
template <bool (CVelMixerUSBLimits::*set)(std::int32_t)>
Outcome SetLimitValue(Session& s, const Values& v, std::string* why) {
  UpdateBatch batch(s.mixer);
  return Taken((s.mixer.GetUSBLimits()->*set)(v[0].number), why);
}

Outcome SetInputLabel(Session& s, const Values& v, std::string*) {
  // The text needs no check here: ReadArguments has already turned away NUL characters, ill-formed
  // UTF-8 and labels over the byte limit as malformed.
  s.mixer.GetInput(v[0].number)->SetLabel(v[1].text);
  return Outcome::Ok;
}
Outcome SetOutputLabel(Session& s, const Values& v, std::string*) {
  s.mixer.setup.SetOutputLabel(v[0].number, v[1].text);
  return Outcome::Ok;
}
Outcome SaveSetup(Session& s, const Values&, std::string* why) {
  // The explanation is asked for only after a failed save, because finding it opens the registry
  // keys again and may create the user key.
  if (s.mixer.setup.Persist(kPersistSave, nullptr)) return Outcome::Ok;
  return Taken(false, why,
               "not every setup value could be written to the registry: " +
                   DescribeSetupSaveFailure(s.mixer, s.settings.registryFiles,
                                            s.settings.initMachineCommand));
}
Outcome SaveSettings(Session& s, const Values& v, std::string* why) {
  return Taken(s.mixer.SaveSettings(v[0].text), why,
               "cannot write settings file " + QuotedPath(v[0].text));
}
Outcome LoadSettings(Session& s, const Values& v, std::string* why) {
  return Taken(s.mixer.LoadSettings(v[0].text), why,
               QuotedPath(v[0].text) +
                   " cannot be opened, is not a settings file, is cut short or holds a value"
                   " out of range; the mixer is unchanged");
}
Outcome Ping(Session& s, const Values&, std::string* why) {
  return Taken(s.mixer.link.SendPing(), why, "the board did not take the ping");
}

Outcome ReadRegisters(Session& s, const Values&, std::string* why) {
  RegisterBlock block{};
  switch (ReadRegisterBlock(&s.mixer.link, &block)) {
    case RegisterReadResult::Ok:
      s.out.Line("# registers: " + HexBytes(block.data(), block.size()));
      return Outcome::Ok;
    case RegisterReadResult::CountTooLarge:
      return Taken(false, why,
                   "the board reported a register block larger than " +
                       std::to_string(kRegisterReplyBuffer) + " bytes");
    default:
      return Taken(false, why, "the board did not answer the register read");
  }
}
Outcome WriteRegisters(Session& s, const Values& v, std::string* why) {
  RegisterBlock block{};
  // The row asks for exactly as many hex bytes as the block holds, so `v` has a value for each
  // index. Each value came from ParseHexByte and lies in 0 to 255, so the cast loses nothing.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(v[i].number);
  return Taken(WriteRegisterBlock(&s.mixer.link, block), why,
               "the board did not take the registers");
}

Outcome Show(Session& s, const Values&, std::string* why) {
  if (!s.board) return Taken(false, why, "only the simulated board can say what its outputs show");
  s.out.Lines({"# " + s.board->DescribeOutput(1), "# " + s.board->DescribeOutput(2)});
  return Outcome::Ok;
}

Outcome Status(Session& s, const Values&, std::string*) {
  // ReadMixerStatus wants the mixer lock held. The row for this statement keeps the default
  // `locked`, and that is what meets the condition; setting it to false would break it.
  const MixerStatus status = ReadMixerStatus(s.mixer);
  if (s.settings.json) {
    // The document goes out without the "# " that marks lines for people, so that a program can
    // parse the line as it stands.
    s.out.Line(StatusJson(status));
  } else {
    std::vector<std::string> lines = StatusLines(status);
    for (std::string& line : lines) line = "# " + line;
    s.out.Lines(lines);
  }
  return Outcome::Ok;
}

// A missing scene is noticed only in the handlers, after the words have been read. A scene
// statement with wrong arguments is therefore malformed in every session, and only a well-formed
// one is refused for want of a scene.
Outcome NoScene(std::string* why) { return Taken(false, why, "this session has no host scene"); }

Outcome SceneAdd(Session& s, const Values& v, std::string* why) {
  if (!s.scene) return NoScene(why);
  std::string name;
  if (!s.scene->Add(v[0].number, &name))
    return Taken(false, why, "the host did not insert a scene effect");
  s.out.Line("# scene: " + name + " starts at frame " + std::to_string(v[0].number));
  return Outcome::Ok;
}
Outcome SceneSelect(Session& s, const Values& v, std::string* why) {
  if (!s.scene) return NoScene(why);
  return Taken(s.scene->Select(v[0].text), why, "the scene has no node named " + Quoted(v[0].text));
}
Outcome SceneUpdate(Session& s, const Values&, std::string* why) {
  if (!s.scene) return NoScene(why);
  return Taken(s.scene->Update(), why, "the selected node is not a scene effect of this mixer");
}
Outcome SceneRead(Session& s, const Values&, std::string* why) {
  if (!s.scene) return NoScene(why);
  return Taken(s.scene->Read(), why, "not every scene effect could be prepared");
}
Outcome ScenePreview(Session& s, const Values& v, std::string* why) {
  if (!s.scene) return NoScene(why);
  return Taken(s.scene->Preview(v[0].number), why, "a scene effect failed to render");
}
// Before the play: a timeline without effects, and effects that start
// outside the frames played, fire nothing. During a play in real time: each
// effect as its first frame is shown.
Outcome ScenePlay(Session& s, const Values& v, std::string* why) {
  // The order of the two frames is checked before the scene, so that a reversed range is malformed
  // whether or not there is a scene. Each frame fits its own argument kind; only the pair is
  // wrong, which the row cannot express.
  const std::int32_t from = v[0].number;
  const std::int32_t to = v[1].number;
  if (from > to) {
    *why = "FROM must not be after TO";
    return Outcome::Malformed;
  }
  if (!s.scene) return NoScene(why);
  const std::vector<SceneEffectInfo> effects = s.scene->Effects();
  if (effects.empty()) s.out.Line("# scene: the timeline holds no effects; none fires");
  for (const SceneEffectInfo& effect : effects) {
    // Both ends belong to the play. With frames 100 to 200, effects at 100 and 200 get no notice
    // here, while effects at 99 and 201 do.
    if (effect.inTime < from || effect.inTime > to)
      s.out.Line("# scene: " + effect.name + " starts at frame " + std::to_string(effect.inTime) +
                 ", outside frames " + std::to_string(from) + ".." + std::to_string(to) +
                 "; it does not fire");
  }
  std::function<void(std::int32_t)> shown;
  // Without a rate `shown` stays empty, so a play at full speed prints no line per frame. The
  // lambda may hold `effects` by reference because Play calls it on this thread before it returns,
  // while the list still exists.
  if (v[2].rate) {
    shown = [&s, &effects](std::int32_t frame) {
      for (const SceneEffectInfo& effect : effects)
        if (effect.inTime == frame)
          s.out.Line("# frame " + std::to_string(frame) + ": " + effect.name + " fires");
    };
  }
  return Taken(s.scene->Play(from, to, v[2].rate, shown, s.settings.stopRequested), why,
               "the scene could not be played");
}

Outcome Help(Session& s, const Values& v, std::string* why) {
  // A left-off NAME arrives as an empty text rather than as a missing value, and that selects the
  // full listing.
  if (v[0].text.empty()) {
    std::vector<std::string> lines = ScriptRunner::Usage();
    for (std::string& line : lines) line = "# " + line;
    s.out.Lines(lines);
    return Outcome::Ok;
  }
  if (std::optional<std::string> usage = ScriptRunner::UsageOf(v[0].text)) {
    s.out.Line("# " + *usage);
    return Outcome::Ok;
  }
  // An unknown name after "help" is a refusal, not a malformed line, because the words themselves
  // fit the statement. A script with such a line goes on and ends with status 1.
  std::string text = "no statement is named " + Quoted(v[0].text);
  const std::string nearest = ScriptRunner::NearestStatement(v[0].text);
  if (!nearest.empty()) text += "; did you mean '" + nearest + "'?";
  return Taken(false, why, text);
}

Outcome Quit(Session& s, const Values&, std::string*) {
  // Nothing is cut short: this statement ends as Ok, and the reading loops see the flag before
  // they take the next line.
  s.quit = true;
  return Outcome::Ok;
}

// Every statement. A new statement is one row here and its handler above;
// its usage, its place in the help listing and its malformed message follow
// from the row. The forms of one statement stay together, in the order the
// usage lists them.
const std::vector<Row>& Rows() {
  // Built once, on first use, and constant from then on, so the Row pointers FormsOf hands out
  // stay valid. Rows that share a name must either all have a `form` or, for a single row, none:
  // Execute looks at the first row to decide and then makes a string of every row's `form`, which
  // must not be null.
  static const std::vector<Row> rows = {
      {.name = "effect",
       .args = {Choice(
           {{"cut", kEffectCut}, {"fade", kEffectFade}, {"dissolve", kEffectDissolve}})},
       .handler = ChooseEffect},
      {.name = "duration",
       .args = {Number("N")},
       .note = "1 to 300 frames",
       .handler = SetDuration},
      {.name = "frame", .args = {Number("N")}, .note = "0 to the duration", .handler = SetFrame},
      {.name = "level",
       .args = {Out(), Number("LAYER", 0, 4), Number("PERCENT")},
       .note = "OUT 1|2, LAYER 0 output level or 1..4",
       .handler = SetLevel},
      {.name = "input",
       .args = {Out(), Number("LAYER", 1, 4), Number("INPUT", 0, 4)},
       .note = "OUT 1|2, LAYER 1..4, INPUT 0 off or 1..4",
       .handler = SetLayerInput},
      {.name = "route",
       .args = {Out(), Number("R", 0, 4)},
       .note = "OUT 1|2, R 0 mix or 1..4 that layer alone",
       .handler = SetOutputRoute},
      {.name = "keyer", .args = {Out(), OnOff()}, .handler = SetKeyer},
      {.name = "enable", .args = {Out(), OnOff()}, .handler = SetOutputEnabled},
      {.name = "effect-enable", .args = {OnOff()}, .handler = SetEffectEnabled},
      {.name = "mix-on-read", .args = {OnOff()}, .handler = SetOutputMixOnRead},
      {.name = "play", .handler = Play},
      {.name = "swap", .handler = Swap},
      {.name = "genlock",
       .args = {Choice({{"analog", kGenlockAnalog},
                        {"digital", kGenlockDigital},
                        {"free-run", kGenlockFreeRun}})},
       .handler = SetSyncValue<&CVelMixerSyncGen::SetGenlock>},
      {.name = "standard",
       .args = {Choice({{"ntsc", kStandardNtsc}, {"pal", kStandardPal}})},
       .handler = SetSyncValue<&CVelMixerSyncGen::SetVideoStandard>},
      {.name = "hdelay",
       .args = {Number("N", 0)},
       .note = "0 or more",
       .handler = SetSyncValue<&CVelMixerSyncGen::SetHDelay>},
      {.name = "vdelay",
       .args = {Number("N", 0)},
       .note = "0 or more",
       .handler = SetSyncValue<&CVelMixerSyncGen::SetVDelay>},
      {.name = "hd", .args = {Number("N")}, .note = "HD standard 1 to 5", .handler = SetHDStandard},
      {.name = "sharpness",
       .args = {Number("N", 0)},
       .note = "0 or more",
       .handler = SetSyncValue<&CVelMixerSyncGen::SetHDSharpness>},
      // Input 5, the Program, is accepted and then refused by the model.
      {.name = "shape",
       .args = {Number("INPUT", 1, 5), OnOff()},
       .note = "INPUT 1..4",
       .handler = SetShape},
      {.name = "anc", .args = {Out(), OnOff()}, .handler = SetAncillaryData},
      {.name = "hd-reset", .handler = ResetHD},
      {.name = "label",
       .args = {Number("INPUT", 1, 5), Label("TEXT")},
       .note = "INPUT 1..4, or 5 for Program; TEXT at most 254 bytes",
       .handler = SetInputLabel},
      {.name = "output-label",
       .args = {Out(), Label("TEXT")},
       .note = "TEXT at most 254 bytes",
       .handler = SetOutputLabel},
      {.name = "usb-limit", .args = {OnOff()}, .handler = SetLimitEnabled},
      {.name = "usb-block",
       .args = {Number("N", 1)},
       .note = "bytes per request, 1 or more",
       .handler = SetLimitValue<&CVelMixerUSBLimits::SetBlockSize>},
      {.name = "usb-delay",
       .args = {Number("N", 0)},
       .note = "milliseconds after each request, 0 or more; at most 1000 are waited",
       .handler = SetLimitValue<&CVelMixerUSBLimits::SetDelay>},
      {.name = "setup-save", .handler = SaveSetup},
      {.name = "save", .args = {Path("FILE")}, .handler = SaveSettings},
      {.name = "load", .args = {Path("FILE")}, .handler = LoadSettings},
      {.name = "ping", .handler = Ping},
      {.name = "regs", .form = "read", .handler = ReadRegisters},
      {.name = "regs",
       .form = "write",
       .args = {HexByteRun("B", std::tuple_size_v<RegisterBlock>)},
       .note = "hex bytes",
       .handler = WriteRegisters},
      {.name = "show", .handler = Show},
      {.name = "status", .handler = Status},
      {.name = "help", .args = {OptionalWord("NAME")}, .handler = Help, .locked = false},
      {.name = "quit", .handler = Quit, .locked = false},
      {.name = "scene", .form = "add", .args = {Frame("IN")}, .handler = SceneAdd, .locked = false},
      {.name = "scene",
       .form = "select",
       .args = {Text("NAME")},
       .handler = SceneSelect,
       .locked = false},
      {.name = "scene", .form = "update", .handler = SceneUpdate, .locked = false},
      {.name = "scene", .form = "read", .handler = SceneRead, .locked = false},
      {.name = "scene",
       .form = "preview",
       .args = {Frame("FRAME")},
       .handler = ScenePreview,
       .locked = false},
      {.name = "scene",
       .form = "play",
       .args = {Frame("FROM"), Frame("TO"), OptionalRate("RATE")},
       .note = "frames per second: 25, 30000/1001, 29.97",
       .handler = ScenePlay,
       .locked = false},
  };
  return rows;
}

// Puts together name, form, arguments and note in that order, so the row for a play reads "scene
// play FROM TO [RATE]" followed by its note in parentheses.
std::string FormUsage(const Row& row) {
  std::string text = row.name;
  if (row.form) text += std::string(" ") + row.form;
  for (const Arg& arg : row.args) {
    text += ' ';
    text += ArgUsage(arg);
  }
  if (row.note) text += std::string(" (") + row.note + ")";
  return text;
}

// The forms of the statement `word` names (any letter case), in table order;
// empty when it names none.
std::vector<const Row*> FormsOf(const std::string& word) {
  std::vector<const Row*> forms;
  // The name is compared without regard to letter case, so "LEVEL" finds the row "level".
  for (const Row& row : Rows())
    if (EqualsIgnoringAsciiCase(word, row.name)) forms.push_back(&row);
  return forms;
}

// The usage of a statement: its forms, separated by " | ".
std::string StatementUsage(const std::vector<const Row*>& forms) {
  std::string text;
  for (const Row* row : forms) {
    if (!text.empty()) text += " | ";
    text += FormUsage(*row);
  }
  return text;
}

// Every statement's name once, in the order of the help listing.
std::vector<std::string> StatementNames() {
  std::vector<std::string> names;
  // A statement with several forms has several rows, as "scene" has, but is to be listed once, so
  // a name already taken is passed over. Sorting comes last and makes the listing alphabetical
  // whatever the order of the table.
  for (const Row& row : Rows())
    if (std::find(names.begin(), names.end(), row.name) == names.end()) names.push_back(row.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the arguments of `row` from `words` (the words of `line`). Returns
// what is wrong: a word missing or one too many, or a word that does not fit
// its argument; empty when every argument was read.
std::string ReadArguments(const Row& row, const std::string& line,
                          const std::vector<std::string>& words, Values* values) {
  // Index of the first argument word: 1 after a plain name, 2 when the second word has already
  // been used to pick the form.
  std::size_t next = row.form ? 2 : 1;
  for (const Arg& arg : row.args) {
    // An optional argument is skipped only when the line has ended; a word that is there must fit.
    // The empty value keeps the positions right: "scene play 0 100" still gives three values, the
    // third without a rate.
    if (arg.optional && next == words.size()) {
      values->emplace_back();
      continue;
    }
    if (arg.kind == Arg::Kind::Text) {
      if (next == words.size()) return "missing " + ArgUsage(arg);
      Value value;
      // The words alone have lost the blanks between them, so the raw line is split again to get
      // the rest from word `next` on. "label 1 Cam  A" has next at 2 here and yields "Cam  A" with
      // both blanks.
      SplitStatement(line, next, &value.text);
      if (arg.maxBytes != 0) {
        if (value.text.find('\0') != std::string::npos)
          return arg.placeholder + " must not hold a NUL character";
        // The position found counts from 0 and the message counts from 1, so an offset of 3 is
        // reported as byte 4. The length test that follows counts bytes, not characters: a letter
        // that takes two bytes in UTF-8 counts twice.
        if (const std::size_t bad = FirstIllFormedUtf8(value.text); bad < value.text.size()) {
          char byte[8];
          std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(value.text[bad]));
          return arg.placeholder + " must be UTF-8 text, which the registry keeps as Unicode; "
                 "byte " + std::to_string(bad + 1) + " (" + byte + ") belongs to no UTF-8 character";
        }
        if (value.text.size() > arg.maxBytes)
          return arg.placeholder + " must be at most " + std::to_string(arg.maxBytes) +
                 " bytes, not " + std::to_string(value.text.size());
      }
      values->push_back(std::move(value));
      // A text takes everything that is left, so it must be the last argument of its row. Moving
      // to the end also keeps the test for surplus words below from firing.
      next = words.size();
      continue;
    }
    // One round for each word of a run, which is a single round for most arguments. In a run the
    // word's number is added to its name, so a line that stops after four of the bytes is answered
    // with "missing B5".
    for (std::size_t k = 0; k < arg.count; ++k, ++next) {
      const std::string name = arg.count > 1                  ? arg.placeholder + std::to_string(k + 1)
                               : arg.kind == Arg::Kind::Choice ? ArgUsage(arg)
                                                               : arg.placeholder;
      if (next == words.size()) return "missing " + name;
      Value value;
      if (!ParseWord(arg, words[next], &value)) return Misfit(arg, name, words[next]);
      values->push_back(std::move(value));
    }
  }
  // Every argument has been served, so a word still left is one too many; "play now" gives an
  // unexpected "now".
  if (next < words.size()) return "unexpected " + Quoted(words[next]);
  return {};
}

// The line without the blanks (and line end) that close it.
std::string TrimEnd(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return line.substr(0, end);
}

}  // namespace

// Two lower-case digits for each byte with a space between: the bytes 10 and 255 give "0a ff", and
// no bytes give an empty text. The buffer has room for the two digits and the closing NUL.
std::string HexBytes(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  char buffer[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
    if (i) text += ' ';
    text += buffer;
  }
  return text;
}

// Returns all words up to a comment. When `rest` is given it also receives the raw text from word
// number `restAfter`, counted from 0, to the last character that is not a blank. In "label 1
// Cam#2" the '#' follows a letter and stays in the text; in "label 1 Cam #2" it begins a comment
// and the text is "Cam".
std::vector<std::string> SplitStatement(const std::string& line, std::size_t restAfter,
                                        std::string* rest) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::size_t end = line.size();
  // A comment starts at a '#' that begins the line or follows a blank.
  for (std::size_t k = 0; k < line.size(); ++k) {
    if (line[k] == '#' && (k == 0 || IsBlank(line[k - 1]))) {
      end = k;
      break;
    }
  }
  // Cleared first, so that a line with too few words leaves an empty text and not what the caller
  // had there before.
  if (rest) rest->clear();
  while (i < end) {
    while (i < end && IsBlank(line[i])) ++i;
    if (i >= end) break;
    // True at the start of one word only, so `rest` is set at most once. Splitting goes on after
    // it, and the returned words are the same with or without `rest`.
    if (rest && words.size() == restAfter) {
      std::size_t last = end;
      while (last > i && IsBlank(line[last - 1])) --last;
      *rest = line.substr(i, last - i);
    }
    std::size_t start = i;
    while (i < end && !IsBlank(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

ScriptRunner::ScriptRunner(CVelMixer& m, SimBoard* b, LineOutput& o, std::ostream& e,
                           SceneSession* s, Settings options)
    : mixer(m), board(b), out(o), err(e), scene(s), settings(std::move(options)) {}

std::vector<std::string> ScriptRunner::Usage() {
  std::vector<std::string> lines;
  for (const std::string& name : StatementNames()) lines.push_back(StatementUsage(FormsOf(name)));
  return lines;
}

std::optional<std::string> ScriptRunner::UsageOf(const std::string& name) {
  const std::vector<const Row*> forms = FormsOf(name);
  if (forms.empty()) return std::nullopt;
  return StatementUsage(forms);
}

std::string ScriptRunner::NearestStatement(const std::string& word) {
  return Nearest(word, StatementNames());
}

ScriptRunner::Result ScriptRunner::RunStatement(const std::string& line) {
  const std::vector<std::string> words = SplitStatement(line, 0, nullptr);
  // A blank line or a bare comment is neither echoed nor executed and gives a default Result. It
  // also keeps Execute from being called without a first word, which it relies on.
  if (words.empty()) return {};
  return RunWords(line, words);
}

ScriptRunner::Result ScriptRunner::RunWords(const std::string& line,
                                            const std::vector<std::string>& words) {
  // Echoed before the statement runs, so the lines it prints follow it.
  if (settings.echo) out.Line("# > " + TrimEnd(line));
  Result result;
  result.outcome = Execute(line, words, &result.message);
  if (result.outcome == Outcome::Ok) {
    // A call may have left text in the message although it succeeded; callers are to see none
    // after Ok.
    result.message.clear();
  } else if (result.outcome == Outcome::Refused) {
    std::string name = words[0];
    // The name is repeated as typed but in lower case, so a refused "LEVEL" is reported as "level
    // refused: ...". A malformed line needs no such prefix, since Execute has already named the
    // statement.
    std::transform(name.begin(), name.end(), name.begin(), AsciiLower);
    result.message = name + " refused: " + result.message;
  }
  return result;
}

ScriptRunner::Outcome ScriptRunner::RunLine(const std::string& line, const std::string& where) {
  const std::vector<std::string> words = SplitStatement(line, 0, nullptr);
  if (words.empty()) return Outcome::Ok;
  const Result result = RunWords(line, words);
  if (result.outcome != Outcome::Ok) err << "palvo: " << where << ": " << result.message << '\n';
  err.flush();
  return result.outcome;
}

// Returns 0 when every line run was Ok, 1 when at least one was refused, and 2 as soon as a line
// is malformed, which leaves the following lines unread. Blank lines and comments count in the
// line numbers, so a message points at the real line of the input.
int ScriptRunner::RunStream(std::istream& in, const std::string& name) {
  int status = 0;
  std::string line;
  for (int number = 1; !quit && !StopRequested() && std::getline(in, line); ++number) {
    // Asked again after the read, because a stop request may come while the read is waiting; the
    // line just read is then not run.
    if (StopRequested()) break;
    Outcome outcome = RunLine(line, name + ":" + std::to_string(number));
    if (outcome == Outcome::Malformed) return 2;
    if (outcome == Outcome::Refused) status = 1;
  }
  return status;
}

// Prompt, "ok" and messages go to the error stream, which keeps them apart from the output of the
// statements. A malformed line does not end the session, where the next line can correct it; like
// a refusal it makes the final status 1.
int ScriptRunner::RunSession(std::istream& in, const std::string& name) {
  int status = 0;
  std::string line;
  for (int number = 1; !quit && !StopRequested(); ++number) {
    err << "palvo> " << std::flush;
    if (!std::getline(in, line) || StopRequested()) {
      // The end of the input (Ctrl-D) or a stop request (Ctrl-C): the
      // shell's prompt starts a line.
      err << '\n' << std::flush;
      break;
    }
    // An empty line only brings the next prompt, without an "ok"; the loop still counts it in the
    // line number.
    if (SplitStatement(line, 0, nullptr).empty()) continue;
    if (RunLine(line, name + ":" + std::to_string(number)) == Outcome::Ok)
      err << "ok\n" << std::flush;
    else
      status = 1;
  }
  return status;
}

// Everything that can make a line malformed by its words is checked before the lock is taken and
// the handler runs, so such a line changes nothing. The lock guard lasts to the end of the
// function, past the handler's return.
ScriptRunner::Outcome ScriptRunner::Execute(const std::string& line,
                                            const std::vector<std::string>& words,
                                            std::string* message) {
  const std::string& verb = words[0];
  const std::vector<const Row*> forms = FormsOf(verb);
  if (forms.empty()) {
    std::vector<std::string> names = StatementNames();
    std::string allowed;
    for (const std::string& name : names) allowed += (allowed.empty() ? "" : ", ") + name;
    // A near statement is the likely mistake; else every statement.
    *message = "unknown statement " + Quoted(verb);
    const std::string nearest = NearestStatement(verb);
    if (!nearest.empty())
      *message += "; did you mean '" + nearest + "'?";
    else
      *message += " (allowed: " + allowed + ")";
    return Outcome::Malformed;
  }
  // Taken from the table, so the message shows the statement's own spelling whatever letter case
  // was typed.
  const std::string name = forms.front()->name;
  auto malformed = [&](const std::string& problem) {
    *message = "malformed '" + name + "': " + problem + " (usage: " + StatementUsage(forms) + ")";
    return Outcome::Malformed;
  };
  const Row* row = forms.front();
  // The first row speaks for all rows of the name: a `form` there means that the second word must
  // pick one of them.
  if (row->form) {
    std::vector<std::string> formWords;
    for (const Row* form : forms) formWords.push_back(form->form);
    if (words.size() < 2) {
      std::string list;
      for (const std::string& word : formWords) list += (list.empty() ? "" : "|") + word;
      return malformed("missing " + list);
    }
    row = nullptr;
    for (const Row* form : forms)
      if (EqualsIgnoringAsciiCase(words[1], form->form)) row = form;
    if (!row) return malformed("expected " + Alternatives(formWords) + ", not " + Quoted(words[1]));
  }
  Values values;
  if (std::string problem = ReadArguments(*row, line, words, &values); !problem.empty())
    return malformed(problem);
  Session session{mixer, board, out, scene, settings, quit};
  // Created unlocked, so that one guard serves both kinds of row. It is locked only for rows that
  // ask for it, and then releases the lock on every way out.
  std::unique_lock<MixerLock> guard(mixer.GetLock(), std::defer_lock);
  if (row->locked) guard.lock();
  std::string why;
  const Outcome outcome = row->handler(session, values, &why);
  // The handler found words that do not go together; its reason gets the same wording and usage as
  // an error found while reading the arguments.
  if (outcome == Outcome::Malformed) return malformed(why);
  *message = why;
  return outcome;
}

}  // namespace palvo
