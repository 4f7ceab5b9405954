/*
 * Holds the setup values in memory, moves them to and from the registry, and raises the modified
 * mark when a sync generator value really changes. The sync generator's setters check the range
 * where there is one and then share two small store helpers; loading and copying use the same
 * setters, so they obey the same rules. The USB limits assign their fields directly and raise no
 * mark. The setup group passes loading, saving, copying and the clearing of marks down to its
 * parts, then handles the output labels itself.
 */
#include "model/setup.h"

#include "link/usb_link.h"
#include "model/mixer.h"

// ---------------------------------------------------------------- sync generator

bool CVelMixerSyncGen::Store(std::int32_t& field, std::int32_t v) {
  // True means the value was accepted, not that it changed: storing the current value again
  // succeeds and leaves the modified mark as it was.
  if (field != v) {
    field = v;
    SetModified(true);
  }
  return true;
}

bool CVelMixerSyncGen::StoreFlag(bool& field, bool v) {
  if (field != v) {
    field = v;
    SetModified(true);
  }
  return true;
}

bool CVelMixerSyncGen::SetHDelay(std::int32_t v) { return Store(hDelay, v); }
bool CVelMixerSyncGen::SetVDelay(std::int32_t v) { return Store(vDelay, v); }

bool CVelMixerSyncGen::SetGenlock(std::int32_t v) {
  // A refused value returns before Store, so the old setting and the modified mark both stay.
  if (v < kGenlockAnalog || v > kGenlockFreeRun) return false;
  return Store(genlock, v);
}

bool CVelMixerSyncGen::SetVideoStandard(std::int32_t v) {
  if (v != kStandardNtsc && v != kStandardPal) return false;
  return Store(videoStandard, v);
}

bool CVelMixerSyncGen::SetHDStandard(std::int32_t v) {
  if (v < 1 || v > 5) return false;
  return Store(hdStandard, v);
}

bool CVelMixerSyncGen::SetHDSharpness(std::int32_t v) { return Store(hdSharpness, v); }

bool CVelMixerSyncGen::SetAncillaryData(std::int32_t output, bool on) {
  // Outputs count from 1 and the array from 0: output 2 is kept in ancillaryData[1], and output 0
  // or 3 is refused before it can index outside.
  if (output < 1 || output > 2) return false;
  return StoreFlag(ancillaryData[output - 1], on);
}

bool CVelMixerSyncGen::GetAncillaryData(std::int32_t output) const {
  // An output number out of range reads the same as one that is switched off.
  return (output >= 1 && output <= 2) ? ancillaryData[output - 1] : false;
}

bool CVelMixerSyncGen::ResetHD() {
  CVelMixerUSB* link = GetLink();
  return link && link->SendHDSetup(true);
}

void CVelMixerSyncGen::CopyFrom(const CVelMixerSyncGen& other) {
  // The base part is copied first, then the values go through the setters, so this object is
  // marked modified where a value differs from its own.
  CVelMixerBase::CopyFrom(other);
  SetHDelay(other.hDelay);
  SetVDelay(other.vDelay);
  SetGenlock(other.genlock);
  SetVideoStandard(other.videoStandard);
  SetAncillaryData(1, other.ancillaryData[0]);
  SetAncillaryData(2, other.ancillaryData[1]);
  SetHDStandard(other.hdStandard);
  SetHDSharpness(other.hdSharpness);
}

bool CVelMixerSyncGen::Persist(int mode, palvo::PropertyContext* /*context*/) {
  if (mode == kPersistRegister) return true;
  ScopedRegKey key(OpenRegKey(palvo::kHkeyLocalMachine, false));
  if (!key.IsValid()) return false;
  if (mode == kPersistLoad) {
    bool ok = true;
    std::int32_t v = 0;
    // A missing value is skipped; the first six are required for success.
    auto read = [&](const char* valueName, bool required, auto&& apply) {
      // Only a missing required value makes the load fail. The setter's result is not looked at: a
      // stored Genlock of 7 is refused by SetGenlock, the previous value stays, and the load can
      // still return true.
      if (ReadRegDword(key.Get(), valueName, &v))
        apply(v);
      else if (required)
        ok = false;
    };
    read("HDelay", true, [&](std::int32_t x) { SetHDelay(x); });
    read("VDelay", true, [&](std::int32_t x) { SetVDelay(x); });
    read("Genlock", true, [&](std::int32_t x) { SetGenlock(x); });
    read("Video Standard", true, [&](std::int32_t x) { SetVideoStandard(x); });
    read("Output1 AncillaryData", true, [&](std::int32_t x) { SetAncillaryData(1, x != 0); });
    read("Output2 AncillaryData", true, [&](std::int32_t x) { SetAncillaryData(2, x != 0); });
    // When either HD value is absent, the current setting stays and the result is unaffected.
    read("HD Standard", false, [&](std::int32_t x) { SetHDStandard(x); });
    read("HD Sharpness", false, [&](std::int32_t x) { SetHDSharpness(x); });
    return ok;
  }
  if (mode == kPersistSave) {
    bool ok = WriteRegDword(key.Get(), "HDelay", hDelay);
    // The write stands before `&& ok`, so each value is attempted even after an earlier one
    // failed; the other way round, the first failure would skip the rest.
    ok = WriteRegDword(key.Get(), "VDelay", vDelay) && ok;
    ok = WriteRegDword(key.Get(), "Genlock", genlock) && ok;
    ok = WriteRegDword(key.Get(), "Video Standard", videoStandard) && ok;
    ok = WriteRegDword(key.Get(), "Output1 AncillaryData", ancillaryData[0] ? 1 : 0) && ok;
    ok = WriteRegDword(key.Get(), "Output2 AncillaryData", ancillaryData[1] ? 1 : 0) && ok;
    ok = WriteRegDword(key.Get(), "HD Standard", hdStandard) && ok;
    ok = WriteRegDword(key.Get(), "HD Sharpness", hdSharpness) && ok;
    return ok;
  }
  return false;
}

// ---------------------------------------------------------------- USB limits

bool CVelMixerUSBLimits::SetLimitEnabled(bool on) {
  limitEnabled = on;
  return true;
}

bool CVelMixerUSBLimits::SetBlockSize(std::int32_t bytes) {
  blockSize = bytes;
  return true;
}

bool CVelMixerUSBLimits::SetDelay(std::int32_t milliseconds) {
  delayMs = milliseconds;
  return true;
}

void CVelMixerUSBLimits::CopyFrom(const CVelMixerUSBLimits& other) {
  CVelMixerBase::CopyFrom(other);
  // These setters accept any number and raise no modified mark, so the three values arrive exactly
  // as the source holds them.
  SetLimitEnabled(other.limitEnabled);
  SetBlockSize(other.blockSize);
  SetDelay(other.delayMs);
}

bool CVelMixerUSBLimits::Persist(int mode, palvo::PropertyContext* /*context*/) {
  if (mode == kPersistRegister) return true;
  // Other modes are turned away before the registry is touched.
  if (mode != kPersistLoad && mode != kPersistSave) return false;
  ScopedRegKey key(OpenRegKey(palvo::kHkeyLocalMachine, false));
  if (!key.IsValid()) return false;
  if (mode == kPersistLoad) {
    bool ok = true;
    std::int32_t v = 0;
    // Each value is read on its own: a missing one keeps its current setting and makes the result
    // false, but those after it are still loaded.
    if (ReadRegDword(key.Get(), "USB Limit", &v))
      limitEnabled = v != 0;
    else
      ok = false;
    if (ReadRegDword(key.Get(), "USB Block Size", &v))
      blockSize = v;
    else
      ok = false;
    if (ReadRegDword(key.Get(), "USB Delay", &v))
      delayMs = v;
    else
      ok = false;
    return ok;
  }
  bool ok = WriteRegDword(key.Get(), "USB Limit", limitEnabled ? 1 : 0);
  ok = WriteRegDword(key.Get(), "USB Block Size", blockSize) && ok;
  ok = WriteRegDword(key.Get(), "USB Delay", delayMs) && ok;
  return ok;
}

// ---------------------------------------------------------------- setup group

CVelMixerSetup::CVelMixerSetup()
    : inputs{CVelMixerInput(1), CVelMixerInput(2), CVelMixerInput(3), CVelMixerInput(4),
             CVelMixerInput(5)} {
  name = "Setup";
  // Numbering through SetIndex is what gives the inputs their default labels, "CH1" to "CH4" and
  // "ON" for input 5; the constructor argument alone sets only the name.
  for (int n = 1; n <= 5; ++n) {
    inputs[n - 1].SetParent(this);
    inputs[n - 1].SetIndex(n);
  }
  syncGen.SetParent(this);
  usbLimits.SetParent(this);
}

CVelMixerInput* CVelMixerSetup::GetInput(std::int32_t n) {
  return (n >= 1 && n <= 5) ? &inputs[n - 1] : nullptr;
}

const char* CVelMixerSetup::GetOutputLabel(std::int32_t i) const {
  // The pointer leads into the stored string, so it is good only until that label is next set,
  // copied over or loaded.
  return (i == 1 || i == 2) ? outputLabels[i - 1].c_str() : nullptr;
}

bool CVelMixerSetup::SetOutputLabel(std::int32_t i, std::string text) {
  if (i != 1 && i != 2) return false;
  // An unchanged label counts as success but reports no change to the root.
  if (outputLabels[i - 1] == text) return true;
  outputLabels[i - 1] = std::move(text);
  // The panel shows the output labels.
  if (CVelMixer* mixer = GetMixer()) mixer->NoteChange();
  return true;
}

void CVelMixerSetup::SetModified(bool flag) {
  CVelMixerBase::SetModified(flag);
  // Setting the mark concerns the group alone; only clearing it goes down to the parts, so that
  // after a clear none of them still counts as modified.
  if (flag) return;
  syncGen.SetModified(false);
  for (auto& input : inputs) input.SetModified(false);
  usbLimits.SetModified(false);
}

void CVelMixerSetup::CopyFrom(const CVelMixerSetup& other) {
  CVelMixerBase::CopyFrom(other);
  syncGen.CopyFrom(other.syncGen);
  // CopyValuesFrom takes over the input's number as well, so both arrays must hold their inputs in
  // the same order.
  for (int i = 0; i < 5; ++i) inputs[i].CopyValuesFrom(other.inputs[i]);
  usbLimits.CopyFrom(other.usbLimits);
  outputLabels[0] = other.outputLabels[0];
  outputLabels[1] = other.outputLabels[1];
}

bool CVelMixerSetup::Persist(int mode, palvo::PropertyContext* context) {
  if (mode == kPersistRegister) return true;
  // The parts run before the group's own mode check and refuse unsupported modes themselves. A
  // failing part does not stop the others, and what they have loaded stays even when the result is
  // false.
  bool ok = syncGen.Persist(mode, context);
  for (auto& input : inputs) ok = input.Persist(mode, context) && ok;
  ok = usbLimits.Persist(mode, context) && ok;
  if (mode != kPersistLoad && mode != kPersistSave) return false;
  ScopedRegKey key(CreateRegKey(palvo::kHkeyCurrentUser, false));
  if (!key.IsValid()) return false;
  for (int i = 0; i < 2; ++i) {
    // Gives the value names "Output1 Label" and "Output2 Label". Loading fills the strings
    // directly, without SetOutputLabel and its change notice.
    const std::string valueName = "Output" + std::to_string(i + 1) + " Label";
    if (mode == kPersistLoad)
      ok = ReadRegString(key.Get(), valueName, &outputLabels[i]) && ok;
    else
      ok = WriteRegString(key.Get(), valueName, outputLabels[i]) && ok;
  }
  return ok;
}
