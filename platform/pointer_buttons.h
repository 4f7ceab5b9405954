// The state of the pointing device's buttons, behind a tiny interface so that
// tests can hold a button down.
//
// IsPrimaryButtonDown answers whether the primary button (the left one, or
// the right one where the user has swapped them) is held down at the moment
// of the call. Safe to call from any thread.
#pragma once

namespace palvo {

class PointerButtons {
 public:
  virtual ~PointerButtons() = default;
  virtual bool IsPrimaryButtonDown() = 0;
};

// The buttons in use: the platform's own unless another was installed.
PointerButtons& SystemPointerButtons();
// Installs `buttons` (null restores the platform's) and returns the previous
// one. The caller keeps ownership.
PointerButtons* InstallPointerButtons(PointerButtons* buttons);

// The platform's own, for the implementation files.
PointerButtons& PlatformPointerButtons();

}  // namespace palvo
