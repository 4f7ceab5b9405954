// What the mixer tree needs of a scene effect: a transition on a host scene's
// timeline that the effect map numbers, the frame-buffer watchers fire, and
// the root shows on the panel. The automation object the host holds
// implements it (effects/primitive.h).
//
// Ownership: scene effects are shared objects (std::shared_ptr, the host's
// references); the tree only points to them. A frame step keeps an effect
// alive through weak_from_this while it calls it and skips one that is going.
//
// Threading: every operation here is called with the tree's lock held.
#pragma once

#include <cstdint>
#include <memory>

#include "object/mixer_base.h"

class CVelMix;

namespace palvo {

class MixerLock;

class SceneEffect : public CVelMixerBase, public std::enable_shared_from_this<SceneEffect> {
 public:
  // The effect number (its transition's bank); 0 until the root numbers it.
  virtual std::int32_t GetNumber() const = 0;
  // Numbers the effect: its bank and its name "Palvo <n>".
  virtual void SetNumber(std::int32_t n) = 0;
  // The host frame buffer the effect plays in; -1 while it is not known.
  virtual std::int32_t GetFrameBuffer() const = 0;
  // The effect's own copy of a transition.
  virtual CVelMix& GetTransition() = 0;

  // The lock of the tree the effect is entered in. It is shared so that an
  // effect outliving its tree can still take it safely and find itself
  // detached.
  virtual void SetTreeLock(std::shared_ptr<MixerLock> lock) = 0;
  // Forgets the effect map and the owner: the tree is going while the host
  // still holds the effect.
  virtual void DetachFromTree() = 0;
  // Asks the effect's own thread to end and waits up to `timeoutMs`.
  virtual bool QuitThread(std::int32_t timeoutMs) = 0;

  // Shows the transition at `frame` when that is the node's first frame and
  // the transition is shown on reading; false for any other frame.
  virtual bool OnFrame(std::int32_t frame) = 0;
  // Takes a copy of `source` and stores it in the scene node.
  virtual bool CopyToScene(CVelMix* source) = 0;
  // Whether the scene node is there and visible.
  virtual bool IsNodeVisible() = 0;
  // Runs the transition on the board when `frame` is the node's first frame
  // and the effect is armed.
  virtual bool TriggerAtFrame(std::int32_t frame) = 0;
};

}  // namespace palvo
