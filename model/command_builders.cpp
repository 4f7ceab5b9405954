// The link's command builders. They belong to the link's class but read the
// mixer tree: each gathers the values of one command from the objects it is
// given (or from the root), chooses the slot, has palvo::commands format the
// text, sends it with one Write of the link, records the slot later commands
// need, and reports whether the board took it.
#include <string>

#include "link/commands.h"
#include "link/usb_link.h"
#include "model/mixer.h"

namespace {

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

// State and transition slots: the output's number plus twice the keyframe
// number or the transition's bank.
std::int64_t SlotOf(std::int32_t output, std::int32_t number) {
  return std::int64_t(output) + 2 * std::int64_t(number);
}

}  // namespace

bool CVelMixerUSB::SendOutputState(CVelMixerOutput* output) {
  if (!output) return false;
  const std::int64_t slot = SlotOf(output->GetIndex(), KeyframeNumberOf(*output));
  if (!IsSlot(slot)) return false;
  // Values loaded from a scene or a settings file are kept as stored; one the
  // board has no meaning for is not sent.
  for (int k = 0; k <= 4; ++k) {
    const CVelMixerLayer* layer = output->GetLayer(k);
    if (layer->GetRoute() < 0 || layer->GetRoute() > 4 || layer->GetFade() < 0 ||
        layer->GetFade() > 255)
      return false;
  }
  palvo::commands::OutputStateValues values;
  values.stateSlot = static_cast<std::int32_t>(slot);
  // The output's own route lets through every layer (0) or one layer alone.
  const std::int32_t outputRoute = output->GetRoute(0);
  for (int k = 1; k <= 4; ++k) {
    values.routes[k - 1] = (outputRoute == 0 || outputRoute == k) ? output->GetRoute(k) : 0;
    values.levels[k - 1] = output->GetLayer(k)->GetFade();
  }
  values.keyer = output->IsKeyerOn();
  values.outputLevel = output->GetLayer(0)->GetFade();
  if (!WriteText(*this, palvo::commands::OutputState(values))) return false;
  output->lastStateSlot = values.stateSlot;
  return true;
}

bool CVelMixerUSB::SendBlend(CVelMix* transition, CVelMixerOutput* from, CVelMixerOutput* to) {
  if (!transition || !from || !to) return false;
  const std::int32_t steps = from == to ? 1 : transition->GetDuration() + 1;
  const std::int64_t slot = SlotOf(from->GetIndex(), transition->GetBank());
  if (!IsSlot(slot)) return false;
  const std::string text =
      palvo::commands::Blend(static_cast<std::int32_t>(slot),
                             transition->GetEffect() == kEffectDissolve, steps,
                             from->lastStateSlot, to->lastStateSlot);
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
    if (transition->GetFlag(i) && !IsSlot(SlotOf(i, transition->GetBank()))) return false;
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
  palvo::commands::VideoSetupValues values;
  values.genlock = sync->GetGenlock();
  // A genlock without a letter sends nothing, before any keyframe is read.
  if (values.genlock < 0 || values.genlock > 2) return false;
  values.hDelay = sync->GetHDelay();
  values.vDelay = sync->GetVDelay();
  for (int n = 1; n <= 4; ++n) values.shape[n - 1] = mixer->GetInput(n)->GetShape();
  values.ancillary = {sync->GetAncillaryData(1), sync->GetAncillaryData(2)};
  values.pal = sync->GetVideoStandard() == kStandardPal;
  // The handle's batch stays open while the command goes out, so reading the
  // keyframe cannot start a send of its own in between.
  CVelMixerKeyframePtr current(mixer->GetCurrentKeyframe());
  for (int i = kOutput1; i <= kOutput2; ++i) {
    const CVelMixerOutput* out = current ? current->GetOutput(i) : nullptr;
    values.keyer[i - kOutput1] = out && out->IsKeyerOn();
  }
  const std::string text = palvo::commands::VideoSetup(values);
  if (text.empty()) return false;
  return WriteText(*this, text);
}

bool CVelMixerUSB::SendHDSetup(bool reset) {
  CVelMixer* mixer = GetMixer();
  if (!mixer) return false;
  if (reset) return SendText(palvo::commands::kHDReset);
  const CVelMixerSyncGen* sync = mixer->GetSyncGen();
  const std::string text = palvo::commands::HDSetup(sync->GetHDStandard(), sync->GetHDSharpness());
  if (text.empty()) return false;
  return WriteText(*this, text);
}

bool CVelMixerUSB::SendShutdown() { return SendText(palvo::commands::kShutdown); }

bool CVelMixerUSB::SendPing() { return SendText(palvo::commands::kPing); }
