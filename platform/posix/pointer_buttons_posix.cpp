#include "platform/pointer_buttons.h"

namespace palvo {

namespace {

// The front end runs without a pointing device of its own: no button is ever
// held down.
class NoPointerButtons : public PointerButtons {
 public:
  bool IsPrimaryButtonDown() override { return false; }
};

}  // namespace

PointerButtons& PlatformPointerButtons() {
  static NoPointerButtons buttons;
  return buttons;
}

}  // namespace palvo
