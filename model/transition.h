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

  bool Persist(int mode, palvo::PropertyContext* context) override;
  bool HasQualifiedName() const override;
  void SetModified(bool flag) override;

  bool GetFlag(int i) const;
  bool SetFlag(int i, bool value);
  std::int32_t GetValue(int i) const;
  bool SetValue(int i, std::int32_t v);
  std::int32_t GetEffect() const { return values[kEffectValue]; }
  std::int32_t GetBank() const { return bank; }
  void SetBank(std::int32_t n) { bank = n; }
  std::int32_t GetPosition() const { return position; }
  std::int32_t GetDuration() const { return duration; }
  bool GetOutputMixOnRead() const { return outputMixOnRead; }
  void SetOutputMixOnRead(bool on) { outputMixOnRead = on; }

  bool SetEffect(std::int32_t e);
  bool SetDuration(std::int32_t d);
  bool SetPosition(std::int32_t p);
  bool IsTimedEffect() const;
  bool CanEditKeyframe();
  CVelMixerKeyframe* FindKeyframe(std::int32_t number);
  void CopyFrom(const CVelMix& source);

  bool EnsureUploaded(bool force);
  bool ApplyPosition();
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
  // Plays the current frame on each enabled output after an upload check;
  // used when the root is unlocked and the bank is 0.
  bool ShowFrameIfUnlocked();

  bool flags[4] = {false, true, true, true};
  std::int32_t values[4] = {0, -1, -1, kEffectCut};
  std::int32_t bank = 0;
  std::int32_t position = 0;
  std::int32_t duration = 0;
  bool outputMixOnRead = true;
  bool shutdownSent = false;
};
