// What the mixer holds now, in the operator's terms: each output at the
// transition's current frame, the transition, the sync generator and HD
// upconverter, and the link; as "# " lines for people or one JSON document
// for programs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/usb_link.h"

class CVelMixer;

namespace palvo {

struct LayerStatus {
  int layer = 0;
  int input = 0;      // 0 off, 1..4
  std::string label;  // the input's label; empty when off
  long percent = 0;   // as the panel shows it
  int fade = 0;       // 0..255, as the board receives it
};

struct OutputStatus {
  int output = 0;
  std::string label;
  bool enabled = false;
  int route = 0;  // 0 the mix, k layer k alone
  bool keyer = false;
  long percent = 0;  // the output level
  int fade = 0;
  std::array<LayerStatus, 4> layers;
};

struct InputStatus {
  int input = 0;  // 1..5, 5 the program input
  std::string label;
};

struct MixerStatus {
  std::array<OutputStatus, 2> outputs;
  std::string programLabel;
  // The five inputs' labels, input 5 the program input.
  std::array<InputStatus, 5> inputs;
  int effect = 0;
  int duration = 0;
  int frame = 0;
  // The keyframe at the frame: 0 Begin, 1 End, n keyframe n, -1 none (the
  // frame lies between keyframes).
  int keyframe = -1;
  bool effectEnabled = false;
  bool mixOnRead = false;
  int genlock = 0;
  int videoStandard = 0;
  int hDelay = 0;
  int vDelay = 0;
  std::array<bool, 4> shape{};
  std::array<bool, 2> ancillary{};
  int hdStandard = 0;
  int hdSharpness = 0;
  // The setup's USB transfer limits: the panel's level and frame sliders
  // send while dragging only when the limit is off.
  bool usbLimit = false;
  int usbBlock = 0;
  int usbDelay = 0;
  bool linkOpen = false;
  int device = -1;
  LinkState linkState = LinkState::NotConnected;
};

// The link's state as the setup dialog names it: "connected", "not
// connected", "communications error".
const char* LinkStateName(LinkState state);

// Reads the status; the caller holds the mixer lock. Reading changes nothing
// and sends nothing.
MixerStatus ReadMixerStatus(CVelMixer& mixer);

// The status as lines for people, without the "# " the front end puts first.
std::vector<std::string> StatusLines(const MixerStatus& status);
// The status as one JSON document on one line.
std::string StatusJson(const MixerStatus& status);

}  // namespace palvo
