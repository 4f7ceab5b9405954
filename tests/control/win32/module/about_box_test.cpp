// The About box, run modally from the suite's own copy of the module's
// resources and driven from a second thread, headless.
#include "about_box.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "module_resources.h"

namespace palvo {
namespace {

// The open box, once it is shown: the dialog is findable from its creation,
// but its items are filled only by the time the system shows it.
HWND FindShownBox() {
  HWND box = FindWindowW(L"#32770", L"About Palvo Control");
  return box != nullptr && IsWindowVisible(box) ? box : nullptr;
}

std::wstring ItemText(HWND dialog, int id) {
  wchar_t text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

// What the driver saw in the open box.
struct Seen {
  bool found = false;
  std::wstring version;
  LRESULT defaultId = 0;
  SIZE picture{};
  RECT client{};
  RECT expectedClient{};
};

TEST(AboutBox, ShowsTheVersionLineAndEndsWithOk) {
  Seen seen;
  std::thread driver([&seen] {
    for (int attempt = 0; attempt < 500; ++attempt) {
      HWND box = FindShownBox();
      if (box == nullptr) {
        Sleep(10);
        continue;
      }
      seen.found = true;
      seen.version = ItemText(box, IDC_ABOUT_VERSION);
      seen.defaultId = SendMessageW(box, DM_GETDEFID, 0, 0);
      const auto bitmap = reinterpret_cast<HBITMAP>(
          SendDlgItemMessageW(box, IDC_ABOUT_PICTURE, STM_GETIMAGE, IMAGE_BITMAP, 0));
      BITMAP info{};
      if (bitmap && GetObjectW(bitmap, sizeof(info), &info))
        seen.picture = {info.bmWidth, info.bmHeight};
      GetClientRect(box, &seen.client);
      seen.expectedClient = {0, 0, 260, 55};
      MapDialogRect(box, &seen.expectedClient);
      SendDlgItemMessageW(box, IDOK, BM_CLICK, 0, 0);
      return;
    }
  });
  const INT_PTR result = ShowAboutBox(nullptr);
  driver.join();

  ASSERT_TRUE(seen.found) << "the box never appeared; result " << result;
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(seen.version, L"Version 2.0 Build 126");
  EXPECT_EQ(seen.defaultId, MAKELRESULT(IDOK, DC_HASDEFID));
  EXPECT_EQ(seen.picture.cx, 32);
  EXPECT_EQ(seen.picture.cy, 32);
  EXPECT_EQ(seen.client.right, seen.expectedClient.right);
  EXPECT_EQ(seen.client.bottom, seen.expectedClient.bottom);
}

TEST(AboutBox, EndsOnCancel) {
  std::atomic<bool> found{false};
  std::thread driver([&found] {
    for (int attempt = 0; attempt < 500 && !found; ++attempt) {
      if (HWND box = FindShownBox()) {
        found = true;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      } else {
        Sleep(10);
      }
    }
  });
  const INT_PTR result = ShowAboutBox(nullptr);
  driver.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
}  // namespace palvo
