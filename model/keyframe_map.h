// The timeline of a transition: keyframes by frame position, from Begin at
// frame 0 to End at the last frame, with temporary interpolated Tweens for the
// frames in between, and the handle through which keyframes are used.
#pragma once

#include <cstdint>
#include <map>

#include "model/signal_path.h"

// The state of both outputs at one frame of a transition: Begin (number 0),
// End (1), or a Tween (-1) interpolated for a frame between them.
class CVelMixerKeyframe : public CVelMixerBase {
 public:
  static constexpr std::int32_t kTween = -1;
  static constexpr std::int32_t kBegin = 0;
  static constexpr std::int32_t kEnd = 1;

  CVelMixerKeyframe(std::int32_t number, const CVelMixerKeyframe* source);

  bool Persist(int mode, palvo::PropertyContext* context) override;
  void SetModified(bool flag) override;

  CVelMixerOutput* GetOutput(std::int32_t i);
  const CVelMixerOutput* GetOutput(std::int32_t i) const;
  // True for a real keyframe, or a Tween more than one handle holds: such a
  // keyframe outlives the handle that ends.
  bool IsShared() const;
  // Sets a Tween's levels between those of `before` and `after` by its
  // position; without both it stays a copy of `before`.
  bool Interpolate(const CVelMixerKeyframe* before, const CVelMixerKeyframe* after);
  // Exchanges everything the two outputs hold but their names.
  bool SwapOutputs();
  // Whether both outputs hold values their setters would take.
  bool ValuesInRange() const;

  std::int32_t GetNumber() const { return number; }
  std::int32_t GetPosition() const { return position; }
  void SetPosition(std::int32_t p) { position = p; }

 private:
  std::int32_t number;
  std::int32_t position = 0;
  CVelMixerOutput outputs[2];
};

// Holds a keyframe for as long as it lives: one reference, and one open update
// batch on the mixer root, so that every change made through the handle goes
// out as one burst when the handle ends. A Tween that no other handle holds is
// deleted when its last handle ends.
class CVelMixerKeyframePtr {
 public:
  explicit CVelMixerKeyframePtr(CVelMixerKeyframe* keyframe = nullptr);
  virtual ~CVelMixerKeyframePtr();
  CVelMixerKeyframePtr(const CVelMixerKeyframePtr&) = delete;
  CVelMixerKeyframePtr& operator=(const CVelMixerKeyframePtr&) = delete;

  CVelMixerKeyframe* get() const { return keyframe; }
  CVelMixerKeyframe* operator->() const { return keyframe; }
  explicit operator bool() const { return keyframe != nullptr; }

 private:
  bool owns;
  CVelMixerKeyframe* keyframe;
  CVelMixer* lockedMixer = nullptr;
};

// The keyframes of a transition by frame position; it owns them.
class CVelMixerKeyframeMap : public std::map<std::int32_t, CVelMixerKeyframe*>,
                             public CVelMixerBase {
 public:
  CVelMixerKeyframeMap();
  ~CVelMixerKeyframeMap() override;

  bool Persist(int mode, palvo::PropertyContext* context) override;
  void Release(CVelMixerBase* child) override;
  void SetModified(bool flag) override;

  // The first keyframe with `number` in position order; end() when none.
  iterator FindKeyframe(std::int32_t number);
  // The keyframe standing at `position`, or a new Tween there; hold the
  // result in a CVelMixerKeyframePtr, which deletes a Tween it alone holds.
  CVelMixerKeyframe* GetKeyframeAt(std::int32_t position);
  // Moves End to `position` (1 or more), creating it when missing.
  bool SetEndPosition(std::int32_t position);
  // Replaces every keyframe by a copy of the source's.
  void CopyKeyframes(const CVelMixerKeyframeMap& source);
  void DeleteAll();
  // Whether every keyframe but the Tweens holds values in range.
  bool ValuesInRange() const;
};
