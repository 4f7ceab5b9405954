#include "cli/panel.h"

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "cli/command_line.h"
#include "cli/stop_requests.h"
#include "panel/win32/panel_window.h"

namespace palvo {

namespace {

BOOL CALLBACK CloseDialog(HWND window, LPARAM) {
  wchar_t name[16] = {};
  if (GetClassNameW(window, name, 16) && lstrcmpW(name, L"#32770") == 0)
    PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

// While it lives, a stop request (the console's Ctrl-C or close) closes the
// dialogs of the thread that made it, as their Close buttons would: a dialog
// the panel opened first, then the panel, whose modal loop then returns and
// the run ends as usual. Asked again every tenth of a second, for dialogs
// that were not there yet.
class CloseDialogsOnStop {
 public:
  CloseDialogsOnStop() : thread(GetCurrentThreadId()), watcher([this] { Watch(); }) {}
  ~CloseDialogsOnStop() {
    done = true;
    watcher.join();
  }
  CloseDialogsOnStop(const CloseDialogsOnStop&) = delete;
  CloseDialogsOnStop& operator=(const CloseDialogsOnStop&) = delete;

 private:
  void Watch() {
    while (!done) {
      const bool stopped = !WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      if (stopped && !done) {
        EnumThreadWindows(thread, CloseDialog, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

  const DWORD thread;
  std::atomic<bool> done{false};
  std::thread watcher;
};

}  // namespace

bool OperatorPanelAvailable(std::ostream&) { return true; }

int RunOperatorPanel(CVelMixer& mixer, std::ostream& err) {
  // The panel's sliders are trackbars; the setup dialog it opens has
  // up-down controls.
  INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  if (!InitCommonControlsEx(&classes)) {
    err << "palvo: panel: the common controls (trackbars, up-down controls) cannot be "
           "registered (error "
        << GetLastError() << ")\n";
    return kExitCouldNotStart;
  }
  CloseDialogsOnStop closer;
  const INT_PTR result = RunPanelModal(nullptr, &mixer);
  if (result == -1) {
    err << "palvo: panel: the operator panel cannot be shown: its dialog template is "
           "missing from the program or cannot be loaded\n";
    return kExitCouldNotStart;
  }
  return 0;
}

}  // namespace palvo
