/*
 * Each formatter grows one string: a literal head with the command word, then numbers through
 * AppendFields, then the closing pair. The order of the append calls is the field order, so moving
 * one changes the command. VideoSetup and HDSetup return an empty string for a selector they
 * cannot map; other numbers are written unchecked.
 */
#include "link/commands.h"

#include <initializer_list>

namespace palvo::commands {

namespace {

constexpr const char* kClose = "\\\\";

// Appends "\<number>" for each value.
void AppendFields(std::string& text, std::initializer_list<std::int32_t> fields) {
  for (std::int32_t f : fields) {
    text += '\\';
    text += std::to_string(f);
  }
}

std::int32_t Bit(bool flag) { return flag ? 1 : 0; }

}  // namespace

std::string OutputState(const OutputStateValues& v) {
  std::string text = "\\MX\\S";
  AppendFields(text, {v.stateSlot});
  // Slot 3, routes 1,0,2,0, keyer on, levels 255,0,128,0 and output level 200 give
  // \MX\S\3\1\0\2\0\1\255\0\128\0\200\\.
  for (std::int32_t route : v.routes) AppendFields(text, {route});
  AppendFields(text, {Bit(v.keyer)});
  for (std::int32_t level : v.levels) AppendFields(text, {level});
  AppendFields(text, {v.outputLevel});
  return text + kClose;
}

std::string Blend(std::int32_t transitionSlot, bool dissolve, std::int32_t steps,
                  std::int32_t fromState, std::int32_t toState) {
  std::string text = "\\MX\\B";
  AppendFields(text, {transitionSlot});
  text += dissolve ? "\\D" : "\\F";
  AppendFields(text, {steps, fromState, toState});
  return text + kClose;
}

std::string Play(std::int32_t output, std::int32_t transitionSlot, std::int32_t frame) {
  std::string text = "\\MX\\P";
  AppendFields(text, {output, transitionSlot});
  if (frame >= 0) AppendFields(text, {frame});
  return text + kClose;
}

std::string VideoSetup(const VideoSetupValues& v) {
  static constexpr char kGenlockLetters[] = {'A', 'D', 'F'};
  // Must come before the lookup below, which would otherwise read outside the three letters.
  if (v.genlock < 0 || v.genlock > 2) return {};
  std::string text = "\\MX\\C\\";
  text += kGenlockLetters[v.genlock];
  AppendFields(text, {v.hDelay, v.vDelay});
  for (bool shape : v.shape) AppendFields(text, {Bit(shape)});
  AppendFields(text, {Bit(v.ancillary[0]), Bit(v.ancillary[1])});
  AppendFields(text, {Bit(v.keyer[0]), Bit(v.keyer[1])});
  AppendFields(text, {v.pal ? 625 : 525});
  return text + kClose;
}

const char* HDStandardToken(std::int32_t hdStandard) {
  switch (hdStandard) {
    case 1:
      return "1080\\N\\6";
    case 2:
      return "1080\\C\\6";
    case 3:
      return "1080\\N\\4";
    case 4:
      return "720\\N\\6";
    case 5:
      return "720\\C\\6";
    default:
      return nullptr;
  }
}

std::string HDSetup(std::int32_t hdStandard, std::int32_t sharpness) {
  const char* token = HDStandardToken(hdStandard);
  if (!token) return {};
  std::string text = "\\MX\\H\\";
  // The token brings its own inner separators, so standard 4 with sharpness 10 gives
  // \MX\H\720\N\6\10\\.
  text += token;
  AppendFields(text, {sharpness});
  return text + kClose;
}

}  // namespace palvo::commands
