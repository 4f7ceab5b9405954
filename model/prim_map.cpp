#include "model/prim_map.h"

#include "model/mixer.h"
#include "model/mixer_lock.h"
#include "platform/message_thread.h"

CVelMixerPrimMap::~CVelMixerPrimMap() { DetachAll(); }

void CVelMixerPrimMap::Release(CVelMixerBase* child) {
  if (!child) return;
  auto* p = dynamic_cast<palvo::SceneEffect*>(child);
  if (!p) return;
  const std::int32_t number = p->GetNumber();
  erase(number);
  Unindex(number, p->GetFrameBuffer());
  CVelMixer* mixer = GetMixer();
  if (mixer && mixer->GetCurrentPrimitive() == p) mixer->SetCurrentPrimitive(nullptr, false);
  if (mixer) {
    // The effect's thread ends without the tree locked: nothing it waits for
    // may need the tree.
    palvo::MixerLock::Suspend unlocked(mixer->GetLock());
    p->QuitThread(palvo::MessageThread::kNoTimeLimit);
  } else {
    p->QuitThread(palvo::MessageThread::kNoTimeLimit);
  }
}

bool CVelMixerPrimMap::PrepareAll(std::int32_t fb) {
  bool result = true;
  // By number rather than by iterator: preparing an effect calls the host,
  // which may create or release effects meanwhile.
  for (auto it = begin(); it != end();) {
    const std::int32_t number = it->first;
    palvo::SceneEffect* p = it->second;
    if (p && (p->GetFrameBuffer() == fb || p->GetFrameBuffer() == -1)) {
      std::shared_ptr<palvo::SceneEffect> keep = p->weak_from_this().lock();
      if (keep) {
        if (p->Prepare())
          p->OnFrame(0);
        else
          result = false;
      }
    }
    it = upper_bound(number);
  }
  return result;
}

std::int32_t CVelMixerPrimMap::FindFreeNumber() {
  // One walk in key order: the first number that is missing or empty.
  std::int32_t n = 1;
  for (auto it = lower_bound(1); it != end() && it->first == n; ++it, ++n)
    if (!it->second) return n;
  emplace(n, nullptr);
  return n;
}

void CVelMixerPrimMap::Enter(palvo::SceneEffect* p) {
  (*this)[p->GetNumber()] = p;
  if (p->GetFrameBuffer() != -1) byFrameBuffer[p->GetFrameBuffer()].insert(p->GetNumber());
}

void CVelMixerPrimMap::FrameBufferChanged(palvo::SceneEffect* p, std::int32_t oldFb,
                                          std::int32_t newFb) {
  auto it = find(p->GetNumber());
  if (it == end() || it->second != p) return;
  Unindex(p->GetNumber(), oldFb);
  // Effects without a frame buffer are never stepped, so they are not indexed.
  if (newFb != -1) byFrameBuffer[newFb].insert(p->GetNumber());
}

void CVelMixerPrimMap::Unindex(std::int32_t number, std::int32_t fb) {
  auto it = byFrameBuffer.find(fb);
  if (it == byFrameBuffer.end()) return;
  it->second.erase(number);
  if (it->second.empty()) byFrameBuffer.erase(it);
}

void CVelMixerPrimMap::StepFrame(std::int32_t fb, std::int32_t frame,
                                 const std::atomic<bool>& stopped,
                                 std::vector<std::shared_ptr<palvo::SceneEffect>>* called) {
  std::int32_t number = 0;
  for (;;) {
    // The index is looked up again after every effect: a warning shown while
    // firing lets go of the mixer lock, and the map may change meanwhile.
    auto numbers = byFrameBuffer.find(fb);
    if (numbers == byFrameBuffer.end()) return;
    auto next = numbers->second.upper_bound(number);
    if (next == numbers->second.end()) return;
    number = *next;
    auto entry = find(number);
    if (entry == end() || !entry->second) continue;
    palvo::SceneEffect* p = entry->second;
    if (p->GetFrameBuffer() != fb) continue;
    // An effect whose last reference is going is left to its destructor.
    std::shared_ptr<palvo::SceneEffect> keep = p->weak_from_this().lock();
    if (!keep) continue;
    if (p->IsNodeVisible()) p->TriggerAtFrame(frame);
    called->push_back(std::move(keep));
    if (stopped.load()) return;
  }
}

void CVelMixerPrimMap::DetachAll() {
  for (auto& [number, p] : *this) {
    if (!p) continue;
    p->DetachFromTree();
  }
  clear();
  byFrameBuffer.clear();
}
