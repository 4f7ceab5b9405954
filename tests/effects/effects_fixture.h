// Scene effects on a mixer root, a simulated board and a simulated host: an
// application whose active canvas shows one scene, and effects created the
// way the host creates them (through CreateScenePrimitive), each with its own
// scene node and access object.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/primitive.h"
#include "sim/sim_host.h"
#include "model/mixer.h"
#include "platform/warning_box.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {

// Records every warning; while `hold` is set a warning blocks its caller
// until Release, so that a test can act while the operator has not yet
// answered.
class RecordingWarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string& text) override {
    std::unique_lock<std::mutex> guard(mutex);
    texts.push_back(text);
    changed.notify_all();
    changed.wait(guard, [this] { return !hold; });
  }
  void Hold() {
    std::lock_guard<std::mutex> guard(mutex);
    hold = true;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex);
    hold = false;
    changed.notify_all();
  }
  // Waits (bounded) until `count` warnings have been shown.
  bool AwaitShown(std::size_t count) {
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(30),
                            [&] { return texts.size() >= count; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> guard(mutex);
    return texts;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;
  bool hold = false;
};

// Waits, without a fixed sleep, until `done` holds; false after a generous
// bound (a broken caller then fails instead of hanging).
template <typename Pred>
bool Eventually(Pred done) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

struct SceneEffect {
  std::shared_ptr<CVelMixerPrimitive> effect;
  std::shared_ptr<sim::SimSceneNode> node;
  std::shared_ptr<sim::SimPrimAccess> access;
};

// A render state as the host passes it.
inline Variant RenderStateVariant(std::size_t count = 25) {
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = double(i) + 0.5;
  return Variant(values);
}

class EffectsTest : public MixerTest {
 protected:
  EffectsTest() {
    // Playout tests count every run command of a whole show.
    board.SetHistoryLimit(kSimWholeLog);
    previousBox = InstallWarningBox(&box);
    canvas->SetScene(scene);
    app->SetActiveCanvas(canvas);
    appWrapper.Attach(app);
    MakeMixer(&owner);
  }
  ~EffectsTest() override {
    app->ReleaseWaiters();
    mixer.reset();
    InstallWarningBox(previousBox);
  }

  // An effect whose node starts at `inTime` and which plays in buffer `fb`.
  SceneEffect AddEffect(std::int32_t inTime, std::int32_t fb = 0,
                        const std::string& nodeName = "") {
    SceneEffect e;
    e.node = std::make_shared<sim::SimSceneNode>();
    e.node->SetInTime(inTime);
    e.node->SetName(nodeName);
    e.node->SetScene(scene);
    e.node->SetCreatePropertiesOnDemand(true);
    e.access = std::make_shared<sim::SimPrimAccess>();
    e.access->SetNode(e.node);
    e.access->SetFrameBuffer(fb);
    e.effect = CreateScenePrimitive(mixer.get(), app, e.access);
    return e;
  }

  // Prepares the effect from its node and arms it for playout of its buffer,
  // the way a scene read and the start of playout do; forgets the traffic.
  void ArmForPlayout(SceneEffect& e, bool hardware = false) {
    ASSERT_TRUE(e.effect->Prepare());
    app->SetPlaying(e.effect->GetFrameBuffer(), !hardware, hardware);
    ASSERT_TRUE(e.effect->Enable(RenderStateVariant()));
    ASSERT_TRUE(e.effect->IsArmed());
    board.ClearLog();
  }

  // The two run commands of bank n.
  static std::vector<std::string> RunOf(int n) {
    return {"\\MX\\P\\1\\" + std::to_string(1 + 2 * n) + "\\\\",
            "\\MX\\P\\2\\" + std::to_string(2 + 2 * n) + "\\\\"};
  }

  // The property object and item names under which a transition is kept in
  // a scene node.
  static constexpr const char* kItems = "Orvane.Quorlet.Palvo.1::Palvo Properties";
  std::shared_ptr<sim::SimPropertyObject> Items(const SceneEffect& e) {
    return e.node->AddProperties(kItems);
  }

  CountingOwner owner;
  std::shared_ptr<sim::SimApplication> app = std::make_shared<sim::SimApplication>();
  std::shared_ptr<sim::SimCanvas> canvas = std::make_shared<sim::SimCanvas>();
  std::shared_ptr<sim::SimScene> scene = std::make_shared<sim::SimScene>();
  BravikApplication appWrapper;
  RecordingWarningBox box;
  WarningBox* previousBox = nullptr;
};

}  // namespace palvo::test
