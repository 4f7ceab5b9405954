#include <windows.h>

#include "platform/warning_box.h"

namespace palvo {

namespace {

class Win32WarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string& text) override {
    // Task-modal, so that it stays in front of the host's windows of this
    // thread until the operator dismisses it.
    MessageBoxA(nullptr, text.c_str(), "Palvo", MB_OK | MB_ICONWARNING | MB_TASKMODAL);
  }
};

}  // namespace

WarningBox& PlatformWarningBox() {
  static Win32WarningBox box;
  return box;
}

}  // namespace palvo
