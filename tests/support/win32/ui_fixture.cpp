/*
 * Gives UI tests a windowing environment and the means to act on real windows from the test's
 * thread or a second one. Before the tests run, a global environment makes sure that a graphics
 * driver is chosen. The host windows share one window procedure, which counts close requests per
 * handle in a map guarded by a mutex. While the test's thread sits in a modal loop, a driver
 * thread polls for the dialog, hands it to the callback and then cancels whatever stays open.
 */
#include "tests/support/win32/ui_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "dialogs/win32/dialog_view.h"

namespace palvo::test {

namespace {

// Windows open headless only with Wine's null graphics driver. The test
// prefix normally chooses it; a prefix that does not gets it here, before the
// first window is created, when the driver is loaded.
class NullGraphicsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      return;
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    DWORD type = 0;
    // Only a failed query leads to a write, so a driver the prefix already names is kept.
    if (RegQueryValueExW(key, L"Graphics", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS) {
      static const wchar_t kNull[] = L"null";
      // The size is in bytes and includes the terminator: five wide characters of two bytes make
      // 10.
      RegSetValueExW(key, L"Graphics", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNull), sizeof kNull);
    }
    RegCloseKey(key);
  }
};
// The variable exists for its initializer, which registers the environment during static
// initialization, ahead of the test run. GoogleTest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const nullGraphics =
    ::testing::AddGlobalTestEnvironment(new NullGraphicsEnvironment);

std::mutex closeMutex;
std::map<HWND, int> closeCounts;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    std::lock_guard<std::mutex> hold(closeMutex);
    ++closeCounts[window];
    // Passing the message on to DefWindowProcW would destroy the window.
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t* HostClass() {
  static const wchar_t* name = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"PalvoTestHost";
    RegisterClassW(&wc);
    return L"PalvoTestHost";
  }();
  return name;
}

BOOL CALLBACK FindDialog(HWND window, LPARAM lParam) {
  // The pair carries the result in first and the window to skip in second.
  auto* search = reinterpret_cast<std::pair<HWND, HWND>*>(lParam);
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (window != search->second && lstrcmpW(name, L"#32770") == 0 && IsWindowVisible(window)) {
    search->first = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CancelDialog(HWND window, LPARAM) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (lstrcmpW(name, L"#32770") == 0) {
    // Posting keeps the driver thread from blocking on a busy dialog.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

}  // namespace

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PointAt(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void PointAway() { SetCursorPos(2, 2); }

CtrlHeld::CtrlHeld() {
  GetKeyboardState(saved);
  BYTE state[256];
  std::copy(std::begin(saved), std::end(saved), std::begin(state));
  // The high bit marks a key as down. The state belongs to the calling thread, so the object must
  // be destroyed on the thread that created it.
  state[VK_CONTROL] = 0x80;
  state[VK_LCONTROL] = 0x80;
  SetKeyboardState(state);
}

CtrlHeld::~CtrlHeld() { SetKeyboardState(saved); }

HostWindows::HostWindows() {
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
  // Topmost, so that windows of other test programs sharing the desktop do
  // not come between the pointer and the panel's buttons.
  frame = CreateWindowExW(WS_EX_TOPMOST, HostClass(), L"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 20, 900, 740, nullptr,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
  document = CreateWindowExW(0, HostClass(), L"Document", child | WS_CAPTION, kDocumentX, kDocumentY, 800, 680,
                             frame, nullptr, GetModuleHandleW(nullptr), nullptr);
  site = CreateWindowExW(0, HostClass(), L"", child, 0, 0, 780, 640, document, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  control = CreateWindowExW(0, HostClass(), L"", child, 0, 0, 780, 640, site, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
}

HostWindows::~HostWindows() {
  // Destroying the frame takes its descendants with it. The counts go afterwards, because Windows
  // may reuse a handle value and a new window must start from zero.
  if (IsWindow(frame)) DestroyWindow(frame);
  std::lock_guard<std::mutex> hold(closeMutex);
  for (HWND w : {frame, document, site, control}) closeCounts.erase(w);
}

int HostWindows::CloseMessages(HWND window) {
  std::lock_guard<std::mutex> hold(closeMutex);
  auto it = closeCounts.find(window);
  return it == closeCounts.end() ? 0 : it->second;
}

HWND FindThreadDialog(DWORD thread, HWND except) {
  std::pair<HWND, HWND> search{nullptr, except};
  EnumThreadWindows(thread, FindDialog, reinterpret_cast<LPARAM>(&search));
  return search.first;
}

// The thread is the last member declared, so the flags and the title are constructed before it
// starts using them.
ModalDriver::ModalDriver(DWORD uiThread, std::function<void(HWND)> drive)
    : thread([this, uiThread, drive = std::move(drive)] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        HWND dialog = nullptr;
        while (!dialog && std::chrono::steady_clock::now() < until) {
          dialog = FindThreadDialog(uiThread);
          if (!dialog) Sleep(10);
        }
        if (dialog) {
          // The title is written before found is set, so a caller that sees Found() return true
          // can read it.
          title = TextOf(dialog);
          found = true;
          drive(dialog);
        }
        // Whatever is still open now would keep the test's thread in its
        // modal loop.
        for (int round = 0; round < 150 && FindThreadDialog(uiThread); ++round) {
          // The first 50 rounds of 20 ms give the dialog about one second to close by itself. The
          // remaining 100 cancel again each round, for about two more seconds, which also reaches
          // dialogs that appear late.
          if (round >= 50) {
            forced = true;
            EnumThreadWindows(uiThread, CancelDialog, 0);
          }
          Sleep(20);
        }
      }) {}

ModalDriver::~ModalDriver() { Join(); }

void ModalDriver::Join() {
  if (thread.joinable()) thread.join();
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

std::string Utf8TextOf(HWND window) { return Utf8FromWide(TextOf(window)); }

bool IsPushed(HWND button) { return (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }

void TypeInto(HWND edit, const std::string& text) {
  // The temporary wide string lives until SendMessageW returns, so this must not become a posted
  // message.
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideFromUtf8(text).c_str()));
}

void FocusControl(HWND dialog, HWND control) {
  // TRUE says that wParam is a control's handle and not a next or previous direction.
  SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

}  // namespace palvo::test
