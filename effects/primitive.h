// A scene effect: a mixer transition on a host scene's timeline. The host
// creates it through the main control, calls its automation members by name
// while it previews and plays the scene, and destroys it when it releases its
// last reference. While the host previews, the effect shows its transition at
// the host's current frame; during playout its frame buffer's watcher fires
// the transition on the board at the scene node's first frame.
//
// It is the tree's scene effect (model/scene_effect.h) carried by an
// automation object. Create effects with CreateScenePrimitive, or at least
// through a shared_ptr: the frame step keeps an effect alive while it calls
// it and skips one that is going.
//
// Threading: the automation members (Invoke) take the mixer lock for the
// whole call; the watcher threads call IsNodeVisible and TriggerAtFrame with
// the lock held. The warning box is shown with the lock let go.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/bravik.h"
#include "model/mixer_lock.h"
#include "model/scene_effect.h"
#include "model/transition.h"
#include "platform/late_bound.h"
#include "platform/message_thread.h"

class CVelMixer;

class CVelMixerPrimitive : public palvo::LateBound, public palvo::SceneEffect {
 public:
  // Automation member ids, in the order the host knows them.
  enum DispatchId : palvo::MemberId {
    kRender = 1,
    kEnable = 2,
    kSetGLRenderState = 3,
    kTransform = 4,
    kActivate = 5,
    kTrigger = 6,
  };
  static constexpr std::size_t kRenderStateSize = 25;
  using RenderState = std::array<double, kRenderStateSize>;

  // Trigger's status codes.
  static constexpr std::int32_t kStatusOk = 0;
  static constexpr std::int32_t kStatusFail = static_cast<std::int32_t>(0x80004005u);

  CVelMixerPrimitive();
  ~CVelMixerPrimitive() override;

  // The automation interface. Members are found by name, ignoring ASCII
  // case. A call with the wrong number of arguments, or an argument that is
  // not a number where one is expected, ends with an automation error, as
  // does any call during which the host raised one.
  palvo::MemberId GetMemberId(std::string_view memberName) override;
  palvo::CallStatus Invoke(palvo::MemberId id, palvo::CallKind kind,
                           std::span<const palvo::Variant> args,
                           palvo::Variant* result) override;

  // Starts the effect's own thread (suspended or not) and resumes it.
  bool StartThread(bool suspended);
  bool ResumeThread();
  // Asks the effect's thread to end and waits up to `timeoutMs` (or without
  // limit, MessageThread::kNoTimeLimit). False at once on that thread itself.
  bool QuitThread(std::int32_t timeoutMs) override;

  // Takes one reference to each host object (null detaches).
  bool AttachApplication(palvo::ObjectRef app);
  bool AttachPrimitiveAccess(palvo::ObjectRef access);

  void SetNumber(std::int32_t n) override;
  std::int32_t GetNumber() const override { return transition.GetBank(); }
  std::int32_t GetFrameBuffer() const override { return frameBuffer; }
  CVelMix& GetTransition() override { return transition; }
  std::int32_t GetInTime() const { return inTime; }
  bool IsArmed() const { return armed; }

  // Set by the root when it numbers the effect.
  void SetTreeLock(std::shared_ptr<palvo::MixerLock> lock) override { treeLock = std::move(lock); }
  void DetachFromTree() override;

  bool Prepare() override;
  void SetModified(bool flag) override;

  bool OnFrame(std::int32_t frame) override;
  bool CopyToScene(CVelMix* source) override;
  bool TriggerAtFrame(std::int32_t frame) override;
  bool IsNodeVisible() override;
  // `state` null: no render state was passed.
  bool RenderAt(const RenderState* state, std::int32_t frame, bool force);

  // The automation members as C++ calls. Each returns false when the host
  // raised an automation error during the call (the operation then ended).
  bool Render(const palvo::Variant& state, std::int32_t frame, std::int32_t force);
  bool Enable(const palvo::Variant& state);
  bool SetGLRenderState(std::int32_t state, const palvo::Variant& renderState);
  bool Transform(const palvo::Variant& state, std::int32_t a, std::int32_t b);
  bool Activate();
  bool Trigger(std::int32_t unused, std::int32_t* status);

  palvo::HostPrimAccess primitiveAccess;
  palvo::BravikApplication application;
  CVelMix transition;

 private:
  // Copies the first 25 values of an array of doubles; false (nothing
  // copied) for anything else, shorter arrays included.
  bool TakeRenderState(const palvo::Variant& state);
  // The scene node, read afresh each time; false only for a host error.
  bool GetNode(palvo::HostSceneNode* node);
  bool FireTransition();
  // Stores a new frame buffer and keeps the effect map's index in step.
  void SetFrameBufferField(std::int32_t fb);
  // Records a host error for the automation call in progress; returns false.
  bool HostFailed();
  // Takes the tree's lock, when the effect was ever entered in a tree.
  std::unique_lock<palvo::MixerLock> LockTree();

  std::int32_t frameBuffer = -1;
  std::int32_t inTime = -1;
  bool armed = false;
  RenderState renderState{};
  bool hostError = false;
  std::shared_ptr<palvo::MixerLock> treeLock;
  palvo::MessageThread thread;
};

namespace palvo {

// The portable part of the main control's primitive factory: creates a scene
// effect with its thread suspended, attaches the host's application and
// primitive access objects, resumes the thread and enters the effect in the
// root's effect map. Null when the thread cannot be started or an argument is
// not an object. The caller receives the one reference the effect starts with.
std::shared_ptr<CVelMixerPrimitive> CreateScenePrimitive(CVelMixer* root, ObjectRef application,
                                                         ObjectRef primAccess);

}  // namespace palvo
