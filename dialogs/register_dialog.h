// The register dialog's logic (template 1000) over a dialog view: READ shows
// the board's 23 register bytes in hexadecimal, SET sends the boxes' values.
// It talks to the board through the link only and touches no model value.
#pragma once

#include <array>
#include <string>

#include "dialogs/dialog_view.h"

class CVelMixerUSB;

class CVelMixerRegsDlg {
 public:
  // The root's link; may be null.
  explicit CVelMixerRegsDlg(CVelMixerUSB* link);
  CVelMixerRegsDlg(const CVelMixerRegsDlg&) = delete;
  CVelMixerRegsDlg& operator=(const CVelMixerRegsDlg&) = delete;

  // Set before OnInitDialog; the caller keeps ownership.
  void AttachView(palvo::DialogView* view);

  bool OnInitDialog();
  // READ (1026), SET (1027), OK (1) and Cancel (2).
  void OnCommand(int id, palvo::Notify code);

 private:
  CVelMixerUSB* link;
  palvo::DialogView* view = nullptr;
  // One text per edit box 1001..1025, exchanged with the boxes.
  std::array<std::string, 25> texts;

  void ShowTexts();
  void TakeTexts();
  void Read();
  void Set();
};
