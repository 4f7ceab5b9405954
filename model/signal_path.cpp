/*
 * Models the path of a picture through the mixer: inputs with their look, layers with a route and
 * a fade, and outputs that each own five layers and a keyer switch. Levels are percentages to
 * callers but are stored as fades from 0 to 255. Within a timeline, a route or keyer change can be
 * spread to the same output in every keyframe, while a level belongs to one output only. Inputs
 * are kept in the registry; outputs and layers go to host properties or an archive, where an
 * output writes its base part, its keyer and then its layers, and reading must follow that same
 * order.
 */
#include "model/signal_path.h"

#include <cmath>

#include "host/bravik.h"
#include "model/keyframe_map.h"
#include "model/mixer.h"
#include "platform/archive.h"
#include "platform/system_colors.h"

namespace {

// Single-precision constants of the level scale: 100/255 and 2.55.
constexpr float kFadeToPercent = 0.39215687f;
constexpr float kPercentToFade = 2.55f;

}  // namespace

// Every fade from 0 to 255 survives the trip through PercentToFade: 128 gives about 50.196 %,
// times 2.55 is about 128.0, and adding 0.5 and truncating gives 128 again.
float FadeToPercent(std::int32_t fade) { return static_cast<float>(fade) * kFadeToPercent; }

std::int32_t PercentToFade(float percent) {
  double p = percent;
  if (!(p >= 0.0)) p = 0.0;  // also catches NaN
  // With the cap, 100 % gives just under 255.5 and truncates to 255, the highest fade. It also
  // stops infinity and huge values before the integer conversion, which could not represent them.
  if (p > 100.0) p = 100.0;
  // The product is formed in double precision: 50 % gives 127.4999976 + 0.5,
  // which truncates to 127 as the board's users expect.
  return static_cast<std::int32_t>(p * static_cast<double>(kPercentToFade) + 0.5);
}

// ---------------------------------------------------------------- inputs

std::string CVelMixerInput::ObjectName(std::int32_t n) {
  // The result is also the start of the registry value names, as in "Program Label" or "Input3
  // Shape", so changing it would lose settings already stored.
  if (n == 5) return "Program";
  return "Input" + std::to_string(n);
}

// The index is left for SetIndex, so that numbering a fresh input gives it its
// default label.
CVelMixerInput::CVelMixerInput(std::int32_t n)
    : bgColor(palvo::ButtonFaceColor()), fgColor(palvo::ButtonTextColor()) {
  name = ObjectName(n);
}

void CVelMixerInput::SetIndex(std::int32_t n) {
  // The default is given only when the label is empty and the number really changes: a fresh input
  // numbered 2 becomes "CH2", but a label already set survives renumbering. The test must come
  // before `index` is assigned.
  if (label.empty() && n != index) label = (n == 5) ? "ON" : "CH" + std::to_string(n);
  index = n;
  name = ObjectName(n);
}

palvo::ColorRef CVelMixerInput::GetColor(int which) const {
  if (which == 0) return bgColor;
  if (which == 1) return fgColor;
  // A selector other than 0 or 1 gets this fixed value instead of an error; SetColor refuses the
  // same selectors with false.
  return 0xBAADBAAD;
}

bool CVelMixerInput::SetColor(int which, palvo::ColorRef colour) {
  if (which == 0)
    bgColor = colour;
  else if (which == 1)
    fgColor = colour;
  else
    return false;
  return true;
}

void CVelMixerInput::SetLabel(std::string text) {
  // The same text again returns early, so the root hears only of real changes.
  if (text == label) return;
  label = std::move(text);
  if (CVelMixer* mixer = GetMixer()) mixer->NoteChange();
}

bool CVelMixerInput::SetShape(bool on) {
  // Input 5, the program, takes no shape setting; Persist likewise stores the shape for inputs 1
  // to 4 only.
  if (index == 5) return false;
  if (shape != on) {
    shape = on;
    SetModified(true);
  }
  return true;
}

void CVelMixerInput::CopyValuesFrom(const CVelMixerInput& other) {
  CVelMixerBase::CopyFrom(other);
  // The fields are assigned directly, so SetIndex gives no default label here and an empty label
  // in the source stays empty.
  index = other.index;
  label = other.label;
  bgColor = other.bgColor;
  fgColor = other.fgColor;
  shape = other.shape;
}

bool CVelMixerInput::Persist(int mode, palvo::PropertyContext* /*context*/) {
  if (mode == kPersistRegister) return true;
  if (mode != kPersistLoad && mode != kPersistSave) return false;
  const bool load = mode == kPersistLoad;
  bool ok = true;
  {
    // Label and colours belong to the user, the shape to the machine, hence two keys. If this one
    // cannot be had, the shape is not reached either.
    ScopedRegKey user(CreateRegKey(palvo::kHkeyCurrentUser, false));
    if (!user.IsValid()) return false;
    if (load) {
      std::int32_t colour = 0;
      ok = ReadRegString(user.Get(), name + " Label", &label) && ok;
      // A missing colour leaves the current one in place and makes the result false, but the
      // remaining values are still read.
      if (ReadRegDword(user.Get(), name + " BgColor", &colour))
        bgColor = static_cast<palvo::ColorRef>(colour);
      else
        ok = false;
      if (ReadRegDword(user.Get(), name + " FgColor", &colour))
        fgColor = static_cast<palvo::ColorRef>(colour);
      else
        ok = false;
    } else {
      ok = WriteRegString(user.Get(), name + " Label", label) && ok;
      ok = WriteRegDword(user.Get(), name + " BgColor", static_cast<std::int32_t>(bgColor)) && ok;
      ok = WriteRegDword(user.Get(), name + " FgColor", static_cast<std::int32_t>(fgColor)) && ok;
    }
  }
  // This key is required for input 5 too, although nothing is read or written for it here.
  ScopedRegKey machine(OpenRegKey(palvo::kHkeyLocalMachine, false));
  if (!machine.IsValid()) return false;
  if (index >= 1 && index <= 4) {
    if (load) {
      std::int32_t value = 0;
      if (ReadRegDword(machine.Get(), name + " Shape", &value))
        shape = value != 0;
      else
        ok = false;
    } else {
      ok = WriteRegDword(machine.Get(), name + " Shape", shape ? 1 : 0) && ok;
    }
  }
  return ok;
}

// ---------------------------------------------------------------- layers

CVelMixerLayer::CVelMixerLayer(std::int32_t n) : index(n), route(n) {
  // Layer n starts routed to n, so layer 3 shows route 3 until told otherwise; layer 0 carries the
  // name "Output".
  name = n == 0 ? "Output" : "Layer" + std::to_string(n);
}

bool CVelMixerLayer::SetRoute(std::int32_t r) {
  if (r < 0 || r > 4) return false;
  if (route != r) {
    route = r;
    SetModified(true);
  }
  return true;
}

bool CVelMixerLayer::SetFade(std::int32_t f) {
  if (f < 0 || f > 255) return false;
  if (fade != f) {
    fade = f;
    SetModified(true);
  }
  return true;
}

void CVelMixerLayer::CopyFrom(const CVelMixerLayer& other) {
  CVelMixerBase::CopyFrom(other);
  index = other.index;
  SetRoute(other.route);
  // A fade in range comes through the percent scale unchanged, while one outside is clamped: 300
  // gives about 117.6 %, is capped at 100 % and arrives as 255. A route out of range is refused
  // instead, and this layer keeps its own.
  SetFade(PercentToFade(FadeToPercent(other.fade)));
}

bool CVelMixerLayer::ValuesInRange() const {
  // Persist fills both fields without the setters' checks, so loaded values can lie outside these
  // ranges until this test is made.
  return route >= 0 && route <= 4 && fade >= 0 && fade <= 255;
}

bool CVelMixerLayer::Persist(int mode, palvo::PropertyContext* context) {
  if (!CVelMixerBase::Persist(mode, context)) return false;
  switch (mode) {
    case kPersistRegister: {
      palvo::BravikApplication* app = ApplicationOf(context);
      if (!app) return false;
      RegisterItem(*app, "Route", "0");
      RegisterItem(*app, "Fade", "255");
      return true;
    }
    case kPersistLoad:
    case kPersistSave: {
      palvo::HostPropertyObject props;
      if (!OpenProperties(context, &props)) return false;
      std::string prefix = GetPersistNames().itemPrefix;
      bool ok;
      if (mode == kPersistLoad) {
        // Both items are tried even if the first fails, and `ok` is returned only after Detach,
        // which therefore runs on failure too.
        ok = ReadItemInt(props, prefix + "Route", &route);
        ok = ReadItemInt(props, prefix + "Fade", &fade) && ok;
      } else {
        ok = WriteItemInt(props, prefix + "Route", route);
        ok = WriteItemInt(props, prefix + "Fade", fade) && ok;
      }
      props.Detach();
      return ok;
    }
    case kPersistArchiveRead: {
      palvo::Archive* archive = ArchiveOf(context);
      // Both numbers are read into locals first, so a broken archive leaves route and fade
      // untouched rather than half replaced. Route comes before fade, as in the write below.
      std::int32_t r = 0, f = 0;
      if (!archive || !archive->ReadI32(&r) || !archive->ReadI32(&f)) return false;
      route = r;
      fade = f;
      return true;
    }
    case kPersistArchiveWrite: {
      palvo::Archive* archive = ArchiveOf(context);
      return archive && archive->WriteI32(route) && archive->WriteI32(fade);
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------- outputs

CVelMixerOutput::CVelMixerOutput(std::int32_t n)
    : index(-1),
      layers{CVelMixerLayer(0), CVelMixerLayer(1), CVelMixerLayer(2), CVelMixerLayer(3),
             CVelMixerLayer(4)} {
  for (auto& layer : layers) layer.SetParent(this);
  // With any other number the output keeps index -1 and counts as not numbered; IsEnabled and
  // SetEnabled then return false.
  if (n >= 1 && n <= 2) SetIndex(n);
}

void CVelMixerOutput::SetIndex(std::int32_t n) {
  if (n < 1 || n > 2) return;
  index = n;
  name = "Output" + std::to_string(n);
}

CVelMixerLayer* CVelMixerOutput::GetLayer(int i) {
  return (i >= 0 && i <= 4) ? &layers[i] : nullptr;
}

const CVelMixerLayer* CVelMixerOutput::GetLayer(int i) const {
  return (i >= 0 && i <= 4) ? &layers[i] : nullptr;
}

std::int32_t CVelMixerOutput::GetRoute(int i) const {
  // 0 is also a valid route, so this result alone does not tell a bad layer number from a layer
  // routed to 0.
  return (i >= 0 && i <= 4) ? layers[i].GetRoute() : 0;
}

namespace {

// The keyframe map that holds `output`, or null when the output is not inside
// a keyframe of a map.
CVelMixerKeyframeMap* TimelineOf(CVelMixerOutput& output) {
  // An output without a parent is fine here: a dynamic_cast of a null pointer yields null.
  auto* keyframe = dynamic_cast<CVelMixerKeyframe*>(output.GetParent());
  if (!keyframe) return nullptr;
  return dynamic_cast<CVelMixerKeyframeMap*>(keyframe->GetParent());
}

}  // namespace

bool CVelMixerOutput::SetRoute(int i, std::int32_t r, bool thisOnly) {
  if (thisOnly) {
    if (i < 0 || i > 4 || r < 0 || r > 4) return false;
    return layers[i].SetRoute(r);
  }
  CVelMixerKeyframeMap* map = TimelineOf(*this);
  // Outside a timeline, a call meant for all keyframes changes nothing, not even this output.
  if (!map) return false;
  bool ok = true;
  for (auto& [position, keyframe] : *map) {
    // The output of the same number is taken from each keyframe, this one's own included. With
    // three keyframes and index 2, three nested calls set output 2; they pass `thisOnly` as true,
    // which ends the recursion and applies the range checks. An empty keyframe makes the result
    // false without stopping the rest.
    CVelMixerOutput* same = keyframe ? keyframe->GetOutput(index) : nullptr;
    ok = (same && same->SetRoute(i, r, true)) && ok;
  }
  return ok;
}

float CVelMixerOutput::GetLevel(int i) const {
  return (i >= 0 && i <= 4) ? FadeToPercent(layers[i].GetFade()) : 0.0f;
}

bool CVelMixerOutput::SetLevel(int i, float percent) {
  if (i < 0 || i > 4) return false;
  // A percentage out of range is clamped, not refused: -5 stores 0 and 120 stores 255. Only a bad
  // layer number gives false.
  return layers[i].SetFade(PercentToFade(percent));
}

void CVelMixerOutput::SetKeyer(bool on, bool thisOnly) {
  if (thisOnly) {
    if (keyerOn != on) {
      keyerOn = on;
      SetModified(true);
    }
    return;
  }
  CVelMixerKeyframeMap* map = TimelineOf(*this);
  if (!map) return;
  // Works as SetRoute does across the timeline, but reports nothing: keyframes that are empty or
  // lack the output are passed over.
  for (auto& [position, keyframe] : *map) {
    if (CVelMixerOutput* same = keyframe ? keyframe->GetOutput(index) : nullptr)
      same->SetKeyer(on, true);
  }
}

bool CVelMixerOutput::IsEnabled() {
  CVelMixer* mixer = GetMixer();
  if (!mixer || index < 1 || index > 3) return false;
  // The flag lives in the root's transition, not in this object, so all outputs of one number
  // under the same root share it, whichever keyframe they are in.
  return mixer->transition.GetFlag(index);
}

bool CVelMixerOutput::SetEnabled(bool on) {
  CVelMixer* mixer = GetMixer();
  if (!mixer || index < 1 || index > 3) return false;
  return mixer->transition.SetFlag(index, on);
}

void CVelMixerOutput::CopyFrom(const CVelMixerOutput& other) {
  CVelMixerBase::CopyFrom(other);
  index = other.index;
  // `thisOnly` keeps the copy to this output; without it the keyer would be switched in every
  // keyframe of the timeline.
  SetKeyer(other.keyerOn, true);
  for (int i = 0; i < 5; ++i) layers[i].CopyFrom(other.layers[i]);
}

bool CVelMixerOutput::ValuesInRange() const {
  for (const auto& layer : layers)
    if (!layer.ValuesInRange()) return false;
  return true;
}

void CVelMixerOutput::SetModified(bool flag) {
  CVelMixerBase::SetModified(flag);
  // As in the setup group, only clearing the mark reaches the layers.
  if (flag) return;
  for (auto& layer : layers) layer.SetModified(false);
}

bool CVelMixerOutput::Persist(int mode, palvo::PropertyContext* context) {
  if (!CVelMixerBase::Persist(mode, context)) return false;
  bool ok = true;
  switch (mode) {
    case kPersistRegister:
      if (palvo::BravikApplication* app = ApplicationOf(context))
        RegisterItem(*app, "KeyerOn", "0");
      else
        return false;
      break;
    case kPersistLoad:
    case kPersistSave: {
      palvo::HostPropertyObject props;
      if (!OpenProperties(context, &props)) return false;
      std::string item = GetPersistNames().itemPrefix + "KeyerOn";
      if (mode == kPersistLoad) {
        std::int32_t value = 0;
        ok = ReadItemInt(props, item, &value);
        // Only a stored 1 switches the keyer on here, whereas the archive takes any byte but 0.
        // When the item cannot be read, the keyer stays as it was and the layers are not loaded.
        if (ok) keyerOn = value == 1;
      } else {
        ok = WriteItemInt(props, item, keyerOn ? 1 : 0);
      }
      props.Detach();
      if (!ok) return false;
      break;
    }
    case kPersistArchiveRead: {
      std::uint8_t b = 0;
      palvo::Archive* archive = ArchiveOf(context);
      // Failing here must end the read: the layers follow this byte in the archive, and without it
      // their position is lost.
      if (!archive || !archive->ReadU8(&b)) return false;
      keyerOn = b != 0;
      break;
    }
    case kPersistArchiveWrite:
      if (palvo::Archive* archive = ArchiveOf(context); !archive || !archive->WriteU8(keyerOn ? 1 : 0))
        return false;
      break;
    default:
      return false;
  }
  // The layers run last, in order from 0 to 4, which fixes their place in the archive. Each is
  // called even after one has failed, and a single failure makes the whole result false.
  for (auto& layer : layers) ok = layer.Persist(mode, context) && ok;
  return ok;
}
