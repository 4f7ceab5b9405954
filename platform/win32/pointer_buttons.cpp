#include <windows.h>

#include "platform/pointer_buttons.h"

namespace palvo {

namespace {

class Win32PointerButtons : public PointerButtons {
 public:
  bool IsPrimaryButtonDown() override {
    const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(key) & 0x8000) != 0;
  }
};

}  // namespace

PointerButtons& PlatformPointerButtons() {
  static Win32PointerButtons buttons;
  return buttons;
}

}  // namespace palvo
