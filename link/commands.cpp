// Builders of the board's commands. Each formats one command from the mixer
// objects it is given, sends it with one Write, records the slot later
// commands need, and reports whether the board took it.
#include <string>

#include "link/usb_link.h"
#include "model/mixer.h"

namespace {

// Appends "\<number>" for each value.
void AppendFields(std::string& text, std::initializer_list<std::int32_t> fields) {
  for (std::int32_t f : fields) {
    text += '\\';
    text += std::to_string(f);
  }
}

constexpr const char* kClose = "\\\\";

bool WriteText(CVelMixerUSB& link, const std::string& text) {
  return link.Write(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The keyframe number that decides an output's state slot: a Tween and an
// output outside a keyframe count as Begin.
std::int32_t KeyframeNumberOf(const CVelMixerOutput& output) {
  auto* keyframe = dynamic_cast<const CVelMixerKeyframe*>(output.GetParent());
  if (!keyframe) return 0;
  return keyframe->GetNumber() == CVelMixerKeyframe::kTween ? 0 : keyframe->GetNumber();
}

bool IsSlot(std::int64_t slot) { return slot >= 0 && slot <= 20; }

}  // namespace

namespace palvo::commands {

std::string Play(std::int32_t output, std::int32_t transitionSlot, std::int32_t frame) {
  std::string text = "\\MX\\P";
  AppendFields(text, {output, transitionSlot});
  if (frame >= 0) AppendFields(text, {frame});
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

}  // namespace palvo::commands

bool CVelMixerUSB::SendOutputState(CVelMixerOutput* output) {
  if (!output) return false;
  const std::int64_t slot =
      std::int64_t(output->GetIndex()) + 2 * std::int64_t(KeyframeNumberOf(*output));
  if (!IsSlot(slot)) return false;
  // Values loaded from a scene or a settings file are kept as stored; one the
  // board has no meaning for is not sent.
  for (int k = 0; k <= 4; ++k) {
    const CVelMixerLayer* layer = output->GetLayer(k);
    if (layer->GetRoute() < 0 || layer->GetRoute() > 4 || layer->GetFade() < 0 ||
        layer->GetFade() > 255)
      return false;
  }
  const std::int32_t outputRoute = output->GetRoute(0);
  std::string text = "\\MX\\S";
  AppendFields(text, {static_cast<std::int32_t>(slot)});
  for (int k = 1; k <= 4; ++k)
    AppendFields(text, {(outputRoute == 0 || outputRoute == k) ? output->GetRoute(k) : 0});
  AppendFields(text, {output->IsKeyerOn() ? 1 : 0});
  for (int k = 1; k <= 4; ++k) AppendFields(text, {output->GetLayer(k)->GetFade()});
  AppendFields(text, {output->GetLayer(0)->GetFade()});
  text += kClose;
  if (!WriteText(*this, text)) return false;
  output->lastStateSlot = static_cast<std::int32_t>(slot);
  return true;
}

bool CVelMixerUSB::SendBlend(CVelMix* transition, CVelMixerOutput* from, CVelMixerOutput* to) {
  if (!transition || !from || !to) return false;
  const std::int32_t steps = from == to ? 1 : transition->GetDuration() + 1;
  const std::int64_t slot =
      std::int64_t(from->GetIndex()) + 2 * std::int64_t(transition->GetBank());
  if (!IsSlot(slot)) return false;
  std::string text = "\\MX\\B";
  AppendFields(text, {static_cast<std::int32_t>(slot)});
  text += transition->GetEffect() == kEffectDissolve ? "\\D" : "\\F";
  AppendFields(text, {steps, from->lastStateSlot, to->lastStateSlot});
  text += kClose;
  if (!WriteText(*this, text)) return false;
  if (from->GetIndex() >= 1 && from->GetIndex() <= 3)
    transition->SetValue(from->GetIndex(), static_cast<std::int32_t>(slot));
  return true;
}

bool CVelMixerUSB::SendTransition(CVelMix* transition) {
  if (!transition) return false;
  const std::int32_t effect = transition->GetEffect();
  if (effect == kEffectSwap || effect == kEffectSwapFade || effect == kEffectSwapDissolve)
    return false;
  // A bank without transition slots on the board (scene effect 10 and up)
  // sends nothing: its output states would only overwrite the state slots the
  // other transitions share, ahead of a blend the board cannot take.
  for (int i = kOutput1; i <= kOutput2; ++i)
    if (transition->GetFlag(i) && !IsSlot(std::int64_t(i) + 2 * std::int64_t(transition->GetBank())))
      return false;
  for (int i = kOutput1; i <= kOutput2; ++i) {
    if (!transition->GetFlag(i)) continue;
    CVelMixerKeyframePtr begin(transition->FindKeyframe(CVelMixerKeyframe::kBegin));
    if (!begin) return false;
    CVelMixerOutput* from = begin->GetOutput(i);
    if (!SendOutputState(from)) return false;
    CVelMixerOutput* to = from;
    if (effect == kEffectFade || effect == kEffectDissolve) {
      CVelMixerKeyframePtr end(transition->FindKeyframe(CVelMixerKeyframe::kEnd));
      if (!end) return false;
      to = end->GetOutput(i);
      if (!SendOutputState(to)) return false;
      if (!SendBlend(transition, from, to)) return false;
      continue;
    }
    if (!SendBlend(transition, from, to)) return false;
  }
  return true;
}

bool CVelMixerUSB::SendPlay(std::int32_t output, std::int32_t transitionSlot,
                            std::int32_t frame) {
  return WriteText(*this, palvo::commands::Play(output, transitionSlot, frame));
}

bool CVelMixerUSB::SendPosition(CVelMix* transition) {
  if (!transition) return false;
  bool ok = true;
  for (int i = kOutput1; i <= kOutput2; ++i)
    if (transition->GetFlag(i))
      ok = SendPlay(i, transition->GetValue(i), transition->GetPosition()) && ok;
  return ok;
}

bool CVelMixerUSB::SendVideoSetup() {
  CVelMixer* mixer = GetMixer();
  if (!mixer) return false;
  const CVelMixerSyncGen* sync = mixer->GetSyncGen();
  static constexpr char kGenlockLetters[] = {'A', 'D', 'F'};
  const std::int32_t genlock = sync->GetGenlock();
  if (genlock < 0 || genlock > 2) return false;
  std::string text = "\\MX\\C\\";
  text += kGenlockLetters[genlock];
  AppendFields(text, {sync->GetHDelay(), sync->GetVDelay()});
  for (int n = 1; n <= 4; ++n) AppendFields(text, {mixer->GetInput(n)->GetShape() ? 1 : 0});
  AppendFields(text, {sync->GetAncillaryData(1) ? 1 : 0, sync->GetAncillaryData(2) ? 1 : 0});
  {
    CVelMixerKeyframePtr current(mixer->GetCurrentKeyframe());
    const CVelMixerOutput* out1 = current ? current->GetOutput(1) : nullptr;
    const CVelMixerOutput* out2 = current ? current->GetOutput(2) : nullptr;
    AppendFields(text, {out1 && out1->IsKeyerOn() ? 1 : 0, out2 && out2->IsKeyerOn() ? 1 : 0});
    AppendFields(text, {sync->GetVideoStandard() == kStandardPal ? 625 : 525});
    text += kClose;
    // The handle's batch stays open while the command goes out, so reading
    // the keyframe cannot start a send of its own in between.
    return WriteText(*this, text);
  }
}

bool CVelMixerUSB::SendHDSetup(bool reset) {
  CVelMixer* mixer = GetMixer();
  if (!mixer) return false;
  if (reset) return SendText(palvo::commands::kHDReset);
  const CVelMixerSyncGen* sync = mixer->GetSyncGen();
  const char* token = palvo::commands::HDStandardToken(sync->GetHDStandard());
  if (!token) return false;
  std::string text = "\\MX\\H\\";
  text += token;
  AppendFields(text, {sync->GetHDSharpness()});
  return WriteText(*this, text + kClose);
}

bool CVelMixerUSB::SendShutdown() { return SendText(palvo::commands::kShutdown); }

bool CVelMixerUSB::SendPing() { return SendText(palvo::commands::kPing); }
