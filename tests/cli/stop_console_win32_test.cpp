// palvo.exe and the console's Ctrl-C: the program runs as a child process on
// the simulated board, attached to this test's console, while it waits for a
// statement, while it plays a scene in real time and while it shows the
// operator panel; the test sends Ctrl-C to
// the console, and the run must end as its end would: the shutdown is the
// last command the board receives, and the exit status is the one of a
// console program that Ctrl-C ended. Needs a console: under Wine, standard
// input must be a terminal (the test command runs it under `script`).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// The program's path as Wine sees it: the Unix root is drive Z:.
std::wstring WinPath(const std::string& unix) {
  if (unix.empty() || unix[0] != '/') return std::wstring(unix.begin(), unix.end());
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

// What a pipe brought so far, read on a thread of its own until its writer
// is gone.
class PipeText {
 public:
  explicit PipeText(HANDLE pipe) : pipe(pipe), reader([this] { Drain(); }) {}
  ~PipeText() {
    reader.join();
    CloseHandle(pipe);
  }
  // Waits until the text holds `needle`; false when the patience runs out.
  bool WaitFor(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Text().find(needle) != std::string::npos) return true;
      Sleep(10);
    }
    return false;
  }
  std::string Text() {
    std::lock_guard<std::mutex> guard(mutex);
    return text;
  }

 private:
  void Drain() {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> guard(mutex);
      text.append(buffer, got);
    }
  }
  HANDLE pipe;
  std::mutex mutex;
  std::string text;
  std::thread reader;
};

// Whether a visible panel window of process `id` is there.
bool PanelShown(DWORD id) {
  HWND window = FindWindowW(nullptr, L"Palvo Control");
  DWORD owner = 0;
  if (window) GetWindowThreadProcessId(window, &owner);
  return window && owner == id && IsWindowVisible(window);
}

// This test's own answer to the console's Ctrl-C: nothing. (Ignoring it with
// a null handler would be inherited by the child.)
BOOL WINAPI Ignore(DWORD) { return TRUE; }

TEST(StopConsole, CtrlCEndsTheRunWithTheBoardsShutdown) {
  ASSERT_NE(GetConsoleWindow(), nullptr)
      << "no console: run this test with a terminal as standard input";
  ASSERT_TRUE(SetConsoleCtrlHandler(Ignore, TRUE));
  const char kShutdown[] = "\\MX\\C\\S\\\\\n";
  const struct Case {
    const char* what;
    const wchar_t* command;
    const char* input;
    const char* waiting;  // on standard output once palvo waits; null: the panel
  } cases[] = {
      {"waiting for a statement", L"run -", "ping\n", "\\BK\\\\"},
      {"playing a scene in real time", L"run -",
       "effect fade\nscene add 1\nscene read\nscene play 0 100000 2\n",
       "# frame 1: Palvo 1 fires"},
      {"showing the panel", L"panel -", "ping\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::filesystem::path log = dir.Path() / "board.log";
    SetEnvironmentVariableW(L"PALVO_BOARD_LOG", log.wstring().c_str());

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
    for (HANDLE own : {inWrite, outRead, errRead}) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inRead;
    start.hStdOutput = outWrite;
    start.hStdError = errWrite;
    std::wstring line = L"\"" + WinPath(PALVO_PROGRAM) + L"\" --board sim --registry \"" +
                        (dir.Path() / "registry").wstring() + L"\" " + c.command;
    PROCESS_INFORMATION process{};
    const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &start, &process);
    const DWORD createError = GetLastError();
    SetEnvironmentVariableW(L"PALVO_BOARD_LOG", nullptr);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!created) {
      CloseHandle(inWrite);
      CloseHandle(outRead);
      CloseHandle(errRead);
      FAIL() << "cannot start palvo.exe (error " << createError << ")";
    }
    {
      PipeText out(outRead), err(errRead);
      DWORD put = 0;
      EXPECT_TRUE(WriteFile(inWrite, c.input, static_cast<DWORD>(std::strlen(c.input)), &put,
                            nullptr));
      if (c.waiting) {
        EXPECT_TRUE(out.WaitFor(c.waiting)) << out.Text();
      } else {
        // The panel's statements come from standard input, which then ends.
        CloseHandle(inWrite);
        inWrite = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!PanelShown(process.dwProcessId) && std::chrono::steady_clock::now() < deadline)
          Sleep(20);
        EXPECT_TRUE(PanelShown(process.dwProcessId)) << "no panel";
      }
      // Standard input stays open: palvo waits for more, or plays for hours.
      EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
      const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
      if (!ended) TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 5000);
      EXPECT_TRUE(ended) << "palvo.exe went on after Ctrl-C";
      DWORD status = 0;
      GetExitCodeProcess(process.hProcess, &status);
      EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
      if (inWrite) CloseHandle(inWrite);
      EXPECT_TRUE(err.WaitFor("palvo: ended by Ctrl-C")) << err.Text();
    }
    const std::string logged = test::ReadFileBytes(log);
    ASSERT_GE(logged.size(), sizeof kShutdown - 1) << logged;
    EXPECT_EQ(logged.substr(logged.size() - (sizeof kShutdown - 1)), kShutdown) << logged;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace
}  // namespace palvo
