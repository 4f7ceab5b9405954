/*
 * Wires a simulated host to the mixer and drives it for the scene statements. The constructor
 * joins application, canvas and scene, then registers two callbacks: one builds a scene effect
 * whenever the host asks for the control, the other passes host events to the mixer. Timeline
 * calls go to the mixer with the wrapped application, while reads and playout go through the host
 * and come back by those callbacks. Both callbacks hold the bare mixer pointer, so the mixer must
 * outlive the session.
 */
#include "statements/scene_session.h"

#include <algorithm>
#include <vector>

#include "effects/primitive.h"
#include "model/host_events.h"
#include "model/mixer.h"

namespace palvo {

namespace {

// Host events the front end passes on.
constexpr std::int32_t kEventPlayoutStarted = 7;
constexpr std::int32_t kEventPlayoutStopped = 9;
constexpr std::int32_t kEventSceneRead = 11;

}  // namespace

// `clock` may refer to the session's own steadyClock, one reason a copied session could not work.
SceneSession::SceneSession(CVelMixer& m, sim::SimClock* playoutClock)
    : mixer(m),
      app(std::make_shared<sim::SimApplication>()),
      canvas(std::make_shared<sim::SimCanvas>()),
      scene(std::make_shared<sim::SimScene>()),
      clock(playoutClock ? *playoutClock : steadyClock) {
  canvas->SetScene(scene);
  app->SetActiveCanvas(canvas);
  app->SetActiveFrameBuffer(kFrameBuffer);
  scene->SetApplication(app);
  scene->SetFrameBuffer(kFrameBuffer);
  application.Attach(app);
  // The main control serves the host's scene effects and hands its events on.
  CVelMixer* root = &mixer;
  app->RegisterPrimitiveServer(kControlProgId, [root](ObjectRef host, ObjectRef access) {
    return ObjectRef(CreateScenePrimitive(root, std::move(host), std::move(access)));
  });
  // The application owns this sink, so a shared pointer captured in it would keep the application
  // alive through itself.
  std::weak_ptr<sim::SimApplication> weakApp = app;
  app->SetEventSink([root, weakApp](std::int32_t eventId) {
    auto host = weakApp.lock();
    if (!host) return;
    BravikApplication wrapper;
    wrapper.Attach(host);
    HandleHostEvent(*root, eventId, &wrapper);
  });
}

SceneSession::~SceneSession() {
  // The scene's effects go with the scene, before the mixer; a watcher still
  // waiting is let go first.
  app->ReleaseWaiters();
  // Waiters are released before this stop, because a watcher still blocked on the host could not
  // finish within the timeout.
  if (CVelMixerFB* watcher = mixer.buffers.FindWatcher(kFrameBuffer))
    watcher->Stop(CVelMixerFB::kStopTimeoutMs);
  scene->Clear();
  app->RegisterPrimitiveServer(kControlProgId, nullptr);
  app->SetEventSink(nullptr);
}

bool SceneSession::Add(std::int32_t inTime, std::string* name) {
  // The mixer's success alone does not prove that a node was inserted, so the node count is
  // compared as well. `name` is filled even when the new node carries no effect and the result is
  // false.
  const std::size_t before = scene->Nodes().size();
  scene->SetInsertFrame(inTime);
  if (!mixer.TimelineAdd(&application)) return false;
  auto nodes = scene->Nodes();
  if (nodes.size() == before) return false;
  if (name) *name = nodes.back()->Name();
  return nodes.back()->Primitive() != nullptr;
}

bool SceneSession::Select(const std::string& nodeName) {
  auto node = scene->FindNode(nodeName);
  if (!node) return false;
  scene->SetActiveObject(node);
  return true;
}

bool SceneSession::Update() { return mixer.TimelineUpdate(&application); }

bool SceneSession::Read() { return app->FireEvent(kEventSceneRead); }

bool SceneSession::Preview(std::int32_t frame) { return scene->Preview(frame); }

std::vector<SceneEffectInfo> SceneSession::Effects() const {
  std::vector<SceneEffectInfo> effects;
  for (const auto& node : scene->Nodes())
    if (node->Primitive() != nullptr) effects.push_back({node->Name(), node->InTime()});
  // Stable, so effects that start at the same frame keep the order of the scene's nodes.
  std::stable_sort(effects.begin(), effects.end(),
                   [](const SceneEffectInfo& a, const SceneEffectInfo& b) {
                     return a.inTime < b.inTime;
                   });
  return effects;
}

bool SceneSession::Play(std::int32_t from, std::int32_t to, std::optional<sim::FrameRate> rate,
                        std::function<void(std::int32_t frame)> shown,
                        std::function<bool()> interrupted) {
  sim::SimPlayout playout(clock);
  sim::SimPlayoutCallbacks callbacks;
  callbacks.shown = std::move(shown);
  callbacks.interrupted = std::move(interrupted);
  callbacks.started = [this] {
    // The host enables its scene's effects for playout, then tells the
    // plug-in that playout started.
    const std::vector<Variant> args{Variant(sim::SimRenderState())};
    // The effects are enabled before the started event goes out, so that they are ready when the
    // mixer reacts to it.
    scene->CallPrimitives("Enable", args);
    app->FireEvent(kEventPlayoutStarted);
  };
  callbacks.stopped = [this] { app->FireEvent(kEventPlayoutStopped); };
  callbacks.watched = [this] {
    CVelMixerFB* watcher = mixer.buffers.FindWatcher(kFrameBuffer);
    return watcher && watcher->IsRunning();
  };
  return playout.Run(*app, kFrameBuffer, from, to, rate, callbacks);
}

}  // namespace palvo
