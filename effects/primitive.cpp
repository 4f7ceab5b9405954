/*
 * Ties a mixer transition to a host scene node. Host calls enter by member id through Invoke,
 * which checks the arguments, takes the tree lock and calls the matching member. Enable arms the
 * effect during playback, RenderAt disarms it when nothing plays, and firing at a frame or by
 * Trigger needs it armed. RenderAt chooses between preview and playout, while FireTransition is
 * where the transition is run. Host failures are recorded in hostError, which Enable, Render,
 * Activate and Trigger clear before they work. The frame buffer and in time are cached from the
 * host and start at -1, meaning not yet known.
 */
#include "effects/primitive.h"

#include <mutex>
#include <string>

#include "model/fb_watcher.h"
#include "model/mixer.h"
#include "model/mixer_lock.h"
#include "platform/ascii.h"
#include "platform/pointer_buttons.h"
#include "platform/warning_box.h"

namespace {

// The order must match DispatchId, because GetMemberId adds 1 to the index: "Transform" at index 3
// becomes kTransform, 4.
constexpr std::string_view kMemberNames[] = {"Render",    "Enable",   "SetGLRenderState",
                                             "Transform", "Activate", "Trigger"};

}  // namespace

CVelMixerPrimitive::CVelMixerPrimitive() : transition(kEffectCut) {
  transition.SetOutputMixOnRead(false);
  transition.SetParent(this);
}

CVelMixerPrimitive::~CVelMixerPrimitive() {
  primitiveAccess.Detach();
  application.Detach();
  {
    // The base part's count falls to 0 and the effect map forgets the
    // effect (ending its thread meanwhile).
    std::unique_lock<palvo::MixerLock> guard = LockTree();
    CVelMixerBase::Release(nullptr);
    parent = nullptr;
    owner = nullptr;
  }
  // This wait has no time limit, so the guard's scope ends before it; a lock held here would block
  // other users of the tree meanwhile.
  thread.Quit(palvo::MessageThread::kNoTimeLimit);
}

palvo::MemberId CVelMixerPrimitive::GetMemberId(std::string_view memberName) {
  for (std::size_t i = 0; i < std::size(kMemberNames); ++i)
    if (palvo::EqualsIgnoringAsciiCase(memberName, kMemberNames[i])) return static_cast<palvo::MemberId>(i + 1);
  return palvo::kNoMember;
}

palvo::CallStatus CVelMixerPrimitive::Invoke(palvo::MemberId id, palvo::CallKind kind,
                                             std::span<const palvo::Variant> args,
                                             palvo::Variant* result) {
  using palvo::CallStatus;
  if (id < kRender || id > kTrigger) return CallStatus::NoMember;
  if (kind == palvo::CallKind::PropertyPut) return CallStatus::AutomationError;
  // `number` indexes args without a bounds check, so a case that reads numbers tests the arity
  // first and relies on || stopping there.
  auto arity = [&](std::size_t n) { return args.size() == n; };
  auto number = [&](std::size_t i, std::int32_t* out) { return args[i].ToInt32(out); };

  // Render, Enable and the other members take no lock themselves, so direct C++ callers must hold
  // it.
  std::unique_lock<palvo::MixerLock> guard = LockTree();
  bool ok = true;
  std::int32_t a = 0, b = 0;
  switch (id) {
    case kRender:
      if (!arity(3) || !number(1, &a) || !number(2, &b)) return CallStatus::AutomationError;
      ok = Render(args[0], a, b);
      break;
    case kEnable:
      if (!arity(1)) return CallStatus::AutomationError;
      ok = Enable(args[0]);
      break;
    case kSetGLRenderState:
      if (!arity(2) || !number(0, &a)) return CallStatus::AutomationError;
      ok = SetGLRenderState(a, args[1]);
      break;
    case kTransform:
      if (!arity(3) || !number(1, &a) || !number(2, &b)) return CallStatus::AutomationError;
      ok = Transform(args[0], a, b);
      break;
    case kActivate:
      if (!arity(0)) return CallStatus::AutomationError;
      ok = Activate();
      break;
    case kTrigger: {
      // The argument is not used; hosts pass anything or nothing.
      if (args.size() > 1) return CallStatus::AutomationError;
      // A transition that did not fire is still a successful call, and the host reads kStatusFail
      // from the result. Only a host error makes Trigger return false.
      std::int32_t status = kStatusFail;
      ok = Trigger(0, &status);
      if (ok && result) *result = palvo::Variant(status);
      break;
    }
    default:
      return CallStatus::NoMember;
  }
  if (!ok) return CallStatus::AutomationError;
  if (result && id != kTrigger) *result = palvo::Variant();
  return CallStatus::Ok;
}

bool CVelMixerPrimitive::StartThread(bool suspended) { return thread.Start(suspended); }

bool CVelMixerPrimitive::ResumeThread() { return thread.Resume(); }

bool CVelMixerPrimitive::QuitThread(std::int32_t timeoutMs) {
  if (thread.IsCurrentThread()) return false;
  return thread.Quit(timeoutMs);
}

bool CVelMixerPrimitive::AttachApplication(palvo::ObjectRef app) {
  if (!app) {
    application.Detach();
    return false;
  }
  return application.Attach(std::move(app));
}

bool CVelMixerPrimitive::AttachPrimitiveAccess(palvo::ObjectRef access) {
  if (!access) {
    primitiveAccess.Detach();
    return false;
  }
  return primitiveAccess.Attach(std::move(access));
}

void CVelMixerPrimitive::SetNumber(std::int32_t n) {
  transition.SetBank(n);
  name = "Palvo " + std::to_string(n);
}

void CVelMixerPrimitive::DetachFromTree() {
  parent = nullptr;
  owner = nullptr;
}

void CVelMixerPrimitive::SetModified(bool flag) {
  // A scene effect's changes reach the board when it prepares or runs, not
  // through the root's flush: the mark stops here.
  modified = flag;
  if (!flag) transition.SetModified(false);
}

// Without a tree the guard is empty and locks nothing, so callers can hold it either way.
std::unique_lock<palvo::MixerLock> CVelMixerPrimitive::LockTree() {
  return treeLock ? std::unique_lock<palvo::MixerLock>(*treeLock)
                  : std::unique_lock<palvo::MixerLock>();
}

bool CVelMixerPrimitive::HostFailed() {
  hostError = true;
  return false;
}

// An unchanged value is not reported, so the map is told only of real moves, after the field
// already holds the new one.
void CVelMixerPrimitive::SetFrameBufferField(std::int32_t fb) {
  if (fb == frameBuffer) return;
  const std::int32_t old = frameBuffer;
  frameBuffer = fb;
  if (auto* map = dynamic_cast<CVelMixerPrimMap*>(parent)) map->FrameBufferChanged(this, old, fb);
}

// Callers treat false as nothing to do and report success, so a short array does not become an
// automation error. renderState then keeps its former values; values past the 25th are ignored.
bool CVelMixerPrimitive::TakeRenderState(const palvo::Variant& state) {
  const std::vector<double>* values = state.AsDoubleArray();
  if (!values || values->size() < kRenderStateSize) return false;
  std::copy(values->begin(), values->begin() + kRenderStateSize, renderState.begin());
  return true;
}

bool CVelMixerPrimitive::GetNode(palvo::HostSceneNode* node) {
  return primitiveAccess.Node(node);
}

// The transition is loaded from the node before EnsureUploaded runs, so the upload works on the
// loaded settings.
bool CVelMixerPrimitive::Prepare() {
  palvo::HostSceneNode node;
  GetNode(&node);
  if (!node.IsAttached()) return false;
  std::int32_t fb = 0;
  if (!primitiveAccess.FrameBuffer(&fb)) return HostFailed();
  SetFrameBufferField(fb);
  transition.Persist(kPersistLoad, &node);
  std::int32_t in = 0;
  if (!node.InTime(&in)) return HostFailed();
  inTime = in;
  if (!node.SetName(name)) return HostFailed();
  transition.EnsureUploaded(true);
  return true;
}

// The result tells whether the frame is the in time, not whether RenderAt showed anything.
bool CVelMixerPrimitive::OnFrame(std::int32_t frame) {
  if (frame != inTime) return false;
  if (transition.GetOutputMixOnRead()) RenderAt(nullptr, frame, false);
  return true;
}

bool CVelMixerPrimitive::CopyToScene(CVelMix* source) {
  if (!source) return false;
  if (frameBuffer == -1) {
    std::int32_t fb = 0;
    if (!primitiveAccess.FrameBuffer(&fb)) return HostFailed();
    SetFrameBufferField(fb);
  }
  transition.CopyFrom(*source);
  transition.EnsureUploaded(true);
  palvo::HostSceneNode node;
  GetNode(&node);
  if (!node.IsAttached()) return true;
  source->Persist(kPersistSave, &node);
  std::int32_t in = 0;
  if (!node.InTime(&in)) return HostFailed();
  // In time 100 and duration 25 give out time 125.
  if (!node.SetOutTime(in + transition.GetDuration())) return HostFailed();
  return true;
}

// A missing node counts as invisible. Invisibility only brings a warning: the transition still
// runs once that is dismissed, unless playout has stopped.
bool CVelMixerPrimitive::FireTransition() {
  palvo::HostSceneNode node;
  GetNode(&node);
  bool visible = false;
  if (node.IsAttached() && !node.Visible(&visible)) return HostFailed();
  node.Detach();
  if (!visible) {
    // The operator dismisses the warning with the tree unlocked. A watcher
    // stopped meanwhile (playout ended) no longer fires.
    if (treeLock) {
      // The lock is taken again when this scope ends, so Run and the root are reached with it
      // held.
      palvo::MixerLock::Suspend unlocked(*treeLock);
      palvo::SystemWarningBox().ShowWarning("Triggering invisible mix");
    } else {
      palvo::SystemWarningBox().ShowWarning("Triggering invisible mix");
    }
    if (palvo::FrameStepStopped()) return false;
  }
  if (!transition.Run()) return false;
  if (CVelMixer* root = GetMixer()) {
    root->SetCurrentPrimitive(this, false);
    // The board shows this effect now; the root's observers hear of it on
    // this thread (the watcher's, during playout).
    root->NoteChange();
  }
  return true;
}

bool CVelMixerPrimitive::Trigger(std::int32_t /*unused*/, std::int32_t* status) {
  *status = kStatusFail;
  if (!armed) return true;
  hostError = false;
  const bool fired = FireTransition();
  if (hostError) return false;
  *status = fired ? kStatusOk : kStatusFail;
  return true;
}

// The match is exact and firing leaves `armed` set, so callers must offer the in time once,
// neither skipping nor repeating it.
bool CVelMixerPrimitive::TriggerAtFrame(std::int32_t frame) {
  if (frame != inTime || !armed) return false;
  return FireTransition();
}

bool CVelMixerPrimitive::IsNodeVisible() {
  palvo::HostSceneNode node;
  GetNode(&node);
  if (!node.IsAttached()) return false;
  bool visible = false;
  return node.Visible(&visible) && visible;
}

bool CVelMixerPrimitive::Enable(const palvo::Variant& state) {
  if (!TakeRenderState(state)) return true;
  hostError = false;
  bool playing = false, hardware = false;
  if (!application.FrameBufferPlaying(frameBuffer, &playing) ||
      !application.FrameBufferPlayingHw(frameBuffer, &hardware))
    return false;
  palvo::HostSceneNode node;
  GetNode(&node);
  if (node.IsAttached()) {
    std::int32_t in = 0;
    if (!node.InTime(&in)) return false;
    inTime = in;
  }
  if ((playing || hardware) && !armed) {
    transition.EnsureUploaded(false);
    armed = true;
  }
  return true;
}

bool CVelMixerPrimitive::Render(const palvo::Variant& state, std::int32_t frame,
                                std::int32_t force) {
  if (!TakeRenderState(state)) return true;
  hostError = false;
  RenderAt(&renderState, frame, force != 0);
  return !hostError;
}

// Moves the transition to the frame, then fires it in playout or shows it otherwise. OnFrame and
// Activate pass a null state, which allows showing without a preview. False also covers frames
// with nothing to do, so errors are told by hostError.
bool CVelMixerPrimitive::RenderAt(const RenderState* state, std::int32_t frame, bool force) {
  if (frameBuffer == -1) return false;
  std::int32_t fb = 0;
  if (!primitiveAccess.FrameBuffer(&fb)) return HostFailed();
  SetFrameBufferField(fb);
  // Computed in 64 bits: frame 2147483647 with in time -1 gives 2147483648, which does not fit in
  // 32.
  const std::int64_t d = std::int64_t(frame) - inTime;
  bool hardware = false, playout = false;
  if (!application.FrameBufferPlayingHw(frameBuffer, &hardware) ||
      !application.FrameBufferPlaying(frameBuffer, &playout))
    return HostFailed();
  CVelMixer* root = GetMixer();
  if (!hardware && !playout) {
    armed = false;
    if (root) root->SetRenderPending(false);
  }
  bool preview = false;
  if (playout) {
    // After the host's render or transfer command the next playout render
    // is a preview.
    if (root && root->GetRenderPending()) {
      preview = true;
      playout = false;
      armed = false;
      root->SetRenderPending(false);
    }
  } else {
    palvo::HostCanvas canvas;
    if (!application.ActiveCanvas(&canvas)) return HostFailed();
    if (canvas.IsAttached() && !canvas.RenderToZorvid(&preview)) return HostFailed();
  }
  const std::int32_t duration = transition.GetDuration();
  std::int32_t position = 0;
  bool outside = true;
  // With in time 100 and duration 25, frame 90 gives position 0 and frame 130 gives 25, both
  // outside. Frames 100 to 125, both ends included, give 0 to 25.
  if (d < 0) {
    position = 0;
  } else if (d > duration) {
    position = duration;
  } else {
    position = static_cast<std::int32_t>(d);
    // During hardware playback even a frame in range counts as outside: the position moves, but
    // nothing is shown or fired from here.
    outside = hardware;
  }
  // Set before the returns below, so a frame beyond either end still leaves the transition at that
  // end.
  transition.SetPosition(position);
  std::int32_t active = 0;
  if (!application.ActiveFrameBuffer(&active)) return HostFailed();
  const bool show = frameBuffer == active &&
                    (!state || preview || force || transition.GetOutputMixOnRead());
  if (outside) return false;
  if (playout) {
    if (frameBuffer != 0 && !transition.GetOutputMixOnRead()) return false;
    // The result is dropped; a host failure reaches Render's caller through hostError.
    if (frame == inTime && armed) FireTransition();
    return true;
  }
  if (!show) return false;
  if (root) root->ShowPrimitive(this);
  return true;
}

// Shows the effect at the scene's current frame. Cases with nothing to show return true, because
// false stands for a host error.
bool CVelMixerPrimitive::Activate() {
  hostError = false;
  if (frameBuffer == -1) return true;
  std::int32_t fb = 0;
  if (!primitiveAccess.FrameBuffer(&fb)) return false;
  SetFrameBufferField(fb);
  CVelMixer* root = GetMixer();
  if (root && root->GetActivateHold() && !transition.GetOutputMixOnRead()) return true;
  palvo::HostSceneNode node;
  GetNode(&node);
  if (!node.IsAttached()) return true;
  palvo::HostScene scene;
  if (!node.Scene(&scene)) return false;
  node.Detach();
  if (!scene.IsAttached()) {
    palvo::HostCanvas canvas;
    if (!application.ActiveCanvas(&canvas)) return false;
    if (canvas.IsAttached() && !canvas.Scene(&scene)) return false;
  }
  if (!scene.IsAttached()) return true;
  bool onOutput = false;
  if (!scene.IsOnOutput(&onOutput)) return false;
  if (onOutput) return true;
  std::int32_t frame = 0;
  // While the primary button is down, a known in time replaces the scene's current frame.
  if (palvo::SystemPointerButtons().IsPrimaryButtonDown() && inTime != -1)
    frame = inTime;
  else if (!scene.CurrentFrame(&frame))
    return false;
  scene.Detach();
  RenderAt(nullptr, frame, false);
  // RenderAt's false may just mean that nothing was shown, so hostError decides.
  return !hostError;
}

bool CVelMixerPrimitive::Transform(const palvo::Variant& state, std::int32_t a, std::int32_t b) {
  if (!TakeRenderState(state)) return true;
  return primitiveAccess.Transform(std::vector<double>(renderState.begin(), renderState.end()),
                                   a, b);
}

// Both arguments are ignored here, though Invoke still insists on two, the first a number.
bool CVelMixerPrimitive::SetGLRenderState(std::int32_t /*state*/,
                                          const palvo::Variant& /*renderState*/) {
  return application.GL(-1);
}

namespace palvo {

// The thread is resumed only after both host objects are attached, and the root learns of the
// effect last. The root is handed a bare pointer, while the caller receives the shared_ptr. A null
// root leaves the effect outside any tree.
std::shared_ptr<CVelMixerPrimitive> CreateScenePrimitive(CVelMixer* root, ObjectRef application,
                                                         ObjectRef primAccess) {
  if (!application || !primAccess) return nullptr;
  auto p = std::make_shared<CVelMixerPrimitive>();
  if (!p->StartThread(true)) return nullptr;
  p->AttachApplication(std::move(application));
  p->AttachPrimitiveAccess(std::move(primAccess));
  p->ResumeThread();
  if (root) root->AddPrimitive(p.get());
  return p;
}

}  // namespace palvo
