// The setup dialog's logic (template 204) over a dialog view: every change
// applies at once to the root's live setup, OK saves the setup to the
// registry, Cancel puts back the setup the dialog started with.
#pragma once

#include "dialogs/dialog_view.h"
#include "model/setup.h"

class CVelMixer;

class CVelMixerSetupDlg {
 public:
  // `mixer` must outlive the presenter.
  explicit CVelMixerSetupDlg(CVelMixer* mixer);
  CVelMixerSetupDlg(const CVelMixerSetupDlg&) = delete;
  CVelMixerSetupDlg& operator=(const CVelMixerSetupDlg&) = delete;

  // Set before OnInitDialog; the caller keeps ownership.
  void AttachView(palvo::DialogView* view);

  bool OnInitDialog();
  void OnCommand(int id, palvo::Notify code);
  // The delay sliders 752 (horizontal) and 762 (vertical).
  void OnScroll(int id, palvo::ScrollCode code, int position);
  // OK (id 1) and Cancel (id 2, also the close box and Esc).
  void OnOk();
  void OnCancel();

 private:
  CVelMixer* mixer;
  palvo::DialogView* view = nullptr;
  // The checkbox value of control 792: decides how the delay sliders apply.
  int limitFlag = 0;
  // The setup as it was when the dialog opened; not attached to the tree.
  CVelMixerSetup backup;
  // Set once the backup holds the starting setup: Cancel restores nothing
  // before that.
  bool initialised = false;
  // The delay number box the slider is writing its position into, 0 when
  // none: with the limit flag set that text change is the slider's echo, not
  // the operator's number.
  int sliderEcho = 0;

  void ShowDeviceStatus(int device);
  void ShowInputColor(int input, int which);
  void ChooseInputColor(int input, int which);
  // Stores a label box's text when it differs; false for other ids.
  bool CommitLabel(int box);
  void OnDelayBox(int box);
  void OnSharpnessBox();
  void OnLimitBox(int box);
};
