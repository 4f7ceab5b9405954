#include "model/keyframe_map.h"

#include <cmath>
#include <vector>

#include "host/bravik.h"
#include "model/mixer.h"
#include "platform/archive.h"

namespace {

std::string KeyframeName(std::int32_t number) {
  switch (number) {
    case CVelMixerKeyframe::kTween:
      return "Tween";
    case CVelMixerKeyframe::kBegin:
      return "Begin";
    case CVelMixerKeyframe::kEnd:
      return "End";
    default:
      return "Keyframe" + std::to_string(number);
  }
}

}  // namespace

// ---------------------------------------------------------------- keyframe

CVelMixerKeyframe::CVelMixerKeyframe(std::int32_t n, const CVelMixerKeyframe* source)
    : number(n), outputs{CVelMixerOutput(1), CVelMixerOutput(1)} {
  for (auto& output : outputs) output.SetParent(this);
  if (source) {
    CVelMixerBase::CopyFrom(*source);
    position = source->position;
    // The number is taken before the outputs are copied, so that the marks of
    // a new Tween stop here as they do for every later change to it.
    outputs[0].CopyFrom(source->outputs[0]);
    outputs[1].CopyFrom(source->outputs[1]);
  } else {
    position = n;
  }
  name = KeyframeName(number);
  outputs[0].SetIndex(1);
  outputs[1].SetIndex(2);
}

CVelMixerOutput* CVelMixerKeyframe::GetOutput(std::int32_t i) {
  return (i == 1 || i == 2) ? &outputs[i - 1] : nullptr;
}

const CVelMixerOutput* CVelMixerKeyframe::GetOutput(std::int32_t i) const {
  return (i == 1 || i == 2) ? &outputs[i - 1] : nullptr;
}

bool CVelMixerKeyframe::IsShared() const { return number != kTween || refCount > 1; }

bool CVelMixerKeyframe::Interpolate(const CVelMixerKeyframe* before,
                                    const CVelMixerKeyframe* after) {
  if (!before || !after) return false;
  const float r = static_cast<float>(static_cast<double>(position - before->position) /
                                     static_cast<double>(after->position - before->position));
  constexpr double k = 0.39215687f;  // the single-precision value of 100/255
  for (int o = 0; o < 2; ++o) {
    for (int j = 0; j < 5; ++j) {
      const double a = before->outputs[o].GetLayer(j)->GetFade() * k;
      const double b = after->outputs[o].GetLayer(j)->GetFade() * k;
      // The level is formed exactly and rounded to single precision once.
      float v = static_cast<float>(a + (b - a) * r);
      if (!(v >= 0.0f)) v = 0.0f;
      if (v > 100.0f) v = 100.0f;
      const auto fade = static_cast<std::int32_t>(
          std::lround(static_cast<double>(v) * static_cast<double>(2.55f)));
      outputs[o].GetLayer(j)->SetFade(fade);
    }
  }
  return true;
}

bool CVelMixerKeyframe::SwapOutputs() {
  CVelMixerOutput temp(1);
  temp.CopyFrom(outputs[0]);
  outputs[0].CopyFrom(outputs[1]);
  outputs[0].SetIndex(1);
  outputs[1].CopyFrom(temp);
  outputs[1].SetIndex(2);
  return true;
}

bool CVelMixerKeyframe::ValuesInRange() const {
  return outputs[0].ValuesInRange() && outputs[1].ValuesInRange();
}

void CVelMixerKeyframe::SetModified(bool flag) {
  if (number == kTween) return;
  CVelMixerBase::SetModified(flag);
  if (flag) return;
  outputs[0].SetModified(false);
  outputs[1].SetModified(false);
}

bool CVelMixerKeyframe::Persist(int mode, palvo::PropertyContext* context) {
  if (!CVelMixerBase::Persist(mode, context)) return false;
  bool ok = outputs[0].Persist(mode, context);
  return outputs[1].Persist(mode, context) && ok;
}

// ---------------------------------------------------------------- handle

CVelMixerKeyframePtr::CVelMixerKeyframePtr(CVelMixerKeyframe* k)
    : owns(k && !k->IsShared()), keyframe(k) {
  if (!keyframe) return;
  keyframe->AddRef();
  lockedMixer = keyframe->GetMixer();
  if (lockedMixer) lockedMixer->LockUpdates(true);
}

CVelMixerKeyframePtr::~CVelMixerKeyframePtr() {
  if (!keyframe) return;
  if (lockedMixer) lockedMixer->LockUpdates(false);
  keyframe->Release(nullptr);
  // A Tween belongs to the handles that hold it. The last one to end deletes
  // it, whichever was first: the creating handle ending while another still
  // holds the same Tween must not free it under that other handle.
  (void)owns;
  if (keyframe->GetNumber() == CVelMixerKeyframe::kTween && keyframe->GetRefCount() <= 1) {
    keyframe->Release(nullptr);  // the map forgets the entry
    delete keyframe;
  }
}

// ---------------------------------------------------------------- map

CVelMixerKeyframeMap::CVelMixerKeyframeMap() {
  name = "Keyframe";
  auto* begin = new CVelMixerKeyframe(CVelMixerKeyframe::kBegin, nullptr);
  begin->SetParent(this);
  begin->SetPosition(0);
  emplace(0, begin);
}

CVelMixerKeyframeMap::~CVelMixerKeyframeMap() { DeleteAll(); }

CVelMixerKeyframeMap::iterator CVelMixerKeyframeMap::FindKeyframe(std::int32_t number) {
  for (auto it = begin(); it != end(); ++it)
    if (it->second && it->second->GetNumber() == number) return it;
  return end();
}

CVelMixerKeyframe* CVelMixerKeyframeMap::GetKeyframeAt(std::int32_t p) {
  CVelMixerKeyframe* before = nullptr;
  for (auto it = rbegin(); it != rend(); ++it) {
    if (it->first > p) continue;
    CVelMixerKeyframe* k = it->second;
    if (it->first == p || (k && k->GetNumber() != CVelMixerKeyframe::kTween)) {
      before = k;
      break;
    }
  }
  if (before && before->GetPosition() == p) return before;

  CVelMixerKeyframe* after = nullptr;
  for (auto it = lower_bound(p); it != end(); ++it) {
    CVelMixerKeyframe* k = it->second;
    if (it->first == p || (k && k->GetNumber() != CVelMixerKeyframe::kTween)) {
      after = k;
      break;
    }
  }
  if (after && after->GetPosition() == p) return after;

  // An entry exactly at p that holds nothing is replaced by the Tween.
  auto* tween = new CVelMixerKeyframe(CVelMixerKeyframe::kTween, before);
  if (p >= 0) tween->SetPosition(p);
  if (before && after) tween->Interpolate(before, after);
  tween->SetParent(this);
  (*this)[p] = tween;
  return tween;
}

bool CVelMixerKeyframeMap::SetEndPosition(std::int32_t p) {
  if (p <= 0) return false;
  CVelMixerKeyframe* endKeyframe = nullptr;
  CVelMixerKeyframe* source = nullptr;
  std::int32_t current = -1;
  // The last keyframe that is not a Tween: a Tween that a handle holds may
  // stand beyond End for a while, and must not be taken for the end.
  for (auto it = rbegin(); it != rend(); ++it) {
    CVelMixerKeyframe* k = it->second;
    if (k && k->GetNumber() == CVelMixerKeyframe::kTween) continue;
    if (k && k->GetNumber() == CVelMixerKeyframe::kEnd) {
      endKeyframe = k;
      current = k->GetPosition();
    } else {
      source = k;
    }
    break;
  }
  if (current == p) return true;
  // Another keyframe (a Tween a handle holds) stands where End should go: End
  // stays where it is rather than replace it.
  if (auto there = find(p); there != end() && there->second && there->second != endKeyframe)
    return false;
  if (endKeyframe) {
    erase(current);
  } else {
    endKeyframe = new CVelMixerKeyframe(CVelMixerKeyframe::kEnd, source);
  }
  endKeyframe->SetParent(this);
  endKeyframe->SetPosition(p);
  (*this)[p] = endKeyframe;
  return true;
}

void CVelMixerKeyframeMap::CopyKeyframes(const CVelMixerKeyframeMap& source) {
  DeleteAll();
  for (const auto& [key, keyframe] : source) {
    // A Tween is a temporary view owned by the handles of the source; a copy
    // of it would belong to no one and stay in this map for good.
    if (!keyframe || keyframe->GetNumber() == CVelMixerKeyframe::kTween) continue;
    auto* copy = new CVelMixerKeyframe(keyframe->GetNumber(), keyframe);
    if (count(key)) {
      delete copy;
      continue;
    }
    copy->SetParent(this);
    if (key >= 0) copy->SetPosition(key);
    emplace(key, copy);
  }
}

void CVelMixerKeyframeMap::DeleteAll() {
  for (auto& [key, keyframe] : *this) {
    if (keyframe && keyframe->GetNumber() != CVelMixerKeyframe::kTween) delete keyframe;
  }
  clear();
}

bool CVelMixerKeyframeMap::ValuesInRange() const {
  for (const auto& [key, keyframe] : *this)
    if (keyframe && keyframe->GetNumber() != CVelMixerKeyframe::kTween &&
        !keyframe->ValuesInRange())
      return false;
  return true;
}

void CVelMixerKeyframeMap::Release(CVelMixerBase* child) {
  for (auto it = begin(); it != end(); ++it) {
    if (it->second == child) {
      erase(it);
      return;
    }
  }
}

void CVelMixerKeyframeMap::SetModified(bool flag) {
  CVelMixerBase::SetModified(flag);
  if (flag) return;
  for (auto& [key, keyframe] : *this)
    if (keyframe) keyframe->SetModified(false);
}

bool CVelMixerKeyframeMap::Persist(int mode, palvo::PropertyContext* context) {
  if (!CVelMixerBase::Persist(mode, context)) return false;
  switch (mode) {
    case kPersistRegister:
      if (palvo::BravikApplication* app = ApplicationOf(context))
        RegisterItem(*app, "Count", "2");
      else
        return false;
      break;
    case kPersistLoad:
    case kPersistSave: {
      palvo::HostPropertyObject props;
      if (!OpenProperties(context, &props)) return false;
      std::string item = GetPersistNames().itemPrefix + "Count";
      std::int32_t count = 0;
      bool ok = mode == kPersistLoad ? ReadItemInt(props, item, &count)
                                     : WriteItemInt(props, item, 1);
      props.Detach();
      if (!ok) return false;
      break;
    }
    case kPersistArchiveRead: {
      std::int32_t count = 0;
      if (palvo::Archive* archive = ArchiveOf(context); !archive || !archive->ReadI32(&count))
        return false;
      break;
    }
    case kPersistArchiveWrite:
      if (palvo::Archive* archive = ArchiveOf(context); !archive || !archive->WriteI32(1))
        return false;
      break;
    default:
      return false;
  }
  // A Tween is a passing view that a handle holds; it is no part of the
  // record, which readers expect to hold the real keyframes only.
  bool ok = true;
  for (auto& [key, keyframe] : *this)
    if (keyframe && keyframe->GetNumber() != CVelMixerKeyframe::kTween)
      ok = keyframe->Persist(mode, context) && ok;
  return ok;
}
