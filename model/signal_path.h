// The signal path of the two-output mixer: video inputs, the five layers of an
// output, and the outputs themselves. These objects hold and range-check
// values and mark themselves modified; the root turns modified state into
// board commands.
#pragma once

#include <cstdint>
#include <string>

#include "object/mixer_base.h"

namespace palvo {
// A colour as Windows stores it: 0x00BBGGRR.
using ColorRef = std::uint32_t;
}  // namespace palvo

// Level scale: levels are stored 0..255 and shown in percent.
float FadeToPercent(std::int32_t fade);
std::int32_t PercentToFade(float percent);

// One video input (1..4, and 5 the program input): its label, its two
// colours and whether its video is shaped; kept in the registry with the setup.
class CVelMixerInput : public CVelMixerBase {
 public:
  explicit CVelMixerInput(std::int32_t n = 0);

  bool Persist(int mode, palvo::PropertyContext* context) override;

  void SetIndex(std::int32_t n);
  std::int32_t GetIndex() const { return index; }
  // `which` 0 is the background colour, 1 the foreground; any other gives
  // 0xBAADBAAD (get) or false (set). Colours and labels mark nothing.
  palvo::ColorRef GetColor(int which) const;
  bool SetColor(int which, palvo::ColorRef colour);
  bool GetShape() const { return shape; }
  bool SetShape(bool on);
  const std::string& GetLabel() const { return label; }
  // Noted at the root (CVelMixer::NoteChange): the panel shows the labels.
  void SetLabel(std::string text);

  // Copies every value directly, marking nothing (the setup's copy).
  void CopyValuesFrom(const CVelMixerInput& other);

 private:
  static std::string ObjectName(std::int32_t n);

  std::int32_t index = 0;
  std::string label;
  palvo::ColorRef bgColor;
  palvo::ColorRef fgColor;
  bool shape = false;
};

// One of the five layers of an output: layer 0 is the output itself, 1..4
// carry an input (`route`, 0 none) at a level (`fade`, 0..255).
class CVelMixerLayer : public CVelMixerBase {
 public:
  explicit CVelMixerLayer(std::int32_t n = 0);

  bool Persist(int mode, palvo::PropertyContext* context) override;

  std::int32_t GetIndex() const { return index; }
  std::int32_t GetRoute() const { return route; }
  bool SetRoute(std::int32_t r);
  std::int32_t GetFade() const { return fade; }
  // Stores a fade level 0..255, marking the layer when it changes.
  bool SetFade(std::int32_t f);
  void CopyFrom(const CVelMixerLayer& other);
  // Whether route and fade lie in the ranges their setters take; a record
  // read from an archive may hold anything.
  bool ValuesInRange() const;

 private:
  std::int32_t index;
  std::int32_t route;
  std::int32_t fade = 255;
};

// One output's state in a keyframe: its five layers and the program keyer.
class CVelMixerOutput : public CVelMixerBase {
 public:
  explicit CVelMixerOutput(std::int32_t n = -1);

  bool Persist(int mode, palvo::PropertyContext* context) override;
  void SetModified(bool flag) override;

  void SetIndex(std::int32_t n);
  std::int32_t GetIndex() const { return index; }
  CVelMixerLayer* GetLayer(int i);
  const CVelMixerLayer* GetLayer(int i) const;
  std::int32_t GetRoute(int i) const;
  // `thisOnly` true changes this output alone; false changes the output of
  // the same number in every keyframe of the timeline (routes and the keyer
  // are the same all along a transition), and needs this output to be in a
  // keyframe of a map.
  bool SetRoute(int i, std::int32_t r, bool thisOnly);
  float GetLevel(int i) const;
  // Levels are per keyframe: this output only, percent clamped to 0..100.
  bool SetLevel(int i, float percent);
  bool IsKeyerOn() const { return keyerOn; }
  void SetKeyer(bool on, bool thisOnly);
  // The enable flag lives in the root's transition, one per output; false
  // without a root. Setting it marks nothing.
  bool IsEnabled();
  bool SetEnabled(bool on);
  void CopyFrom(const CVelMixerOutput& other);
  // Whether every layer's values lie in their setters' ranges.
  bool ValuesInRange() const;

  // The state slot of this output's last output state the board took.
  std::int32_t lastStateSlot = 0;

 private:
  std::int32_t index;
  bool keyerOn = false;
  CVelMixerLayer layers[5];
};
