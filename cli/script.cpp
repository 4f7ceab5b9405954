/*
 * Runs operator statements given as text against the mixer, its board and a simulated host scene.
 * A table of rows drives it: each ties a statement's words to its argument kinds, usage text and
 * handler. A line is split into words, the words pick a row, the arguments are all read and
 * checked, and only then is the handler called, under the mixer lock unless the row opts out. The
 * outcome and one message string passed down with the call come back up to be printed; a stream
 * goes on after a refusal but stops at a malformed line.
 */
#include "cli/script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <istream>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

#include "board/sim_board.h"
#include "cli/scene_session.h"
#include "dialogs/register_block.h"
#include "model/mixer.h"
#include "panel/panel_commands.h"

namespace palvo {

namespace {

using Outcome = ScriptRunner::Outcome;

// '\r' counts as a blank so that a line with a CRLF end, where std::getline can leave the '\r' in
// place, does not carry it into its last word.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Takes the whole word or nothing: "12x" stops short of the end and a number too large for int
// comes back as an error, so both fail. `out` is written only on success.
bool ParseInt(const std::string& word, int* out) {
  int value = 0;
  const char* first = word.data();
  const char* last = word.data() + word.size();
  // std::from_chars takes a '-' but no '+', so the plus is stepped over here; a lone "+" leaves an
  // empty range and fails.
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || first == last) return false;
  *out = value;
  return true;
}

bool ParseHexByte(const std::string& word, std::uint8_t* out) {
  std::string digits = word;
  // The prefix is cut only when something follows it: "0x5" becomes "5", while a bare "0x" stays
  // whole and fails at the 'x'. The length is checked after the cut, so "0x1ff" fails with three
  // digits left.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > 2) return false;
  // The cast is needed because std::isxdigit is undefined for negative char values other than EOF.
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *out = ParseRegisterText(digits);
  return true;
}

// ---------------------------------------------------------------------------
// Argument kinds

// What one argument of a statement accepts, and how its usage shows it.
struct Arg {
  // A new kind needs its case in ParseWord; one that, like Text, takes more than a single word per
  // value also needs its own branch in ReadArguments.
  enum class Kind {
    Number,   // a decimal integer, '+' allowed, from `low` to `high`
    Choice,   // one of the words of `choices`, standing for its value
    HexByte,  // one or two hex digits, "0x" allowed before them
    Path,     // one word naming a file
    Text,     // the rest of the line, inner blanks kept; at least one word
    Rate,     // frames per second as sim::ParseFrameRate reads them
  };
  // The helpers below fill this struct with designated initializers, which must follow the order
  // of declaration, so moving a field means reordering them there.
  Kind kind;
  // Stands for the argument in the usage; a choice shows its words instead.
  std::string placeholder;
  // Both bounds are inclusive, and ParseWord checks them for Number alone.
  int low = std::numeric_limits<int>::min();
  int high = std::numeric_limits<int>::max();
  std::vector<std::pair<std::string, int>> choices = {};
  // Words of this kind in a row; the usage shows "B1 .. B23".
  std::size_t count = 1;
  // May be left off at the end of the line.
  bool optional = false;
};

// The range decides what a bad value does: outside it the statement is malformed and stops a
// stream, inside it the model can at most refuse and the stream goes on. So "level 1 9 50" stops a
// script, as LAYER ends at 4, while any PERCENT that fits an int is handed to the model.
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
// ReadArguments adds one Value for each word of the run, so arguments placed after it would shift
// by `count` in the handler's values.
Arg HexByteRun(std::string placeholder, std::size_t count) {
  return {.kind = Arg::Kind::HexByte, .placeholder = std::move(placeholder), .count = count};
}
Arg Path(std::string placeholder) {
  return {.kind = Arg::Kind::Path, .placeholder = std::move(placeholder)};
}
Arg Text(std::string placeholder) {
  return {.kind = Arg::Kind::Text, .placeholder = std::move(placeholder)};
}
Arg OptionalRate(std::string placeholder) {
  return {.kind = Arg::Kind::Rate, .placeholder = std::move(placeholder), .optional = true};
}
// A frame of the host scene's playout.
Arg Frame(std::string placeholder) {
  return Number(std::move(placeholder), 0, sim::kMaxPlayoutFrame);
}

// The choices analog, digital and free-run give "analog|digital|free-run", a run of three with
// placeholder B gives "B1 .. B3", and an optional RATE gives "[RATE]".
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
  // Reads an OnOff argument, for which the Choice stored 1 for "on" and 0 for "off".
  bool On() const { return number != 0; }
};
using Values = std::vector<Value>;

// On failure `value` may already hold a number that is out of range, so the caller must drop it,
// as ReadArguments does.
bool ParseWord(const Arg& arg, const std::string& word, Value* value) {
  switch (arg.kind) {
    case Arg::Kind::Number:
      return ParseInt(word, &value->number) && value->number >= arg.low &&
             value->number <= arg.high;
    case Arg::Kind::Choice:
      for (const auto& [choice, number] : arg.choices) {
        // The match is exact and case-sensitive: "On" is not "on".
        if (word == choice) {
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
    // Path takes one word as it stands, so a file name in a statement cannot hold blanks. Text
    // does not come here from ReadArguments, which takes the rest of the line itself.
    case Arg::Kind::Path:
    case Arg::Kind::Text:
      value->text = word;
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The statements

// What a statement acts on.
struct Session {
  // A Session lives for a single statement and owns nothing. `board` and `scene` may be null, so a
  // handler must test them before use.
  CVelMixer& mixer;
  SimBoard* board;
  std::ostream& out;
  SceneSession* scene;
};

// Does what the statement says with its arguments read. Refused sets `why`;
// Malformed (words that each fit their kind but not together) leaves the
// message to the runner, which names the statement's usage.
using Handler = Outcome (*)(Session& session, const Values& values, std::string* why);

// One statement, or one form of a statement whose second word picks the form.
struct Row {
  // Rows with the same name are the forms of one statement. If one has a form, all must: FindForm
  // takes a row without a form whatever the second word is, which would hide the rows after it.
  const char* name;
  // The word after the name that picks this form; null when the statement
  // has only the one form.
  const char* form = nullptr;
  std::vector<Arg> args = {};
  // Shown in parentheses after the arguments in the usage.
  const char* note = nullptr;
  // Required in each row, because Execute calls it without a test for null.
  Handler handler;
  // Runs with the mixer lock held; the scene statements do not, because
  // their playout needs the watcher thread to take it.
  bool locked = true;
};

// Ok when the model or the board took the change; else Refused, with
// `reason`, or else what the call left in `why`, or else "value not
// accepted".
Outcome Taken(bool ok, std::string* why, const std::string& reason = {}) {
  if (ok) return Outcome::Ok;
  // A given `reason` replaces whatever the call left in `why`. The last fallback relies on the
  // string being empty when the statement starts, as it is in RunLine.
  if (!reason.empty()) *why = reason;
  if (why->empty()) *why = "value not accepted";
  return Outcome::Refused;
}

// The values sit in `v` in the order of the row's `args`, here as in the other handlers, so a
// change to a row must be matched in its handler. Taken reads `*why` only after the command has
// run, because arguments are evaluated before the call.
Outcome ChooseEffect(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).ChooseEffect(v[0].number, why), why);
}
Outcome SetDuration(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetDuration(v[0].number, why), why);
}
Outcome SetFrame(Session& s, const Values& v, std::string* why) {
  return Taken(PanelCommands(s.mixer).SetFrame(v[0].number, why), why);
}
// The values are output, layer and percent, with layer 0 for the output's own level: "level 2 0
// 75" asks for 75 percent on output 2 itself.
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
// This command takes no `why`, so a refusal reads "value not accepted".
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
  // The setter is a template argument, so each setup value gets its own plain function that fits
  // Handler. The batch is declared first so that it is open while the setter runs and ends only
  // after the outcome is worked out.
  UpdateBatch batch(s.mixer);
  return Taken((s.mixer.GetSyncGen()->*set)(v[0].number), why);
}
// The row sets no range, so "hd 7" is well formed and reaches the setter; a refusal there gives
// this text instead of the usage.
Outcome SetHDStandard(Session& s, const Values& v, std::string* why) {
  UpdateBatch batch(s.mixer);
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

// This handler cannot refuse, so `why` goes unused. TEXT needs at least one word, so the statement
// cannot set an empty label.
Outcome SetInputLabel(Session& s, const Values& v, std::string*) {
  s.mixer.GetInput(v[0].number)->SetLabel(v[1].text);
  return Outcome::Ok;
}
Outcome SetOutputLabel(Session& s, const Values& v, std::string*) {
  s.mixer.setup.SetOutputLabel(v[0].number, v[1].text);
  return Outcome::Ok;
}
Outcome SaveSetup(Session& s, const Values&, std::string* why) {
  return Taken(s.mixer.setup.Persist(kPersistSave, nullptr), why,
               "not every setup value could be written to the registry");
}
Outcome SaveSettings(Session& s, const Values& v, std::string* why) {
  return Taken(s.mixer.SaveSettings(v[0].text), why,
               "cannot write settings file '" + v[0].text + "'");
}
Outcome LoadSettings(Session& s, const Values& v, std::string* why) {
  return Taken(s.mixer.LoadSettings(v[0].text), why,
               "'" + v[0].text + "' cannot be opened, is not a settings file or is cut short");
}
Outcome Ping(Session& s, const Values&, std::string* why) {
  return Taken(s.mixer.link.SendPing(), why, "the board did not take the ping");
}

Outcome ReadRegisters(Session& s, const Values&, std::string* why) {
  RegisterBlock block{};
  switch (ReadRegisterBlock(&s.mixer.link, &block)) {
    case RegisterReadResult::Ok:
      // The line opens with '#', which SplitStatement drops as a comment, so printed output read
      // back as a script does nothing.
      s.out << "# registers: " << HexBytes(block.data(), block.size()) << '\n';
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
  // The row's run is as long as the block, so `v` holds one value per byte, and each came through
  // ParseHexByte, so the cast loses nothing.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(v[i].number);
  return Taken(WriteRegisterBlock(&s.mixer.link, block), why,
               "the board did not take the registers");
}

Outcome Show(Session& s, const Values&, std::string* why) {
  // Tested here and not while reading the line, so `show` on another board is a refusal and a
  // script goes on past it.
  if (!s.board) return Taken(false, why, "only the simulated board can say what its outputs show");
  s.out << "# " << s.board->DescribeOutput(1) << '\n' << "# " << s.board->DescribeOutput(2) << '\n';
  return Outcome::Ok;
}

// Each scene handler must return this before it uses a null `scene`. These handlers run without
// the mixer lock, so code added to them that touches the mixer directly must take it itself.
Outcome NoScene(std::string* why) { return Taken(false, why, "this session has no host scene"); }

Outcome SceneAdd(Session& s, const Values& v, std::string* why) {
  if (!s.scene) return NoScene(why);
  std::string name;
  if (!s.scene->Add(v[0].number, &name))
    return Taken(false, why, "the host did not insert a scene effect");
  s.out << "# scene: " << name << " starts at frame " << v[0].number << '\n';
  return Outcome::Ok;
}
Outcome SceneSelect(Session& s, const Values& v, std::string* why) {
  if (!s.scene) return NoScene(why);
  return Taken(s.scene->Select(v[0].text), why, "the scene has no node named '" + v[0].text + "'");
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
Outcome ScenePlay(Session& s, const Values& v, std::string* why) {
  // Each frame's range was checked alone; their order can only be checked here. "scene play 50 10"
  // is malformed and stops a stream, even in a session with no scene, because this test comes
  // first. Equal frames pass.
  if (v[0].number > v[1].number) return Outcome::Malformed;
  if (!s.scene) return NoScene(why);
  // `v[2]` exists even when RATE is left off; its empty rate is then passed on to Play.
  return Taken(s.scene->Play(v[0].number, v[1].number, v[2].rate), why,
               "the scene could not be played");
}

// Every statement. A new statement is one row here and its handler above;
// its usage, its place in the help listing and its malformed message follow
// from the row. The forms of one statement stay together, in the order the
// usage lists them.
const std::vector<Row>& Rows() {
  // Built on the first call and constant afterwards, so a pointer to a row, such as FindForm
  // returns, stays valid while the program runs.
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
       .args = {Number("N")},
       .handler = SetSyncValue<&CVelMixerSyncGen::SetHDelay>},
      {.name = "vdelay",
       .args = {Number("N")},
       .handler = SetSyncValue<&CVelMixerSyncGen::SetVDelay>},
      {.name = "hd", .args = {Number("N")}, .note = "HD standard 1 to 5", .handler = SetHDStandard},
      {.name = "sharpness",
       .args = {Number("N")},
       .handler = SetSyncValue<&CVelMixerSyncGen::SetHDSharpness>},
      // Input 5, the Program, is accepted and then refused by the model.
      {.name = "shape",
       .args = {Number("INPUT", 1, 5), OnOff()},
       .note = "INPUT 1..4",
       .handler = SetShape},
      {.name = "anc", .args = {Out(), OnOff()}, .handler = SetAncillaryData},
      {.name = "hd-reset", .handler = ResetHD},
      {.name = "label",
       .args = {Number("INPUT", 1, 5), Text("TEXT")},
       .note = "INPUT 1..4, or 5 for Program",
       .handler = SetInputLabel},
      {.name = "output-label", .args = {Out(), Text("TEXT")}, .handler = SetOutputLabel},
      {.name = "usb-limit", .args = {OnOff()}, .handler = SetLimitEnabled},
      {.name = "usb-block",
       .args = {Number("N")},
       .note = "bytes per request",
       .handler = SetLimitValue<&CVelMixerUSBLimits::SetBlockSize>},
      {.name = "usb-delay",
       .args = {Number("N")},
       .note = "milliseconds after each request",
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

// Gives, for example, "keyer OUT on|off" for a row with no form or note, and "scene preview FRAME"
// for one with a form.
std::string FormUsage(const Row& row) {
  std::string text = row.name;
  if (row.form) text += std::string(" ") + row.form;
  for (const Arg& arg : row.args) text += " " + ArgUsage(arg);
  if (row.note) text += std::string(" (") + row.note + ")";
  return text;
}

// The usage of a statement: its forms, separated by " | ".
std::string StatementUsage(const std::string& name) {
  // Stays empty for a name that no row has, since a form's usage begins with the name; Execute
  // uses that to tell an unknown statement from a badly written one.
  std::string text;
  for (const Row& row : Rows())
    if (name == row.name) text += (text.empty() ? "" : " | ") + FormUsage(row);
  return text;
}

// Every statement's name once, in the order of the help listing.
std::vector<std::string> StatementNames() {
  std::vector<std::string> names;
  for (const Row& row : Rows())
    if (std::find(names.begin(), names.end(), row.name) == names.end()) names.push_back(row.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The row that `words` (which name a statement) pick, or null.
const Row* FindForm(const std::vector<std::string>& words) {
  // `words` must not be empty. The result is null when the second word is absent or matches no
  // form, as in "regs" or "regs dump"; Execute then reports the usage of all the forms.
  for (const Row& row : Rows()) {
    if (words[0] != row.name) continue;
    if (!row.form) return &row;
    if (words.size() > 1 && words[1] == row.form) return &row;
  }
  return nullptr;
}

// Reads the arguments of `row` from `words` (the words of `line`); false
// when there are too few or too many or one does not fit its kind.
bool ReadArguments(const Row& row, const std::string& line, const std::vector<std::string>& words,
                   Values* values) {
  // `next` is the index of the next unread word; arguments start after the name, or after the name
  // and the form.
  std::size_t next = row.form ? 2 : 1;
  for (const Arg& arg : row.args) {
    // An empty Value holds the place of the argument left off, so a handler can index its values
    // by position.
    if (arg.optional && next == words.size()) {
      values->emplace_back();
      continue;
    }
    if (arg.kind == Arg::Kind::Text) {
      if (next == words.size()) return false;
      Value value;
      // The raw line is split again because `words` has lost the blanks between words. For "label
      // 2 Cam  left # spare", `next` is 2 and the text becomes "Cam  left", with both blanks kept
      // and the comment gone.
      SplitStatement(line, next, &value.text);
      values->push_back(std::move(value));
      // Marks all words as read so that the final count passes; a Text argument must therefore be
      // the last one of its row.
      next = words.size();
      continue;
    }
    for (std::size_t k = 0; k < arg.count; ++k, ++next) {
      Value value;
      // The test for the end must come before `words[next]` is read; a run cut short fails here at
      // the first missing word.
      if (next == words.size() || !ParseWord(arg, words[next], &value)) return false;
      values->push_back(std::move(value));
    }
  }
  // Words left over make the statement malformed: "play now" leaves `next` at 1 with 2 words.
  return next == words.size();
}

}  // namespace

std::string HexBytes(const std::uint8_t* bytes, std::size_t size) {
  std::string text;
  // Two digits and the terminating null take 3 of these bytes.
  char buffer[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
    if (i) text += ' ';
    text += buffer;
  }
  return text;
}

std::vector<std::string> SplitStatement(const std::string& line, std::size_t restAfter,
                                        std::string* rest) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::size_t end = line.size();
  // A comment starts at a '#' that begins the line or follows a blank.
  for (std::size_t k = 0; k < line.size(); ++k) {
    // "Cam#1" stays one word, as its '#' follows no blank. The comment is found before the split
    // so that the words and `rest` both end at the same place.
    if (line[k] == '#' && (k == 0 || IsBlank(line[k - 1]))) {
      end = k;
      break;
    }
  }
  if (rest) rest->clear();
  while (i < end) {
    while (i < end && IsBlank(line[i])) ++i;
    if (i >= end) break;
    // Caught before the next word is taken, when exactly `restAfter` words are behind and `i`
    // stands at the start of the following one. With fewer words `rest` stays empty. The loop then
    // goes on, so the returned words still cover the whole line.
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

// Keeps references and pointers without owning them, so the mixer, the streams and, when given,
// the board and the scene must outlive the runner.
ScriptRunner::ScriptRunner(CVelMixer& m, SimBoard* b, std::ostream& o, std::ostream& e,
                           SceneSession* s)
    : mixer(m), board(b), out(o), err(e), scene(s) {}

std::vector<std::string> ScriptRunner::Usage() {
  std::vector<std::string> lines;
  for (const std::string& name : StatementNames()) lines.push_back(StatementUsage(name));
  return lines;
}

ScriptRunner::Outcome ScriptRunner::RunLine(const std::string& line, const std::string& where) {
  std::vector<std::string> words = SplitStatement(line, 0, nullptr);
  // A blank line, or one with only a comment, counts as done and prints nothing.
  if (words.empty()) return Outcome::Ok;
  std::string message;
  Outcome outcome = Execute(line, words, &message);
  if (outcome == Outcome::Malformed)
    err << "palvo: " << where << ": " << message << '\n';
  else if (outcome == Outcome::Refused)
    err << "palvo: " << where << ": " << words[0] << " refused: " << message << '\n';
  // Flushed after each statement, so its output and messages are out before the next one runs.
  err.flush();
  out.flush();
  return outcome;
}

int ScriptRunner::RunStream(std::istream& in, const std::string& name) {
  int status = 0;
  std::string line;
  // Numbers start at 1 and count blank and comment lines too, so they match the lines of the
  // input.
  for (int number = 1; std::getline(in, line); ++number) {
    Outcome outcome = RunLine(line, name + ":" + std::to_string(number));
    // Ends the run with 2 even if earlier lines were refused. A refusal sets 1, which later
    // successes do not reset.
    if (outcome == Outcome::Malformed) return 2;
    if (outcome == Outcome::Refused) status = 1;
  }
  return status;
}

ScriptRunner::Outcome ScriptRunner::Execute(const std::string& line,
                                            const std::vector<std::string>& words,
                                            std::string* message) {
  const std::string& verb = words[0];
  const std::string usage = StatementUsage(verb);
  if (usage.empty()) {
    std::string allowed;
    for (const std::string& name : StatementNames())
      allowed += (allowed.empty() ? "" : ", ") + name;
    *message = "unknown statement '" + verb + "' (allowed: " + allowed + ")";
    return Outcome::Malformed;
  }
  const Row* row = FindForm(words);
  Values values;
  Outcome outcome = Outcome::Malformed;
  // All arguments are read before the handler starts, so a line that fails here changes nothing.
  // `outcome` starts as Malformed, which covers both a missing row and bad arguments.
  if (row && ReadArguments(*row, line, words, &values)) {
    Session session{mixer, board, out, scene};
    // Deferred, so the lock is taken only if the row asks for it. It is released at the end of
    // this block, before the message is built or printed.
    std::unique_lock<MixerLock> guard(mixer.GetLock(), std::defer_lock);
    if (row->locked) guard.lock();
    outcome = row->handler(session, values, message);
  }
  // Also covers a handler that returned Malformed itself. The usage quoted is that of all the
  // statement's forms, not just the one picked.
  if (outcome == Outcome::Malformed) *message = "malformed '" + verb + "' (usage: " + usage + ")";
  return outcome;
}

}  // namespace palvo
