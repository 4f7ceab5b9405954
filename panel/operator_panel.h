// The operator panel's logic: what template 203's controls show and what
// they do, over a dialog view (dialogs/dialog_view.h). The window around it
// (panel/win32) creates the view, forwards the window's messages here and
// deletes the presenter after the window is gone.
//
// Every display procedure and command takes the mixer lock and the keyframe
// at the transition's current frame through a keyframe handle, so the changes
// of one command go out as one burst; commands that change the model go
// through PanelCommands, the code path the command line also uses. Changes of
// the frame, the duration and the effect, play and swap hold no keyframe
// while they change the timeline (a new frame reaches the board only outside
// an update batch, and End cannot move onto a held Tween); the redisplay
// after them does. The setup and register dialogs run without the mixer lock.
// Everything runs on the panel's own thread, except Refresh, which any thread
// may call and which then only posts the panel's refresh message.
//
// Control numbering: d = 0 for Output 1 and 100 for Output 2; for layer
// i = 1..4 the input button is 312+d+i, the level slider 317+d+i, the level
// edit 322+d+i and the input list 326+d+i; i = 0 is the output stage.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "dialogs/dialog_view.h"
#include "host/bravik.h"
#include "model/mixer.h"

namespace palvo {

// Swatch colours that name a system colour instead of a fixed one: the
// system colour index with the top bit set, the form OLE colours use. A view
// paints such a colour with the system's current colour of that index.
inline constexpr std::uint32_t kSystemColorFlag = 0x80000000u;
inline constexpr std::uint32_t kButtonFaceColor = kSystemColorFlag | 15u;  // COLOR_BTNFACE
inline constexpr std::uint32_t kButtonTextColor = kSystemColorFlag | 18u;  // COLOR_BTNTEXT

}  // namespace palvo

class CVelMixerMDIDlg : public palvo::PanelView {
 public:
  // `root` must outlive the presenter. Without a host object Timeline Add
  // and Timeline Update stay disabled.
  explicit CVelMixerMDIDlg(CVelMixer* root, const palvo::BravikApplication* host = nullptr);
  ~CVelMixerMDIDlg() override;
  CVelMixerMDIDlg(const CVelMixerMDIDlg&) = delete;
  CVelMixerMDIDlg& operator=(const CVelMixerMDIDlg&) = delete;

  // The view of the panel's window; set before OnInitDialog, cleared (null)
  // when the window is gone. The caller keeps ownership.
  void AttachView(palvo::DialogView* view);

  // Window events, forwarded by the window.
  bool OnInitDialog();
  void OnCommand(int id, palvo::Notify code);
  // `position` is the one the notification carries. Returns whether the
  // window's default handling should follow.
  bool OnVScroll(int id, palvo::ScrollCode code, int position);
  bool OnHScroll(int id, palvo::ScrollCode code, int position);
  // WM_PANEL_REFRESH: redisplays; returns 1.
  int OnRefreshMessage();
  // The window is being destroyed: stores the host window's position.
  void OnDestroy();
  // The window is gone: withdraws from the root and forgets the view.
  void OnWindowGone();

  // palvo::PanelView: the root calls Refresh after changes that did not come
  // from the panel, from any thread.
  bool HasWindow() const override;
  void Refresh() override;

  void SetHostObject(const palvo::BravikApplication* host);

  // Display procedures; with `apply` they also change the model.
  void RefreshAll();
  void RefreshOutput(int n);
  void RefreshLayer(int n, int i);
  void ShowLayerInput(int n, int i, int route, bool apply);
  void ShowKeyer(int n, bool on, bool apply);
  void SetLevelDisplay(int n, int i, int percent, bool apply);
  void ShowDuration(int frames, bool apply);
  void ShowPosition(int frame, bool apply);
  void FillInputList(int n, int i);

  CVelMixer* GetRoot() const { return root; }
  std::thread::id GetOwnerThread() const { return ownerThread; }

 private:
  // How SetLevelDisplay changes the model: not at all, through the command
  // layer (the operator's own change), or directly on the keyframe (the
  // Dissolve partner, which a redisplay also pulls to 100 % - level).
  enum class LevelApply { None, Command, Direct };
  void ShowLevel(int n, int i, int percent, LevelApply how);
  void ShowButtonFace(int id, int input);
  void EnableTimelineButtons();
  bool OnOwnerThread() const { return std::this_thread::get_id() == ownerThread; }
  // The handlers of OnCommand, by control.
  void OnLayerInputButton(int n, int i);
  void OnInputListFocusLost(int n, int i);
  void OnKeyerButton(int n);
  void OnOutputRoute(int n);
  void OnLevelEditFocusLost(int n, int i);
  void OnEffectChoice();
  void OnDurationEditFocusLost();
  void OnSetup();

  CVelMixer* root;
  palvo::BravikApplication host;
  // Read by Refresh on any thread; set and cleared on the owner thread.
  std::atomic<palvo::DialogView*> view{nullptr};
  std::thread::id ownerThread;
  // Which layer columns show their input list instead of the slider, by
  // output (1, 2) and layer (1..4).
  bool listOpen[3][5] = {};
};
