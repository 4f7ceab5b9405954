// The scene effects of the host's scenes by effect number ("Effects"). The
// map points to the effects; it never owns or deletes them. Numbers start at
// 1; an entry may be empty (the number search leaves one behind) and every
// user skips empty entries.
//
// Besides the entries the map keeps, per frame buffer, the numbers of the
// effects that play in it, so that the frame step of a watcher visits only
// those (in number order, as a walk of the whole map would) however many
// effects the map holds. Effects report their frame-buffer changes through
// FrameBufferChanged.
//
// All operations expect the mixer lock held by the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "object/mixer_base.h"
#include "model/scene_effect.h"

class CVelMixerPrimMap : public std::map<std::int32_t, palvo::SceneEffect*>,
                         public CVelMixerBase {
 public:
  CVelMixerPrimMap() { name = "Effects"; }
  ~CVelMixerPrimMap() override;

  // `child` is the base part of an effect whose count fell to 0: its entries
  // go, its thread is ended (without limit, the mixer lock let go meanwhile)
  // and it stops being the root's current effect. The map's own count is
  // unchanged and the effect is not deleted.
  void Release(CVelMixerBase* child) override;

  // Prepares every effect of frame buffer `fb` or of none (-1), in number
  // order; an effect that prepared is shown at frame 0 when it starts there.
  // False when any of them failed to prepare.
  bool PrepareAll(std::int32_t fb);

  // The lowest number >= 1 whose entry holds no effect; an empty entry is
  // left at it.
  std::int32_t FindFreeNumber();
  // Enters `p` at its number, which must be free.
  void Enter(palvo::SceneEffect* p);

  void FrameBufferChanged(palvo::SceneEffect* p, std::int32_t oldFb, std::int32_t newFb);

  // One frame step of a watcher of `fb`: every effect of that buffer, in
  // number order, whose node is visible is asked to fire at `frame`. The
  // effects called are added to `called`, so that they stay alive until the
  // caller drops them after letting go of the mixer lock. Stops early when
  // `stopped` becomes true (checked after each effect).
  void StepFrame(std::int32_t fb, std::int32_t frame, const std::atomic<bool>& stopped,
                 std::vector<std::shared_ptr<palvo::SceneEffect>>* called);

  // Forgets every effect and clears their links to the tree, which is going.
  void DetachAll();

 private:
  void Unindex(std::int32_t number, std::int32_t fb);

  std::map<std::int32_t, std::set<std::int32_t>> byFrameBuffer;
};
