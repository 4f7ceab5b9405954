// Scaffolding of the tests that drive the real panel and dialog windows: the
// host windows a hosted panel sits in, the mouse pointer and the Ctrl key as
// the views read them, and a second thread that drives a modal dialog while
// the test's thread runs it.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace palvo::test {

// Dispatches the calling thread's queued messages until none is left.
void PumpMessages();

// Moves the mouse cursor to the centre of `window`, or to a screen point
// that no window of the tests covers.
void PointAt(HWND window);
void PointAway();

// Holds a Ctrl key down in the calling thread's keyboard state (what
// GetKeyState reads) while it lives.
class CtrlHeld {
 public:
  CtrlHeld();
  ~CtrlHeld();
  CtrlHeld(const CtrlHeld&) = delete;
  CtrlHeld& operator=(const CtrlHeld&) = delete;

 private:
  BYTE saved[256];
};

// The windows around a hosted panel, as the host builds them: a captioned
// top-level frame, a captioned document window at (40, 30) in its client
// area, and two plain children; `control` is the panel's parent. Each window
// counts the WM_CLOSE messages it receives (and ignores them).
class HostWindows {
 public:
  static constexpr int kDocumentX = 40, kDocumentY = 30;
  HostWindows();
  ~HostWindows();
  HostWindows(const HostWindows&) = delete;
  HostWindows& operator=(const HostWindows&) = delete;

  HWND frame = nullptr, document = nullptr, site = nullptr, control = nullptr;
  static int CloseMessages(HWND window);
};

// Waits on a second thread for the first visible dialog (class "#32770")
// among the top-level windows of thread `uiThread` and calls `drive` with it
// there; `drive` works through SendMessage and PostMessage only and must end
// the dialog. If no dialog appears within 10 s, or one is still open a
// second after `drive` returned, every dialog of that thread is cancelled so
// that the test cannot hang, and Forced() tells.
class ModalDriver {
 public:
  ModalDriver(DWORD uiThread, std::function<void(HWND dialog)> drive);
  ~ModalDriver();
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;
  // Waits for the driving thread. Whether a dialog was found, and its title.
  void Join();
  bool Found() const { return found; }
  bool Forced() const { return forced; }
  std::wstring Title() const { return title; }

 private:
  std::atomic<bool> found{false};
  std::atomic<bool> forced{false};
  std::wstring title;
  std::thread thread;
};

// The first visible top-level dialog of `thread` other than `except`, or null.
HWND FindThreadDialog(DWORD thread, HWND except = nullptr);

// Helpers that read a window the way a user sees it.
std::wstring TextOf(HWND window);
std::string Utf8TextOf(HWND window);
bool IsPushed(HWND button);

// Types `text` into an edit box from another thread or this one: the box
// reports the change to its dialog as the control does.
void TypeInto(HWND edit, const std::string& text);
// Gives the keyboard focus to `control` inside `dialog` from any thread (the
// dialog moves it on its own thread), which reports the loss of focus of the
// control that had it.
void FocusControl(HWND dialog, HWND control);

}  // namespace palvo::test
