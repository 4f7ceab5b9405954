// One transition of the mixer: the outputs it acts on, its effect, its length
// in frames, the frame it stands at, and its timeline of keyframes. It
// prepares the board for itself, runs, and shows single frames.
#pragma once

#include <cstdint>

#include "model/keyframe_map.h"

enum VelMixEffect : std::int32_t {
  kEffectCut = 0,
  kEffectFade = 1,
  kEffectDissolve = 2,
  kEffectSwap = 3,
  kEffectSwapFade = 4,
  kEffectSwapDissolve = 5,
};

// Flag and value indexes (1..3).
inline constexpr int kOutput1 = 1;
inline constexpr int kOutput2 = 2;
inline constexpr int kEffectEnabledFlag = 3;  // flags[3]
inline constexpr int kEffectValue = 3;        // values[3]

class CVelMix : public CVelMixerBase {
 public:
  explicit CVelMix(std::int32_t effect = kEffectCut);
  ~CVelMix() override;

  // Mode 3 takes a record only whole: when it is cut short or holds a value
  // outside the setters' ranges (effect, duration, routes, levels), the
  // transition keeps every value it had and the result is false.
  bool Persist(int mode, palvo::PropertyContext* context) override;
  bool HasQualifiedName() const override;
  void SetModified(bool flag) override;

  // Flags 1 and 2 enable the transition on an output, 3 is the panel's
  // "effect enabled"; values 1 and 2 are the outputs' last transition slots
  // (0 not prepared), 3 the effect. Indexes outside 1..3 give false or -1;
  // none of these marks anything. A flag of the panel's transition that
  // changes is noted at the root (CVelMixer::NoteChange).
  bool GetFlag(int i) const;
  bool SetFlag(int i, bool value);
  std::int32_t GetValue(int i) const;
  bool SetValue(int i, std::int32_t v);
  std::int32_t GetEffect() const { return values[kEffectValue]; }
  // 0 for the panel's transition, n for scene effect n: it chooses the
  // transition slots, and only bank 0 shows frames as its position changes.
  std::int32_t GetBank() const { return bank; }
  void SetBank(std::int32_t n) { bank = n; }
  std::int32_t GetPosition() const { return position; }
  std::int32_t GetDuration() const { return duration; }
  // Whether a scene effect shows this transition when its scene is read.
  bool GetOutputMixOnRead() const { return outputMixOnRead; }
  void SetOutputMixOnRead(bool on);

  bool SetEffect(std::int32_t e);
  bool SetDuration(std::int32_t d);
  bool SetPosition(std::int32_t p);
  // Fade, Dissolve and their swap forms: the position can stand between 0
  // and the duration (other effects keep it at 0).
  bool IsTimedEffect() const;
  // Whether a keyframe stands exactly at the position and may be edited
  // there: Begin, or End unless the effect is a swap; never a Tween.
  bool CanEditKeyframe();
  CVelMixerKeyframe* FindKeyframe(std::int32_t number);
  void CopyFrom(const CVelMix& source);

  // Prepares the board for the transition when it changed or an enabled
  // output has no slot; `force` prepares it even when the board already
  // holds it. Clears the modified mark after the attempt.
  bool EnsureUploaded(bool force);
  // Shows the current frame on each enabled output.
  bool ApplyPosition();
  // Runs the transition on the board, then stands at its end.
  bool Run();

  // Sends the shutdown command now, while the whole tree is still alive, and
  // makes the destructor skip it. The root calls this before its members go.
  void SendShutdownNow();

  CVelMixerKeyframeMap keyframes;

 private:
  static bool IsTimed(std::int32_t effect);
  // Steps 2 to 5 of an effect change; `direct` selects how a Cut or Swap
  // returns to frame 0 (SetEffect shows the frame itself).
  void ApplyEffect(std::int32_t e, bool direct);
  // Takes a stored duration the way a copy or a load does.
  void TakeDuration(std::int32_t d);
  // Reads an archive record into this transition as it goes; false, with
  // the transition partly read, when the record is short or out of range.
  bool ReadRecord(palvo::Archive& archive);
  // Takes what a record read into `read` holds, the way reading it here
  // would have.
  void TakeRecord(const CVelMix& read);
  // Plays the current frame on each enabled output after an upload check;
  // used when the root is unlocked and the bank is 0.
  bool ShowFrameIfUnlocked();
  // Notes a change of what the panel shows at the root, when this is the
  // root's own transition.
  void NotePanelChange();

  bool flags[4] = {false, true, true, true};
  std::int32_t values[4] = {0, -1, -1, kEffectCut};
  std::int32_t bank = 0;
  std::int32_t position = 0;
  std::int32_t duration = 0;
  bool outputMixOnRead = true;
  bool shutdownSent = false;
};
