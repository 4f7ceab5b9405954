#include <cstdio>

#include "platform/warning_box.h"

namespace palvo {

namespace {

// Without a desktop to show a box on, the warning goes where the front end's
// messages go.
class StderrWarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string& text) override {
    std::fprintf(stderr, "palvo: warning: %s\n", text.c_str());
    std::fflush(stderr);
  }
};

}  // namespace

WarningBox& PlatformWarningBox() {
  static StderrWarningBox box;
  return box;
}

}  // namespace palvo
