// What the operator panel's commands do to the model, in one place, so that
// the panel and the command-line front end drive the same code.
//
// Each operation that changes model values holds one update batch of the root
// while it works (through a keyframe handle where it edits the keyframe at the
// current frame), so its changes go out as one burst when it returns. Frame,
// play and swap call the transition's and the root's own operations outside
// any batch, so they show their frames on the board.
//
// A command is refused where the panel would have its control disabled: the
// controls of a disabled output, the effect group while the effect is
// disabled (duration and frame also while the effect has no duration), and
// the keyframe's inputs, keyer and levels where the keyframe cannot be edited
// (a level also on a layer without an input).
//
// Each operation holds the mixer lock while it works: the panel, the command
// line and the watcher threads share the tree.
//
// Every operation returns true when the model took the change; false when it
// or the panel's rules refused, with a short reason in `why` when one is
// given.
#pragma once

#include <cstdint>
#include <string>

class CVelMixer;

namespace palvo {

class PanelCommands {
 public:
  explicit PanelCommands(CVelMixer& mixer) : mixer(mixer) {}

  // Output n is 1 or 2; layer i is 0 (the output level) or 1..4.
  bool SetLayerInput(int n, int i, int input, std::string* why = nullptr);
  // Sets the level of layer i in the keyframe at the current frame. Under
  // Dissolve the partner layer of the pair 1-2 or 3-4 takes 100 - percent,
  // unless it already shows that (ShownPercent).
  bool SetLevel(int n, int i, int percent, std::string* why = nullptr);
  bool SetOutputRoute(int n, int route, std::string* why = nullptr);
  bool SetKeyer(int n, bool on, std::string* why = nullptr);
  bool SetOutputEnabled(int n, bool on, std::string* why = nullptr);
  bool SetEffectEnabled(bool on);
  bool SetOutputMixOnRead(bool on);
  // Chooses the effect; a different effect presets the End levels.
  bool ChooseEffect(int effect, std::string* why = nullptr);
  bool SetDuration(int frames, std::string* why = nullptr);
  bool SetFrame(int frame, std::string* why = nullptr);
  bool Play(std::string* why = nullptr);
  bool Swap(std::string* why = nullptr);

  // Sets End's levels so that a new Fade or Dissolve does something visible:
  // under Fade, layers with an input fade in or out; under Dissolve, the pairs
  // 1-2 and 3-4 cross over.
  void PresetEndLevels();

 private:
  bool OutputEditable(int n, std::string* why);
  bool KeyframeEditable(std::string* why);
  bool EffectEditable(bool needsDuration, std::string* why);

  CVelMixer& mixer;
};

// A level as the panel shows it: whole percent, halves away from zero.
long ShownPercent(float level);

// Holds one update batch of the root while it lives.
class UpdateBatch {
 public:
  explicit UpdateBatch(CVelMixer& mixer);
  ~UpdateBatch();
  UpdateBatch(const UpdateBatch&) = delete;
  UpdateBatch& operator=(const UpdateBatch&) = delete;

 private:
  CVelMixer& mixer;
};

}  // namespace palvo
