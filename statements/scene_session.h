// The command line's stand-in for the host application and its main plug-in
// control: a simulated host (application, canvas, one scene on frame buffer
// 0) whose scene effects are created through the mixer's own factory, and
// whose playout events reach the mixer as the control passes them on. The
// scene statements drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/bravik.h"
#include "sim/sim_host.h"
#include "sim/sim_playout.h"

class CVelMixer;

namespace palvo {

// A scene effect on the timeline: its node's name and first frame.
struct SceneEffectInfo {
  std::string name;
  std::int32_t inTime = 0;
};

class SceneSession {
 public:
  // The frame buffer the scene plays in.
  static constexpr std::int32_t kFrameBuffer = 0;

  // A play in real time waits on `clock` (null: the steady clock), which
  // must outlive the session.
  explicit SceneSession(CVelMixer& mixer, sim::SimClock* clock = nullptr);
  ~SceneSession();
  SceneSession(const SceneSession&) = delete;
  SceneSession& operator=(const SceneSession&) = delete;

  // Timeline Add of the mixer's transition; the new effect's node starts at
  // `inTime`. `name` receives the node's name when the host created one.
  bool Add(std::int32_t inTime, std::string* name);
  // Selects the node of that name (exact); false when there is none.
  bool Select(const std::string& nodeName);
  // Timeline Update of the selected node.
  bool Update();
  // The host has read the scene.
  bool Read();
  // The host renders `frame` in preview.
  bool Preview(std::int32_t frame);
  // The nodes of the scene that carry a scene effect, in timeline order.
  std::vector<SceneEffectInfo> Effects() const;
  // Plays frames from..to of the scene's buffer out, as fast as possible or
  // at `rate` in real time; the watcher starts and stops with the host's
  // playout events. `shown` (may be empty) is called on this thread after
  // each frame is shown. `interrupted` (may be empty), asked before each
  // frame, ends the play early when it answers true: the buffer stops as
  // after the last frame. False for frames out of range or a bad rate.
  bool Play(std::int32_t from, std::int32_t to, std::optional<sim::FrameRate> rate,
            std::function<void(std::int32_t frame)> shown = {},
            std::function<bool()> interrupted = {});

 private:
  CVelMixer& mixer;
  std::shared_ptr<sim::SimApplication> app;
  std::shared_ptr<sim::SimCanvas> canvas;
  std::shared_ptr<sim::SimScene> scene;
  BravikApplication application;
  sim::SteadySimClock steadyClock;
  sim::SimClock& clock;
};

}  // namespace palvo
