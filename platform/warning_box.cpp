/*
 * Keeps the test's override in one atomic pointer; while it is null, lookups fall back to the
 * platform's box.
 */
#include "platform/warning_box.h"

#include <atomic>

namespace palvo {

namespace {
std::atomic<WarningBox*> installed{nullptr};
}  // namespace

WarningBox& SystemWarningBox() {
  WarningBox* box = installed.load();
  return box ? *box : PlatformWarningBox();
}

WarningBox* InstallWarningBox(WarningBox* box) { return installed.exchange(box); }

}  // namespace palvo
