/*
 * Routes button lookups through one atomic override pointer.
 */
#include "platform/pointer_buttons.h"

#include <atomic>

namespace palvo {

namespace {
std::atomic<PointerButtons*> installed{nullptr};
}  // namespace

PointerButtons& SystemPointerButtons() {
  // Loaded once, so the null test and the dereference use the same pointer.
  PointerButtons* buttons = installed.load();
  return buttons ? *buttons : PlatformPointerButtons();
}

PointerButtons* InstallPointerButtons(PointerButtons* buttons) {
  return installed.exchange(buttons);
}

}  // namespace palvo
