#include "cli/script.h"

#include <charconv>
#include <cstdio>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>

#include "board/sim_board.h"
#include "cli/scene_session.h"
#include "dialogs/register_block.h"
#include "model/mixer.h"
#include "panel/panel_commands.h"

namespace palvo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

bool ParseIntIn(const std::string& word, int low, int high, int* out) {
  int value = 0;
  if (!ParseInt(word, &value) || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseOnOff(const std::string& word, bool* out) {
  if (word == "on") {
    *out = true;
    return true;
  }
  if (word == "off") {
    *out = false;
    return true;
  }
  return false;
}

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


using Outcome = ScriptRunner::Outcome;

struct Statement {
  const char* usage;
  std::size_t words;  // including the statement's name; 0 = checked by the handler
};

const std::map<std::string, Statement>& Statements() {
  static const std::map<std::string, Statement> table = {
      {"effect", {"effect cut|fade|dissolve", 2}},
      {"duration", {"duration N (1 to 300 frames)", 2}},
      {"frame", {"frame N (0 to the duration)", 2}},
      {"level", {"level OUT LAYER PERCENT (OUT 1|2, LAYER 0 output level or 1..4)", 4}},
      {"input", {"input OUT LAYER INPUT (OUT 1|2, LAYER 1..4, INPUT 0 off or 1..4)", 4}},
      {"route", {"route OUT R (OUT 1|2, R 0 mix or 1..4 that layer alone)", 3}},
      {"keyer", {"keyer OUT on|off", 3}},
      {"enable", {"enable OUT on|off", 3}},
      {"effect-enable", {"effect-enable on|off", 2}},
      {"mix-on-read", {"mix-on-read on|off", 2}},
      {"play", {"play", 1}},
      {"swap", {"swap", 1}},
      {"genlock", {"genlock analog|digital|free-run", 2}},
      {"standard", {"standard ntsc|pal", 2}},
      {"hdelay", {"hdelay N", 2}},
      {"vdelay", {"vdelay N", 2}},
      {"hd", {"hd N (HD standard 1 to 5)", 2}},
      {"sharpness", {"sharpness N", 2}},
      {"shape", {"shape INPUT on|off (INPUT 1..4)", 3}},
      {"anc", {"anc OUT on|off", 3}},
      {"hd-reset", {"hd-reset", 1}},
      {"label", {"label INPUT TEXT (INPUT 1..4, or 5 for Program)", 0}},
      {"output-label", {"output-label OUT TEXT", 0}},
      {"usb-limit", {"usb-limit on|off", 2}},
      {"usb-block", {"usb-block N (bytes per request)", 2}},
      {"usb-delay", {"usb-delay N (milliseconds after each request)", 2}},
      {"setup-save", {"setup-save", 1}},
      {"save", {"save FILE", 2}},
      {"load", {"load FILE", 2}},
      {"ping", {"ping", 1}},
      {"regs", {"regs read | regs write B1 .. B23 (hex bytes)", 0}},
      {"show", {"show", 1}},
      {"scene",
       {"scene add IN | scene select NAME | scene update | scene read | scene preview FRAME | "
        "scene play FROM TO [RATE] (frames per second: 25, 30000/1001, 29.97)",
        0}},
  };
  return table;
}

}  // namespace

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
  if (rest) rest->clear();
  while (i < end) {
    while (i < end && IsBlank(line[i])) ++i;
    if (i >= end) break;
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

ScriptRunner::ScriptRunner(CVelMixer& m, SimBoard* b, std::ostream& o, std::ostream& e,
                           SceneSession* s)
    : mixer(m), board(b), out(o), err(e), scene(s) {}

std::vector<std::string> ScriptRunner::Usage() {
  std::vector<std::string> lines;
  for (const auto& [name, statement] : Statements()) lines.push_back(statement.usage);
  return lines;
}

ScriptRunner::Outcome ScriptRunner::RunLine(const std::string& line, const std::string& where) {
  std::string rest;
  std::vector<std::string> words = SplitStatement(line, 2, &rest);
  if (words.empty()) return Outcome::Ok;
  std::string message;
  Outcome outcome = Execute(words, rest, &message);
  if (outcome == Outcome::Malformed)
    err << "palvo: " << where << ": " << message << '\n';
  else if (outcome == Outcome::Refused)
    err << "palvo: " << where << ": " << words[0] << " refused: " << message << '\n';
  err.flush();
  out.flush();
  return outcome;
}

int ScriptRunner::RunStream(std::istream& in, const std::string& name) {
  int status = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    Outcome outcome = RunLine(line, name + ":" + std::to_string(number));
    if (outcome == Outcome::Malformed) return 2;
    if (outcome == Outcome::Refused) status = 1;
  }
  return status;
}

ScriptRunner::Outcome ScriptRunner::Execute(const std::vector<std::string>& words,
                                            const std::string& rest, std::string* message) {
  const std::string& verb = words[0];
  auto found = Statements().find(verb);
  if (found == Statements().end()) {
    std::string allowed;
    for (const auto& [name, statement] : Statements()) allowed += (allowed.empty() ? "" : ", ") + name;
    *message = "unknown statement '" + verb + "' (allowed: " + allowed + ")";
    return Outcome::Malformed;
  }
  const Statement& statement = found->second;
  auto malformed = [&]() {
    *message = "malformed '" + verb + "' (usage: " + statement.usage + ")";
    return Outcome::Malformed;
  };
  if (statement.words && words.size() != statement.words) return malformed();
  if (verb == "scene") return ExecuteScene(words, rest, message);
  std::lock_guard<MixerLock> guard(mixer.GetLock());

  PanelCommands panel(mixer);
  CVelMixerSyncGen* sync = mixer.GetSyncGen();
  CVelMixerUSBLimits* limits = mixer.GetUSBLimits();
  auto refused = [&](std::string why) {
    *message = std::move(why);
    return Outcome::Refused;
  };
  auto result = [&](bool ok, const std::string& why) {
    return ok ? Outcome::Ok : refused(why.empty() ? "value not accepted" : why);
  };
  std::string why;
  int a = 0, b = 0, c = 0;
  bool on = false;

  if (verb == "effect") {
    static const std::map<std::string, int> effects = {
        {"cut", kEffectCut}, {"fade", kEffectFade}, {"dissolve", kEffectDissolve}};
    auto e = effects.find(words[1]);
    if (e == effects.end()) return malformed();
    return result(panel.ChooseEffect(e->second, &why), why);
  }
  if (verb == "duration") {
    if (!ParseInt(words[1], &a)) return malformed();
    return result(panel.SetDuration(a, &why), why);
  }
  if (verb == "frame") {
    if (!ParseInt(words[1], &a)) return malformed();
    return result(panel.SetFrame(a, &why), why);
  }
  if (verb == "level") {
    if (!ParseIntIn(words[1], 1, 2, &a) || !ParseIntIn(words[2], 0, 4, &b) ||
        !ParseInt(words[3], &c))
      return malformed();
    return result(panel.SetLevel(a, b, c, &why), why);
  }
  if (verb == "input") {
    if (!ParseIntIn(words[1], 1, 2, &a) || !ParseIntIn(words[2], 1, 4, &b) ||
        !ParseIntIn(words[3], 0, 4, &c))
      return malformed();
    return result(panel.SetLayerInput(a, b, c, &why), why);
  }
  if (verb == "route") {
    if (!ParseIntIn(words[1], 1, 2, &a) || !ParseIntIn(words[2], 0, 4, &b)) return malformed();
    return result(panel.SetOutputRoute(a, b, &why), why);
  }
  if (verb == "keyer" || verb == "enable" || verb == "anc") {
    if (!ParseIntIn(words[1], 1, 2, &a) || !ParseOnOff(words[2], &on)) return malformed();
    if (verb == "keyer") return result(panel.SetKeyer(a, on, &why), why);
    if (verb == "enable") return result(panel.SetOutputEnabled(a, on, &why), why);
    UpdateBatch batch(mixer);
    return result(sync->SetAncillaryData(a, on), "");
  }
  if (verb == "effect-enable" || verb == "mix-on-read" || verb == "usb-limit") {
    if (!ParseOnOff(words[1], &on)) return malformed();
    if (verb == "effect-enable") return result(panel.SetEffectEnabled(on), "");
    if (verb == "mix-on-read") return result(panel.SetOutputMixOnRead(on), "");
    return result(limits->SetLimitEnabled(on), "");
  }
  if (verb == "play") return result(panel.Play(&why), why);
  if (verb == "swap") return result(panel.Swap(&why), why);
  if (verb == "genlock") {
    static const std::map<std::string, int> modes = {
        {"analog", kGenlockAnalog}, {"digital", kGenlockDigital}, {"free-run", kGenlockFreeRun}};
    auto m = modes.find(words[1]);
    if (m == modes.end()) return malformed();
    UpdateBatch batch(mixer);
    return result(sync->SetGenlock(m->second), "");
  }
  if (verb == "standard") {
    int standard;
    if (words[1] == "ntsc")
      standard = kStandardNtsc;
    else if (words[1] == "pal")
      standard = kStandardPal;
    else
      return malformed();
    UpdateBatch batch(mixer);
    return result(sync->SetVideoStandard(standard), "");
  }
  if (verb == "hdelay" || verb == "vdelay" || verb == "hd" || verb == "sharpness" ||
      verb == "usb-block" || verb == "usb-delay") {
    if (!ParseInt(words[1], &a)) return malformed();
    UpdateBatch batch(mixer);
    if (verb == "hdelay") return result(sync->SetHDelay(a), "");
    if (verb == "vdelay") return result(sync->SetVDelay(a), "");
    if (verb == "hd") return result(sync->SetHDStandard(a), "HD standard must be 1 to 5");
    if (verb == "sharpness") return result(sync->SetHDSharpness(a), "");
    if (verb == "usb-block") return result(limits->SetBlockSize(a), "");
    return result(limits->SetDelay(a), "");
  }
  if (verb == "shape") {
    if (!ParseIntIn(words[1], 1, 5, &a) || !ParseOnOff(words[2], &on)) return malformed();
    UpdateBatch batch(mixer);
    return result(mixer.GetInput(a)->SetShape(on), "the Program input carries no shape");
  }
  if (verb == "hd-reset") return result(sync->ResetHD(), "the board did not take the HD reset");
  if (verb == "label" || verb == "output-label") {
    const int high = verb == "label" ? 5 : 2;
    if (words.size() < 3 || !ParseIntIn(words[1], 1, high, &a)) return malformed();
    if (verb == "label")
      mixer.GetInput(a)->SetLabel(rest);
    else
      mixer.setup.SetOutputLabel(a, rest);
    return Outcome::Ok;
  }
  if (verb == "setup-save")
    return result(mixer.setup.Persist(kPersistSave, nullptr),
                  "not every setup value could be written to the registry");
  if (verb == "save")
    return result(mixer.SaveSettings(words[1]), "cannot write settings file '" + words[1] + "'");
  if (verb == "load")
    return result(mixer.LoadSettings(words[1]),
                  "'" + words[1] + "' cannot be opened, is not a settings file or is cut short");
  if (verb == "ping") return result(mixer.link.SendPing(), "the board did not take the ping");
  if (verb == "regs") {
    if (words.size() == 2 && words[1] == "read") {
      RegisterBlock block{};
      switch (ReadRegisterBlock(&mixer.link, &block)) {
        case RegisterReadResult::Ok:
          out << "# registers: " << HexBytes(block.data(), block.size()) << '\n';
          return Outcome::Ok;
        case RegisterReadResult::CountTooLarge:
          return refused("the board reported a register block larger than " +
                         std::to_string(kRegisterReplyBuffer) + " bytes");
        default:
          return refused("the board did not answer the register read");
      }
    }
    if (words.size() == 2 + 23 && words[1] == "write") {
      RegisterBlock block{};
      for (std::size_t i = 0; i < block.size(); ++i)
        if (!ParseHexByte(words[2 + i], &block[i])) return malformed();
      return result(WriteRegisterBlock(&mixer.link, block), "the board did not take the registers");
    }
    return malformed();
  }
  if (verb == "show") {
    if (!board) return refused("only the simulated board can say what its outputs show");
    out << "# " << board->DescribeOutput(1) << '\n' << "# " << board->DescribeOutput(2) << '\n';
    return Outcome::Ok;
  }
  return malformed();
}

ScriptRunner::Outcome ScriptRunner::ExecuteScene(const std::vector<std::string>& words,
                                                 const std::string& rest, std::string* message) {
  auto malformed = [&]() {
    *message = "malformed 'scene' (usage: " + std::string(Statements().at("scene").usage) + ")";
    return Outcome::Malformed;
  };
  auto refused = [&](std::string why) {
    *message = std::move(why);
    return Outcome::Refused;
  };
  if (words.size() < 2) return malformed();
  const std::string& what = words[1];
  auto frameArg = [&](std::size_t i, int* out) {
    return i < words.size() && ParseIntIn(words[i], 0, sim::kMaxPlayoutFrame, out);
  };
  int a = 0, b = 0;
  if (what == "add") {
    if (words.size() != 3 || !frameArg(2, &a)) return malformed();
    if (!scene) return refused("this session has no host scene");
    std::string name;
    if (!scene->Add(a, &name)) return refused("the host did not insert a scene effect");
    out << "# scene: " << name << " starts at frame " << a << '\n';
    return Outcome::Ok;
  }
  if (what == "select") {
    if (words.size() < 3) return malformed();
    if (!scene) return refused("this session has no host scene");
    if (!scene->Select(rest)) return refused("the scene has no node named '" + rest + "'");
    return Outcome::Ok;
  }
  if (what == "update" || what == "read") {
    if (words.size() != 2) return malformed();
    if (!scene) return refused("this session has no host scene");
    if (what == "update")
      return scene->Update() ? Outcome::Ok
                             : refused("the selected node is not a scene effect of this mixer");
    return scene->Read() ? Outcome::Ok : refused("not every scene effect could be prepared");
  }
  if (what == "preview") {
    if (words.size() != 3 || !frameArg(2, &a)) return malformed();
    if (!scene) return refused("this session has no host scene");
    return scene->Preview(a) ? Outcome::Ok : refused("a scene effect failed to render");
  }
  if (what == "play") {
    if (words.size() != 4 && words.size() != 5) return malformed();
    if (!frameArg(2, &a) || !frameArg(3, &b) || a > b) return malformed();
    std::optional<sim::FrameRate> rate;
    if (words.size() == 5) {
      sim::FrameRate parsed;
      if (!sim::ParseFrameRate(words[4], &parsed)) return malformed();
      rate = parsed;
    }
    if (!scene) return refused("this session has no host scene");
    return scene->Play(a, b, rate) ? Outcome::Ok : refused("the scene could not be played");
  }
  return malformed();
}

}  // namespace palvo
