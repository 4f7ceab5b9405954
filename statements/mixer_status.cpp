#include "statements/mixer_status.h"

#include "statements/json_writer.h"
#include "statements/message_text.h"
#include "model/mixer.h"
#include "panel/panel_commands.h"

namespace palvo {

namespace {

struct Named {
  const char* display;  // as the panel and the setup dialog show it
  const char* json;     // as the JSON document names it
};

Named EffectName(int effect) {
  static const Named names[] = {{"Cut", "cut"},   {"Fade", "fade"},
                                {"Dissolve", "dissolve"}, {"Swap", "swap"},
                                {"Swap/Fade", "swap-fade"}, {"Swap/Dissolve", "swap-dissolve"}};
  if (effect >= 0 && effect < 6) return names[effect];
  return {"unknown", "unknown"};
}

Named GenlockName(int genlock) {
  static const Named names[] = {{"analog", "analog"}, {"digital", "digital"},
                                {"free run", "free-run"}};
  if (genlock >= 0 && genlock < 3) return names[genlock];
  return {"unknown", "unknown"};
}

// The HD standards by the names the setup dialog gives them.
const char* HdName(int standard) {
  static const char* const names[] = {"1080i 16:9", "1080i Crop", "1080i 4:3", "720p 16:9",
                                      "720p Crop"};
  return standard >= 1 && standard <= 5 ? names[standard - 1] : "unknown";
}

std::string OnOff(bool on) { return on ? "on" : "off"; }
// A label in double quotes. A quote or backslash in it takes a backslash
// before it, as in the JSON form and the registry's text, so that the label
// ends where its quotes do and a \xNN escape (of a character Printable does
// not show) cannot be mistaken for text.
std::string Label(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string quoted = "\"";
  quoted += Printable(escaped);
  return quoted + "\"";
}

std::string RouteText(int route) {
  return route == 0 ? "the mix" : "layer " + std::to_string(route) + " alone";
}

std::string KeyframeText(const MixerStatus& s) {
  switch (s.keyframe) {
    case -1: return "between keyframes";
    case 0: return "Begin";
    case 1: return "End";
    default: return "keyframe " + std::to_string(s.keyframe);
  }
}

OutputStatus ReadOutput(CVelMixer& mixer, const CVelMixerOutput& output, int n) {
  OutputStatus s;
  s.output = n;
  if (const char* label = mixer.setup.GetOutputLabel(n)) s.label = label;
  s.enabled = mixer.transition.GetFlag(n);
  s.route = output.GetRoute(0);
  s.keyer = output.IsKeyerOn();
  s.percent = ShownPercent(output.GetLevel(0));
  s.fade = output.GetLayer(0)->GetFade();
  for (int i = 1; i <= 4; ++i) {
    LayerStatus& layer = s.layers[i - 1];
    layer.layer = i;
    layer.input = output.GetRoute(i);
    if (CVelMixerInput* input = layer.input >= 1 && layer.input <= 4 ? mixer.GetInput(layer.input)
                                                                     : nullptr)
      layer.label = input->GetLabel();
    layer.percent = ShownPercent(output.GetLevel(i));
    layer.fade = output.GetLayer(i)->GetFade();
  }
  return s;
}

}  // namespace

const char* LinkStateName(LinkState state) {
  switch (state) {
    case LinkState::Connected: return "connected";
    case LinkState::NotConnected: return "not connected";
    case LinkState::CommunicationsError: return "communications error";
  }
  return "unknown";
}

MixerStatus ReadMixerStatus(CVelMixer& mixer) {
  MixerStatus s;
  {
    CVelMixerKeyframePtr current(mixer.GetCurrentKeyframe());
    if (current) {
      for (int n = 1; n <= 2; ++n) s.outputs[n - 1] = ReadOutput(mixer, *current->GetOutput(n), n);
      s.keyframe = current->GetNumber() == CVelMixerKeyframe::kTween ? -1 : current->GetNumber();
    }
  }
  s.programLabel = mixer.GetInput(5)->GetLabel();
  for (int n = 1; n <= 5; ++n) s.inputs[n - 1] = {n, mixer.GetInput(n)->GetLabel()};
  CVelMix& transition = mixer.transition;
  s.effect = transition.GetEffect();
  s.duration = transition.GetDuration();
  s.frame = transition.GetPosition();
  s.effectEnabled = transition.GetFlag(kEffectEnabledFlag);
  s.mixOnRead = transition.GetOutputMixOnRead();
  CVelMixerSyncGen* sync = mixer.GetSyncGen();
  s.genlock = sync->GetGenlock();
  s.videoStandard = sync->GetVideoStandard();
  s.hDelay = sync->GetHDelay();
  s.vDelay = sync->GetVDelay();
  for (int i = 1; i <= 4; ++i) s.shape[i - 1] = mixer.GetInput(i)->GetShape();
  for (int n = 1; n <= 2; ++n) s.ancillary[n - 1] = sync->GetAncillaryData(n);
  s.hdStandard = sync->GetHDStandard();
  s.hdSharpness = sync->GetHDSharpness();
  CVelMixerUSBLimits* limits = mixer.GetUSBLimits();
  s.usbLimit = limits->IsLimitEnabled();
  s.usbBlock = limits->GetBlockSize();
  s.usbDelay = limits->GetDelay();
  // One read of the link's state, so that "open" and "state" agree.
  s.linkState = mixer.link.GetState();
  s.linkOpen = s.linkState == LinkState::Connected;
  s.device = s.linkOpen ? mixer.link.GetDeviceIndex() : -1;
  return s;
}

std::vector<std::string> StatusLines(const MixerStatus& s) {
  std::vector<std::string> lines;
  for (const OutputStatus& o : s.outputs) {
    lines.push_back("output " + std::to_string(o.output) + " " + Label(o.label) + ": " +
                    (o.enabled ? "enabled" : "disabled") + ", route " + RouteText(o.route) +
                    ", keyer " + OnOff(o.keyer) +
                    (o.keyer ? " (" + Label(s.programLabel) + ")" : "") + ", level " +
                    std::to_string(o.percent) + " %");
    for (const LayerStatus& l : o.layers) {
      std::string input = l.input == 0 ? "off" : "input " + std::to_string(l.input) + " " + Label(l.label);
      lines.push_back("  layer " + std::to_string(l.layer) + ": " + input + " at " +
                      std::to_string(l.percent) + " %");
    }
  }
  std::string effect = "effect: " + std::string(EffectName(s.effect).display);
  if (s.effect == kEffectFade || s.effect == kEffectDissolve || s.effect == kEffectSwapFade ||
      s.effect == kEffectSwapDissolve)
    effect += " of " + std::to_string(s.duration) + " frames";
  effect += ", at frame " + std::to_string(s.frame) + " (" + KeyframeText(s) + "); effect " +
            (s.effectEnabled ? "enabled" : "disabled") + ", mix on read " + OnOff(s.mixOnRead);
  lines.push_back(effect);
  std::string shapes;
  for (std::size_t i = 0; i < s.shape.size(); ++i)
    shapes += (i ? " " : "") + std::to_string(i + 1) + " " + OnOff(s.shape[i]);
  lines.push_back("sync: genlock " + std::string(GenlockName(s.genlock).display) + ", " +
                  (s.videoStandard == kStandardPal ? "PAL" : "NTSC") + ", horizontal delay " +
                  std::to_string(s.hDelay) + ", vertical delay " + std::to_string(s.vDelay) +
                  ", shape " + shapes + ", ancillary data 1 " + OnOff(s.ancillary[0]) + " 2 " +
                  OnOff(s.ancillary[1]));
  lines.push_back("HD: " + std::string(HdName(s.hdStandard)) + " (standard " +
                  std::to_string(s.hdStandard) + "), sharpness " + std::to_string(s.hdSharpness));
  lines.push_back(s.linkOpen ? "link: open on device " + std::to_string(s.device)
                             : "link: closed (no board answers)");
  return lines;
}

std::string StatusJson(const MixerStatus& s) {
  JsonWriter json;
  json.BeginObject().Key("outputs").BeginArray();
  for (const OutputStatus& o : s.outputs) {
    json.BeginObject()
        .Key("output").Int(o.output)
        .Key("label").String(o.label)
        .Key("enabled").Bool(o.enabled)
        .Key("route").Int(o.route)
        .Key("keyer").Bool(o.keyer)
        .Key("level").Int(o.percent)
        .Key("fade").Int(o.fade)
        .Key("layers").BeginArray();
    for (const LayerStatus& l : o.layers) {
      json.BeginObject().Key("layer").Int(l.layer).Key("input").Int(l.input).Key("label");
      if (l.input == 0)
        json.Null();
      else
        json.String(l.label);
      json.Key("level").Int(l.percent).Key("fade").Int(l.fade).EndObject();
    }
    json.EndArray().EndObject();
  }
  json.EndArray();
  json.Key("program").BeginObject().Key("label").String(s.programLabel).EndObject();
  json.Key("inputs").BeginArray();
  for (const InputStatus& input : s.inputs)
    json.BeginObject().Key("input").Int(input.input).Key("label").String(input.label).EndObject();
  json.EndArray();
  json.Key("transition")
      .BeginObject()
      .Key("effect").String(EffectName(s.effect).json)
      .Key("duration").Int(s.duration)
      .Key("frame").Int(s.frame)
      .Key("keyframe");
  if (s.keyframe < 0)
    json.Null();
  else
    json.Int(s.keyframe);
  json.Key("effectEnabled").Bool(s.effectEnabled)
      .Key("mixOnRead").Bool(s.mixOnRead)
      .EndObject();
  json.Key("sync")
      .BeginObject()
      .Key("genlock").String(GenlockName(s.genlock).json)
      .Key("standard").String(s.videoStandard == kStandardPal ? "pal" : "ntsc")
      .Key("hDelay").Int(s.hDelay)
      .Key("vDelay").Int(s.vDelay)
      .Key("shape").BeginArray();
  for (bool on : s.shape) json.Bool(on);
  json.EndArray().Key("ancillary").BeginArray();
  for (bool on : s.ancillary) json.Bool(on);
  json.EndArray().EndObject();
  json.Key("hd")
      .BeginObject()
      .Key("standard").Int(s.hdStandard)
      .Key("name").String(HdName(s.hdStandard))
      .Key("sharpness").Int(s.hdSharpness)
      .EndObject();
  json.Key("usb")
      .BeginObject()
      .Key("limit").Bool(s.usbLimit)
      .Key("block").Int(s.usbBlock)
      .Key("delay").Int(s.usbDelay)
      .EndObject();
  json.Key("link").BeginObject().Key("open").Bool(s.linkOpen).Key("device");
  if (s.linkOpen)
    json.Int(s.device);
  else
    json.Null();
  json.Key("state").String(LinkStateName(s.linkState));
  json.EndObject().EndObject();
  return json.Text();
}

}  // namespace palvo
