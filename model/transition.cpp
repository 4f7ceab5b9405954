/*
 * Holds one transition's settings and timeline and turns them into board commands. Effect and
 * duration changes mark it modified; EnsureUploaded sends the whole transition when that mark is
 * set or an enabled output has slot 0, and the plays then name the slots in values[1] and
 * values[2]. A position change shows its frame only for bank 0 under an unlocked mixer. Persist
 * carries the values through host properties or an archive, reading an archive record into a
 * separate copy first.
 */
#include "model/transition.h"

#include "host/bravik.h"
#include "link/usb_link.h"
#include "model/mixer.h"
#include "platform/archive.h"

// ApplyEffect also sets the length, which starts at 0: a Cut gets 1 frame, a Fade 30. An effect
// outside 0..5 is ignored and leaves the duration at 0.
CVelMix::CVelMix(std::int32_t effect) {
  version = 2;
  name = "Mix";
  keyframes.SetParent(this);
  if (effect >= kEffectCut && effect <= kEffectSwapDissolve) ApplyEffect(effect, false);
}

CVelMix::~CVelMix() {
  if (!shutdownSent) {
    // The shutdown belongs to the root's own transition, which the root
    // normally sends before its members go. A scene effect's transition that
    // goes while the tree lives must leave the board running.
    if (CVelMixer* mixer = GetMixer(); mixer && &mixer->transition == this)
      if (CVelMixerUSB* link = mixer->GetLink()) link->SendShutdown();
  }
  keyframes.DeleteAll();
}

void CVelMix::SendShutdownNow() {
  if (shutdownSent) return;
  shutdownSent = true;
  if (CVelMixerUSB* link = GetLink()) link->SendShutdown();
}

// Ends the name path at this object: its items are stored as "Mix.Effect", without the parents'
// names in front.
bool CVelMix::HasQualifiedName() const { return false; }

// A true mark climbs to the parents in the base; a false one goes down to the timeline, so
// keyframes don't stay marked after an upload.
void CVelMix::SetModified(bool flag) {
  CVelMixerBase::SetModified(flag);
  if (flag) return;
  keyframes.SetModified(false);
}

bool CVelMix::GetFlag(int i) const { return (i >= 1 && i <= 3) ? flags[i] : false; }

bool CVelMix::SetFlag(int i, bool value) {
  if (i < 1 || i > 3) return false;
  if (flags[i] == value) return true;
  flags[i] = value;
  NotePanelChange();
  return true;
}

void CVelMix::SetOutputMixOnRead(bool on) {
  if (outputMixOnRead == on) return;
  outputMixOnRead = on;
  NotePanelChange();
}

// Bank 0 is the default, so a transition outside the tree has it too; the comparison with the
// mixer's own transition singles out the panel's.
void CVelMix::NotePanelChange() {
  if (bank != 0) return;
  if (CVelMixer* mixer = GetMixer(); mixer && &mixer->transition == this) mixer->NoteChange();
}

std::int32_t CVelMix::GetValue(int i) const { return (i >= 1 && i <= 3) ? values[i] : -1; }

bool CVelMix::SetValue(int i, std::int32_t v) {
  if (i < 1 || i > 3) return false;
  values[i] = v;
  return true;
}

bool CVelMix::IsTimed(std::int32_t effect) {
  return effect == kEffectFade || effect == kEffectDissolve || effect == kEffectSwapFade ||
         effect == kEffectSwapDissolve;
}

bool CVelMix::IsTimedEffect() const { return IsTimed(GetEffect()); }

// The effect is stored first because IsTimedEffect reads it. A 45-frame Fade changed to Dissolve
// keeps 45; Cut to Fade raises 1 to 30; Fade to Cut asks for length 1 and returns the position to
// 0.
void CVelMix::ApplyEffect(std::int32_t e, bool direct) {
  values[kEffectValue] = e;
  if (IsTimed(e)) {
    if (duration <= 1) SetDuration(30);
  } else {
    SetDuration(1);
    if (direct) {
      if (duration >= 0 && position != 0) {
        position = 0;
        ShowFrameIfUnlocked();
      }
    } else {
      SetPosition(0);
    }
  }
  // Set last, because showing frame 0 above can clear the mark; the next play then uploads the
  // transition again.
  SetModified(true);
}

bool CVelMix::SetEffect(std::int32_t e) {
  if (e < kEffectCut || e > kEffectSwapDissolve) return false;
  if (e == GetEffect()) return true;
  ApplyEffect(e, true);
  return true;
}

// A refusal changes nothing here. Shortening 30 frames to 10 pulls a position of 20 back to 10,
// without showing that frame.
bool CVelMix::SetDuration(std::int32_t d) {
  if (d < 1 || d > 300) return false;
  if (d == duration) return true;
  // End moves first: where a held Tween stands at d, End cannot go, and the
  // duration stays with it.
  if (!keyframes.SetEndPosition(d)) return false;
  duration = d;
  if (position > d) position = d;
  SetModified(true);
  return true;
}

void CVelMix::TakeDuration(std::int32_t d) {
  if (d >= 1 && d <= 300 && d != duration) SetDuration(d);
}

// Frames run from 0 to the duration inclusive; an untimed effect accepts 1 but stays at 0. The
// result tells whether p was accepted, not whether the board played it.
bool CVelMix::SetPosition(std::int32_t p) {
  if (p < 0 || p > duration) return false;
  if (p == position) return true;
  position = IsTimedEffect() ? p : 0;
  CVelMixer* mixer = GetMixer();
  if (bank == 0 && mixer && !mixer->IsLocked()) {
    CVelMixerUSB* link = GetLink();
    if (link && EnsureUploaded(false)) {
      for (int i = kOutput1; i <= kOutput2; ++i)
        if (flags[i]) link->SendPlay(i, values[i], position);
      if (IsModified()) SetModified(false);
    }
  }
  if (bank == 0 && mixer && &mixer->transition == this) mixer->NoteChange();
  return true;
}

bool CVelMix::ShowFrameIfUnlocked() {
  CVelMixer* mixer = GetMixer();
  if (bank != 0 || !mixer || mixer->IsLocked()) return false;
  return ApplyPosition();
}

bool CVelMix::CanEditKeyframe() {
  auto it = keyframes.find(position);
  if (it == keyframes.end() || !it->second) return false;
  switch (it->second->GetNumber()) {
    case CVelMixerKeyframe::kTween:
      return false;
    case CVelMixerKeyframe::kEnd:
      return GetEffect() != kEffectSwap && GetEffect() != kEffectSwapFade &&
             GetEffect() != kEffectSwapDissolve;
    default:
      return true;
  }
}

CVelMixerKeyframe* CVelMix::FindKeyframe(std::int32_t number) {
  auto it = keyframes.FindKeyframe(number);
  return it == keyframes.end() ? nullptr : it->second;
}

// The order matters: ApplyEffect may set the length to 1 or 30, so the source's duration follows
// it, and the position is checked against the duration taken. The slots and the bank stay this
// object's own.
void CVelMix::CopyFrom(const CVelMix& source) {
  CVelMixerBase::CopyFrom(source);
  for (int i = 1; i <= 3; ++i) flags[i] = source.flags[i];
  std::int32_t e = source.GetEffect();
  if (e >= kEffectCut && e <= kEffectSwapDissolve && e != GetEffect()) ApplyEffect(e, false);
  TakeDuration(source.duration);
  if (source.position >= 0 && source.position <= duration && source.position != position) {
    position = IsTimedEffect() ? source.position : 0;
    ShowFrameIfUnlocked();
  }
  outputMixOnRead = source.outputMixOnRead;
  keyframes.CopyKeyframes(source.keyframes);
}

bool CVelMix::EnsureUploaded(bool force) {
  CVelMixerUSB* link = GetLink();
  if (!link) return false;
  if (!IsModified() && !force) {
    bool prepared = true;
    for (int i = kOutput1; i <= kOutput2; ++i)
      if (flags[i] && values[i] == 0) prepared = false;
    if (prepared) return true;
  }
  // Cleared before sending, so an old slot can't pass the check above later. The modified mark
  // goes even when the send fails; an enabled output still at 0 then causes another try.
  values[kOutput1] = 0;
  values[kOutput2] = 0;
  bool ok = link->SendTransition(this);
  if (IsModified()) SetModified(false);
  return ok;
}

bool CVelMix::ApplyPosition() {
  CVelMixerUSB* link = GetLink();
  if (!link || !EnsureUploaded(false)) return false;
  bool ok = true;
  for (int i = kOutput1; i <= kOutput2; ++i)
    if (flags[i]) ok = link->SendPlay(i, values[i], position) && ok;
  if (IsModified()) SetModified(false);
  return ok;
}

// Passes -1 where the other plays pass a frame. If output 2 refuses, output 1 may already be
// running and the position is unchanged. A 30-frame Fade ends at position 30.
bool CVelMix::Run() {
  CVelMixerUSB* link = GetLink();
  if (!link || !EnsureUploaded(false)) return false;
  for (int i = kOutput1; i <= kOutput2; ++i)
    if (flags[i] && !link->SendPlay(i, values[i], -1)) return false;
  if (duration >= 0 && position != duration) {
    position = IsTimedEffect() ? duration : 0;
    ShowFrameIfUnlocked();
  }
  return true;
}

bool CVelMix::Persist(int mode, palvo::PropertyContext* context) {
  if (mode == kPersistArchiveRead) {
    // The record is read into a copy and taken only whole: one cut short, or
    // holding a value no setter would take, leaves this transition as it was.
    palvo::Archive* archive = ArchiveOf(context);
    if (!archive) return false;
    // The copy starts from the present values and is given no parent, so marks set while reading
    // stay inside it.
    CVelMix read;
    read.CopyFrom(*this);
    if (!read.ReadRecord(*archive)) return false;
    TakeRecord(read);
    return true;
  }
  if (!CVelMixerBase::Persist(mode, context)) return false;
  bool ok = true;
  switch (mode) {
    case kPersistRegister: {
      palvo::BravikApplication* app = ApplicationOf(context);
      if (!app) return false;
      RegisterItem(*app, "Output1", "1");
      RegisterItem(*app, "Output2", "1");
      RegisterItem(*app, "Enabled", "1");
      RegisterItem(*app, "Effect", "0");
      RegisterItem(*app, "Duration", "30");
      break;
    }
    case kPersistLoad: {
      palvo::HostPropertyObject props;
      if (!OpenProperties(context, &props)) return false;
      const std::string prefix = GetPersistNames().itemPrefix;
      std::int32_t v = 0;
      if (ReadItemInt(props, prefix + "Output1", &v)) {
        // Two flags share this item: 1 means output 1 and mix on read are both on, 3 output 1
        // without mix on read, 2 neither.
        flags[kOutput1] = (v & 1) != 0;
        outputMixOnRead = (v & 2) == 0;
      } else {
        ok = false;
      }
      if (ReadItemInt(props, prefix + "Output2", &v))
        flags[kOutput2] = v == 1;
      else
        ok = false;
      if (ReadItemInt(props, prefix + "Enabled", &v))
        flags[kEffectEnabledFlag] = v == 1;
      else
        ok = false;
      if (ReadItemInt(props, prefix + "Effect", &v)) {
        // An effect out of range is skipped without failing the load. The duration must follow,
        // since ApplyEffect may replace it.
        if (v >= kEffectCut && v <= kEffectSwapDissolve && v != GetEffect())
          ApplyEffect(v, false);
      } else {
        ok = false;
      }
      if (ReadItemInt(props, prefix + "Duration", &v))
        TakeDuration(v);
      else
        ok = false;
      props.Detach();
      break;
    }
    case kPersistSave: {
      palvo::HostPropertyObject props;
      if (!OpenProperties(context, &props)) return false;
      const std::string prefix = GetPersistNames().itemPrefix;
      ok = WriteItemInt(props, prefix + "Output1",
                        (flags[kOutput1] ? 1 : 0) + (outputMixOnRead ? 0 : 2));
      ok = WriteItemInt(props, prefix + "Output2", flags[kOutput2] ? 1 : 0) && ok;
      ok = WriteItemInt(props, prefix + "Enabled", flags[kEffectEnabledFlag] ? 1 : 0) && ok;
      ok = WriteItemInt(props, prefix + "Effect", GetEffect()) && ok;
      ok = WriteItemInt(props, prefix + "Duration", duration) && ok;
      props.Detach();
      break;
    }
    case kPersistArchiveWrite: {
      palvo::Archive* archive = ArchiveOf(context);
      ok = archive &&
           archive->WriteU8(static_cast<std::uint8_t>((flags[kOutput1] ? 1 : 0) |
                                                      (outputMixOnRead ? 0 : 2))) &&
           archive->WriteU8(flags[kOutput2] ? 1 : 0) &&
           archive->WriteU8(flags[kEffectEnabledFlag] ? 1 : 0) &&
           archive->WriteI32(GetEffect()) && archive->WriteI32(duration);
      break;
    }
    default:
      return false;
  }
  // After a failure the keyframes are skipped, but values already loaded or written stay.
  if (!ok) return false;
  return keyframes.Persist(mode, context) && ok;
}

bool CVelMix::ReadRecord(palvo::Archive& archive) {
  if (!CVelMixerBase::Persist(kPersistArchiveRead, &archive)) return false;
  std::uint8_t b = 0, out2 = 0, enabled = 0;
  std::int32_t effect = 0, frames = 0;
  if (!archive.ReadU8(&b) || !archive.ReadU8(&out2) || !archive.ReadU8(&enabled) ||
      !archive.ReadI32(&effect) || !archive.ReadI32(&frames))
    return false;
  // Checked before either is taken, because TakeDuration would silently drop a bad length instead
  // of rejecting the record.
  if (effect < kEffectCut || effect > kEffectSwapDissolve || frames < 1 || frames > 300)
    return false;
  flags[kOutput1] = (b & 1) != 0;
  bool mixOnRead = (b & 2) == 0;
  flags[kOutput2] = out2 != 0;
  flags[kEffectEnabledFlag] = enabled != 0;
  if (effect != GetEffect()) ApplyEffect(effect, false);
  TakeDuration(frames);
  // Another producer may write one more byte, the "Output Mix on Read" flag,
  // before the keyframe map. The map's record starts with its version and a
  // count whose top byte is never 0, so a zero fourth byte after the
  // candidate marks the extra byte.
  unsigned char ahead[5];
  // Bytes 01 02 00 00 00 give w = 2, so the 01 is consumed as the flag and overrules bit 1 of the
  // first byte. With a nonzero fifth byte nothing is consumed. If Peek fails, bit 1 stands.
  if (archive.Peek(ahead, 5)) {
    const std::uint32_t w = std::uint32_t(ahead[1]) | std::uint32_t(ahead[2]) << 8 |
                            std::uint32_t(ahead[3]) << 16 | std::uint32_t(ahead[4]) << 24;
    if (w < 0x01000000u) {
      std::uint8_t x = 0;
      archive.ReadU8(&x);
      mixOnRead = x != 0;
    }
  }
  outputMixOnRead = mixOnRead;
  return keyframes.Persist(kPersistArchiveRead, &archive) && keyframes.ValuesInRange();
}

void CVelMix::TakeRecord(const CVelMix& read) {
  CopyFrom(read);
  // A copy keeps the map's own version; the record carries it.
  keyframes.CVelMixerBase::CopyFrom(read.keyframes);
}
