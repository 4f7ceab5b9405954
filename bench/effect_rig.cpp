#include "bench/effect_rig.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "effects/primitive.h"
#include "link/commands.h"
#include "link/usb_link.h"
#include "model/mixer_lock.h"
#include "panel/panel_commands.h"

namespace palvo::bench {

namespace {

// Long enough for any machine to step a frame; a watcher that does not come
// back within it is broken, and the benchmark fails instead of hanging.
constexpr std::chrono::milliseconds kStepBound{10000};

Variant RenderState() { return Variant(std::vector<double>(CVelMixerPrimitive::kRenderStateSize)); }

}  // namespace

EffectRig::EffectRig(int effectCount, PortKind portKind)
    : board(portKind == PortKind::SimulatedBoard ? std::make_unique<SimBoard>() : nullptr),
      port(&clock, board.get()),
      app(std::make_shared<BenchApplication>(kWatchedBuffer, &clock)) {
  if (effectCount < 1) throw std::runtime_error("a rig needs at least one effect");
  previousBox = InstallWarningBox(&warnings);
  appWrapper.Attach(app);
  try {
    root = std::make_unique<CVelMixer>(nullptr, &port);
    AddEffects(effectCount);
  } catch (...) {
    effects.clear();
    root.reset();
    InstallWarningBox(previousBox);
    throw;
  }
  ClearBoardLog();
}

void EffectRig::AddEffects(int effectCount) {
  watchedCount = effectCount < kMaxWatched ? effectCount : kMaxWatched;
  effects.reserve(static_cast<std::size_t>(effectCount));
  for (int i = 0; i < effectCount; ++i) {
    const bool watched = i < watchedCount;
    // Numbers are handed out in creation order, from 1.
    const std::int32_t number = i + 1;
    // Effects of the other buffer are never stepped; where they start does
    // not matter.
    auto node = std::make_shared<BenchSceneNode>(watched ? 10 * number : 10);
    auto access = std::make_shared<BenchPrimAccess>(node, watched ? kWatchedBuffer : kOtherBuffer);
    std::shared_ptr<CVelMixerPrimitive> effect = CreateScenePrimitive(root.get(), app, access);
    if (!effect || effect->GetNumber() != number)
      throw std::runtime_error("cannot create scene effect " + std::to_string(number));
    {
      // As the host's thread does: scene read, then the first render of the
      // playout, which arms the effect.
      std::lock_guard<MixerLock> guard(root->GetLock());
      if (!effect->Prepare() || !effect->Enable(RenderState()) || !effect->IsArmed())
        throw std::runtime_error("cannot arm scene effect " + std::to_string(number));
    }
    effects.push_back(std::move(effect));
  }
  firingNumber = watchedCount < kHighestRunnable ? watchedCount : kHighestRunnable;
}

EffectRig::~EffectRig() {
  std::string ignored;
  if (watching) StopWatch(&ignored);
  effects.clear();
  root.reset();
  appWrapper.Detach();
  InstallWarningBox(previousBox);
}

std::string EffectRig::FiringCommand() const {
  // Output 1 runs the transition slot of output 1 in the effect's bank.
  return commands::Play(1, 1 + 2 * firingNumber, -1);
}

bool EffectRig::StartWatch(std::string* error) {
  app->Resume();
  if (!root->StartFrameWatch(&appWrapper)) {
    *error = "the watcher did not start";
    return false;
  }
  watching = true;
  return true;
}

bool EffectRig::StopWatch(std::string* error) {
  watching = false;
  app->EndPlayout();
  root->StopFrameWatch(nullptr);
  CVelMixerFB* watcher = root->buffers.FindWatcher(kWatchedBuffer);
  if (!watcher || watcher->HasThread()) {
    *error = "the watcher was not collected";
    return false;
  }
  return true;
}

bool EffectRig::StepThroughWatcher(std::int32_t frame, std::string* error) {
  clock.Reset();
  app->HandFrame(frame);
  if (!app->AwaitStepped(kStepBound)) {
    *error = "the watcher did not step frame " + std::to_string(frame);
    return false;
  }
  return true;
}

void EffectRig::ClearBoardLog() {
  if (board) board->ClearLog();
}

HostLoad::HostLoad(EffectRig& rig) : rig(rig) {
  PanelCommands panel(rig.Root());
  panel.ChooseEffect(kEffectFade);
  panel.SetDuration(30);
  thread = std::thread([this] { Run(); });
  // The load is on before the first measurement: one round is done.
  const auto bound = std::chrono::steady_clock::now() + kStepBound;
  while (rounds.load() == 0 && std::chrono::steady_clock::now() < bound)
    std::this_thread::yield();
}

HostLoad::~HostLoad() { Stop(); }

std::uint64_t HostLoad::Stop() {
  running = false;
  if (thread.joinable()) thread.join();
  return rounds.load();
}

void HostLoad::Run() {
  PanelCommands panel(rig.Root());
  const Variant renderState = RenderState();
  const palvo::MemberId render = rig.Effect(0)->GetMemberId("Render");
  const int count = rig.EffectCount();
  for (std::uint64_t round = 0; running.load(std::memory_order_relaxed); ++round) {
    // Frames 3 to 7: no effect starts there, so a preview never fires one.
    const Variant args[] = {renderState, Variant(static_cast<std::int32_t>(3 + round % 5)),
                            Variant(std::int32_t{0})};
    const auto& effect = rig.Effect(static_cast<int>(round % static_cast<std::uint64_t>(count)));
    if (effect->Invoke(render, CallKind::Method, args, nullptr) != CallStatus::Ok)
      ++failedPreviews;
    const auto step = static_cast<int>(round % 31);
    editsTaken += panel.SetFrame(step % 2 == 0 ? 0 : 30) ? 1 : 0;
    editsTaken += panel.SetLevel(1, 1, step * 3) ? 1 : 0;
    if (round % 8 == 0) editsTaken += panel.SetDuration(30 + step % 2) ? 1 : 0;
    rounds.store(round + 1);
  }
}

namespace {

struct SharedRigSlot {
  std::unique_ptr<EffectRig> rig;
  int effectCount = 0;
  PortKind portKind = PortKind::Accepting;
};

SharedRigSlot& Slot() {
  static SharedRigSlot slot;
  return slot;
}

}  // namespace

EffectRig& SharedRig(int effectCount, PortKind portKind) {
  SharedRigSlot& slot = Slot();
  if (!slot.rig || slot.effectCount != effectCount || slot.portKind != portKind) {
    // At most one rig at a time: a big one holds thousands of effect threads.
    slot.rig.reset();
    slot.rig = std::make_unique<EffectRig>(effectCount, portKind);
    slot.effectCount = effectCount;
    slot.portKind = portKind;
  }
  return *slot.rig;
}

void DropSharedRig() { Slot().rig.reset(); }

}  // namespace palvo::bench
