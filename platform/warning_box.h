// The one warning the system shows the operator, behind a tiny interface so
// that tests see it and nothing blocks in them.
//
// ShowWarning blocks the calling thread until the operator has dismissed the
// warning (a modal box with an OK button on Windows; on POSIX the text goes
// to standard error and the call returns at once). Callers must hold no lock
// while it runs. Safe to call from any thread.
#pragma once

#include <string>

namespace palvo {

class WarningBox {
 public:
  virtual ~WarningBox() = default;
  virtual void ShowWarning(const std::string& text) = 0;
};

// The warning box in use: the platform's own unless a test installed another.
WarningBox& SystemWarningBox();
// Installs `box` (null restores the platform's) and returns the previous one.
// The caller keeps ownership.
WarningBox* InstallWarningBox(WarningBox* box);

// The platform's own, for the implementation files.
WarningBox& PlatformWarningBox();

}  // namespace palvo
