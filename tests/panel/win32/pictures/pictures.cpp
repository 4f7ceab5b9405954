// Shows one window of the product on a mixer over the simulated board, with
// settings in a scratch registry, and keeps it up until the process is
// killed:
//
//   palvo_pictures panel | panel-one-output | setup | registers
//
// "ready X Y WIDTH HEIGHT" (the window's screen rectangle) goes to standard
// output once the window is up and painted, so that a script knows when and
// where to take its screenshot. Status 2 for an unknown mode, 3 when the
// window cannot be shown.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "board/sim_board.h"
#include "dialogs/win32/dialog_windows.h"
#include "model/mixer.h"
#include "panel/panel_commands.h"
#include "panel/win32/panel_window.h"
#include "platform/scratch_registry.h"

namespace {

constexpr int kReadButton = 1026;

// A show on both outputs: inputs on the layers, a level at half, the program
// keyed over Output 2, and a Fade of 30 frames stopped at frame 15.
void SetUpShow(CVelMixer& mixer, bool secondOutput) {
  palvo::PanelCommands panel(mixer);
  std::string why;
  auto check = [&why](bool ok, const char* what) {
    if (!ok) std::cerr << "palvo_pictures: " << what << " refused: " << why << '\n';
    why.clear();
  };
  check(panel.SetOutputEnabled(1, true, &why), "enabling output 1");
  check(panel.SetOutputEnabled(2, true, &why), "enabling output 2");
  check(panel.SetLayerInput(1, 1, 1, &why), "input 1 on output 1 layer 1");
  check(panel.SetLayerInput(1, 2, 2, &why), "input 2 on output 1 layer 2");
  check(panel.SetLevel(1, 2, 50, &why), "level of output 1 layer 2");
  check(panel.SetLayerInput(2, 1, 3, &why), "input 3 on output 2 layer 1");
  check(panel.SetLayerInput(2, 3, 4, &why), "input 4 on output 2 layer 3");
  check(panel.SetKeyer(2, true, &why), "keyer of output 2");
  check(panel.SetEffectEnabled(true), "enabling the effect");
  check(panel.ChooseEffect(1, &why), "the fade");
  check(panel.SetDuration(30, &why), "a duration of 30");
  check(panel.SetFrame(15, &why), "frame 15");
  if (!secondOutput) check(panel.SetOutputEnabled(2, false, &why), "disabling output 2");
}

// Waits on its own thread for the top-level window titled `title`, clicks
// `click` in it first when not 0, and reports the window's rectangle.
void ReportWhenUp(const wchar_t* title, int click) {
  for (int i = 0; i < 400; ++i) {
    HWND window = FindWindowW(nullptr, title);
    if (window != nullptr && IsWindowVisible(window)) {
      if (click != 0) SendMessageW(GetDlgItem(window, click), BM_CLICK, 0, 0);
      Sleep(500);
      RedrawWindow(window, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      Sleep(500);
      RECT r{};
      GetWindowRect(window, &r);
      std::printf("ready %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
      std::fflush(stdout);
      return;
    }
    Sleep(50);
  }
  std::fprintf(stderr, "palvo_pictures: no window titled as expected appeared\n");
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  const bool panel = mode == "panel" || mode == "panel-one-output";
  if (!panel && mode != "setup" && mode != "registers") {
    std::cerr << "usage: palvo_pictures panel | panel-one-output | setup | registers\n";
    return 2;
  }
  INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&classes);

  palvo::ScratchRegistry registry("palvo-pictures");
  palvo::SimBoard board;
  std::vector<std::uint8_t> block(palvo::kSimRegisterBlockSize);
  std::iota(block.begin(), block.end(), std::uint8_t{0x10});
  board.SetRegisterBlock(block);
  CVelMixer mixer(nullptr, &board);
  SetUpShow(mixer, mode != "panel-one-output");

  INT_PTR result = -1;
  if (panel) {
    std::thread reporter(ReportWhenUp, L"Palvo Control", 0);
    reporter.detach();
    result = palvo::RunPanelModal(nullptr, &mixer);
  } else if (mode == "setup") {
    std::thread reporter(ReportWhenUp, L"Palvo Setup", 0);
    reporter.detach();
    result = palvo::RunSetupDialogModal(nullptr, mixer);
  } else {
    std::thread reporter(ReportWhenUp, L"Palvo Registers", kReadButton);
    reporter.detach();
    result = palvo::RunRegisterDialogModal(nullptr, mixer.GetLink());
  }
  if (result == -1) {
    std::cerr << "palvo_pictures: the " << mode << " window cannot be shown\n";
    return 3;
  }
  return 0;
}
