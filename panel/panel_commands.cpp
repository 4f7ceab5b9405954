/*
 * Carries out panel changes on the mixer model and refuses those the current state does not allow,
 * returning false and, in most cases, a reason for the caller to show. A command takes the mixer
 * lock, tests its preconditions, and only then changes the transition or the keyframe at the
 * current frame. The lock is held across the tests and the change, so the state tested is the
 * state changed. Choosing an effect or a duration also opens an update batch, and a newly chosen
 * effect rewrites levels in the Begin and End keyframes.
 */
#include "panel/panel_commands.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "model/mixer.h"

namespace palvo {

namespace {

// A caller that wants no reason passes null. On success the string is left as it was, so the
// result, not the text, tells whether a command was refused.
void Say(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

bool ValidOutput(int n, std::string* why) {
  if (n == 1 || n == 2) return true;
  Say(why, "output must be 1 or 2");
  return false;
}

}  // namespace

// Halves round away from zero: 49.5 gives 50 and 49.4 gives 49. The panel's display and the
// partner test in SetLevel share this rounding, so they agree on what a level shows.
long ShownPercent(float level) { return std::lround(level); }

// The destructor closes the batch on early returns too. Commands declare it after the lock guard,
// so it closes while the mixer lock is still held.
UpdateBatch::UpdateBatch(CVelMixer& m) : mixer(m) { mixer.LockUpdates(true); }
UpdateBatch::~UpdateBatch() { mixer.UnlockUpdates(); }

// The panel disables the controls of an output whose enable flag is clear,
// the effect group while the transition's "Enabled" flag is clear, and the
// keyframe's inputs, keyer and levels where the keyframe cannot be edited.
// Each command here is refused where its control would be disabled.
bool PanelCommands::OutputEditable(int n, std::string* why) {
  if (!ValidOutput(n, why)) return false;
  // The output number itself selects the flag, so the range test has to come first.
  if (!mixer.transition.GetFlag(n)) {
    Say(why, "output " + std::to_string(n) + " is disabled");
    return false;
  }
  return true;
}

bool PanelCommands::KeyframeEditable(std::string* why) {
  if (mixer.transition.CanEditKeyframe()) return true;
  Say(why, "the keyframe at frame " + std::to_string(mixer.transition.GetPosition()) +
               " cannot be edited");
  return false;
}

bool PanelCommands::EffectEditable(bool needsDuration, std::string* why) {
  if (!mixer.transition.GetFlag(kEffectEnabledFlag)) {
    Say(why, "the effect is disabled");
    return false;
  }
  // Only duration and frame changes need a timed effect. Choosing an effect must not, or a timed
  // one could not replace an untimed one.
  if (needsDuration && !mixer.transition.IsTimedEffect()) {
    Say(why, "the effect has no duration");
    return false;
  }
  return true;
}

bool PanelCommands::SetLayerInput(int n, int i, int input, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!OutputEditable(n, why)) return false;
  if (i < 1 || i > 4) {
    Say(why, "layer must be 1 to 4");
    return false;
  }
  if (!KeyframeEditable(why)) return false;
  CVelMixerKeyframePtr current(mixer.GetCurrentKeyframe());
  if (!current || !current->GetOutput(n)->SetRoute(i, input, false)) {
    Say(why, "input must be 0 (off) or 1 to 4");
    return false;
  }
  return true;
}

bool PanelCommands::SetLevel(int n, int i, int percent, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!OutputEditable(n, why)) return false;
  if (i < 0 || i > 4) {
    Say(why, "layer must be 0 (output level) or 1 to 4");
    return false;
  }
  if (!KeyframeEditable(why)) return false;
  CVelMixerKeyframePtr current(mixer.GetCurrentKeyframe());
  if (!current) return false;
  CVelMixerOutput* output = current->GetOutput(n);
  // Level 0 is the output stage and is exempt: route 0 there means the mix, not a missing input.
  if (i >= 1 && output->GetRoute(i) == 0) {
    Say(why, "layer " + std::to_string(i) + " of output " + std::to_string(n) + " has no input");
    return false;
  }
  output->SetLevel(i, static_cast<float>(percent));
  // Under Dissolve the layers of each pair 1-2 and 3-4 add up to 100 %. The
  // partner is set only when it does not already show 100 - percent, so that
  // typing the value a level already shows changes nothing (the partner's
  // stored level may differ from 100 - percent by less than half a percent).
  if (i >= 1 && mixer.transition.GetEffect() == kEffectDissolve) {
    const int partner = (i % 2 == 1) ? i + 1 : i - 1;
    // Setting layer 1 to 30 leaves layer 2 alone at 69.6, which shows as 70, but moves it from 65
    // to 70.
    if (ShownPercent(output->GetLevel(partner)) != 100 - percent)
      output->SetLevel(partner, static_cast<float>(100 - percent));
  }
  return true;
}

// Does not ask whether the keyframe can be edited, matching the panel, which keeps the route list
// enabled whenever the output is.
bool PanelCommands::SetOutputRoute(int n, int route, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!OutputEditable(n, why)) return false;
  CVelMixerKeyframePtr current(mixer.GetCurrentKeyframe());
  if (!current || !current->GetOutput(n)->SetRoute(0, route, false)) {
    Say(why, "route must be 0 (mix) or 1 to 4 (that layer alone)");
    return false;
  }
  return true;
}

bool PanelCommands::SetKeyer(int n, bool on, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!OutputEditable(n, why) || !KeyframeEditable(why)) return false;
  CVelMixerKeyframePtr current(mixer.GetCurrentKeyframe());
  if (!current) return false;
  current->GetOutput(n)->SetKeyer(on, false);
  return true;
}

bool PanelCommands::SetOutputEnabled(int n, bool on, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  // Only the number is tested; OutputEditable would refuse to switch a disabled output back on.
  if (!ValidOutput(n, why)) return false;
  CVelMixerKeyframePtr current(mixer.GetCurrentKeyframe());
  return current && current->GetOutput(n)->SetEnabled(on);
}

bool PanelCommands::SetEffectEnabled(bool on) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  return mixer.transition.SetFlag(kEffectEnabledFlag, on);
}

bool PanelCommands::SetOutputMixOnRead(bool on) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  mixer.transition.SetOutputMixOnRead(on);
  return true;
}

bool PanelCommands::ChooseEffect(int effect, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!EffectEditable(false, why)) return false;
  // The panel's list offers Cut, Fade and Dissolve; the swap effects cannot
  // be prepared, and outputs are exchanged with Swap instead.
  if (effect < kEffectCut || effect > kEffectDissolve) {
    Say(why, "effect must be Cut, Fade or Dissolve");
    return false;
  }
  UpdateBatch batch(mixer);
  const int old = mixer.transition.GetEffect();
  if (!mixer.transition.SetEffect(effect)) return false;
  // Choosing the effect already in use keeps the End levels as they are.
  if (effect != old) PresetEndLevels();
  return true;
}

void PanelCommands::PresetEndLevels() {
  // ChooseEffect already holds this lock, so it must allow the same thread to take it again.
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  CVelMix& transition = mixer.transition;
  if (!transition.IsTimedEffect()) return;
  CVelMixerKeyframePtr begin(transition.FindKeyframe(CVelMixerKeyframe::kBegin));
  CVelMixerKeyframePtr end(transition.FindKeyframe(CVelMixerKeyframe::kEnd));
  if (!begin || !end) return;
  for (int n = 1; n <= 2; ++n) {
    CVelMixerOutput* b = begin->GetOutput(n);
    CVelMixerOutput* e = end->GetOutput(n);
    for (int j = 1; j <= 4; ++j) {
      if (transition.GetEffect() == kEffectFade) {
        float v = b->GetLevel(j);
        // With an input, a Begin level of 30 ends at 100, while 50 or 80 ends at 0. Without one,
        // End copies Begin.
        if (b->GetRoute(j) != 0) v = v < 50.0f ? 100.0f : 0.0f;
        e->SetLevel(j, v);
      } else if (transition.GetEffect() == kEffectDissolve && (j == 2 || j == 4)) {
        const int a = j - 1;
        float va = b->GetLevel(a);
        float vj = 100.0f - va;
        b->SetLevel(a, va);
        b->SetLevel(j, vj);
        // Swapped only after Begin is written. Begin 30 on layer 1 makes layer 2 start at 70; End
        // becomes 70 and 30 if either layer has an input, otherwise it stays 30 and 70.
        if (b->GetRoute(j) != 0 || b->GetRoute(a) != 0) std::swap(va, vj);
        e->SetLevel(a, va);
        e->SetLevel(j, vj);
      }
    }
  }
}

bool PanelCommands::SetDuration(int frames, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!EffectEditable(true, why)) return false;
  UpdateBatch batch(mixer);
  if (!mixer.transition.SetDuration(frames)) {
    Say(why, "duration must be 1 to 300 frames");
    return false;
  }
  return true;
}

bool PanelCommands::SetFrame(int frame, std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!EffectEditable(true, why)) return false;
  // No batch is opened here, unlike in SetDuration, because an open one would keep the new frame
  // from the board.
  if (!mixer.transition.SetPosition(frame)) {
    Say(why, "frame must be 0 to " + std::to_string(mixer.transition.GetDuration()));
    return false;
  }
  return true;
}

bool PanelCommands::Play(std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  if (!EffectEditable(false, why)) return false;
  if (mixer.Play()) return true;
  Say(why, "the transition could not be run on the board");
  return false;
}

bool PanelCommands::Swap(std::string* why) {
  std::lock_guard<MixerLock> guard(mixer.GetLock());
  // Only the effect must be enabled; the enable flags of the two outputs are not tested here.
  if (!EffectEditable(false, why)) return false;
  if (mixer.Swap()) return true;
  Say(why, "the outputs could not be swapped on the board");
  return false;
}

}  // namespace palvo
