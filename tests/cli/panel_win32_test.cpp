// palvo.exe panel end to end under Wine: the program runs as a child
// process on the simulated board, the test finds its panel window, clicks
// controls and closes it, and the traffic the program printed must equal,
// byte for byte, what `palvo run` prints for the statements that do the same.
// Also the file names palvo.exe is given, whatever the ANSI code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

constexpr int kRouteList1 = 303;
constexpr int kPlayButton = 512;
constexpr int kSwapButton = 513;
constexpr int kCloseButton = 603;

// The program's path as Wine sees it: the Unix root is drive Z:.
std::wstring ProgramPath() {
  std::string unix = PALVO_PROGRAM;
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

// UTF-8 `s` as the wide command line takes it.
std::wstring Wide(const std::string& s) {
  std::wstring wide(s.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), wide.data(),
                                  int(wide.size())));
  return wide;
}

struct Finished {
  bool exited = false;
  DWORD status = 0;
  std::string out;
  std::string err;
  bool sawPanel = false;
};

// Drains a pipe until its writer is gone.
void Drain(HANDLE pipe, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

// Runs palvo.exe with `args` on the simulated board. When `onPanel` is given,
// waits for the panel window and calls it with the window; the run must end
// by itself within 30 seconds either way.
template <class OnPanel>
Finished RunPalvo(const std::string& args, OnPanel onPanel, bool expectPanel) {
  Finished f;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nul;
  start.hStdOutput = outWrite;
  start.hStdError = errWrite;
  std::wstring line = L"\"" + ProgramPath() + L"\" --board sim " + Wide(args);
  PROCESS_INFORMATION process{};
  SetEnvironmentVariableW(L"PALVO_BOARD", L"sim");
  const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &start, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(nul);
  if (!created) {
    ADD_FAILURE() << "cannot start palvo.exe (error " << GetLastError() << ")";
    CloseHandle(outRead);
    CloseHandle(errRead);
    return f;
  }
  std::thread outReader(Drain, outRead, &f.out);
  std::thread errReader(Drain, errRead, &f.err);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  if (expectPanel) {
    HWND panel = nullptr;
    while (!panel && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
      HWND w = FindWindowW(nullptr, L"Palvo Control");
      DWORD owner = 0;
      if (w) GetWindowThreadProcessId(w, &owner);
      if (w && owner == process.dwProcessId && IsWindowVisible(w)) panel = w;
    }
    if (panel) {
      f.sawPanel = true;
      onPanel(panel);
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::max<long long>(left.count(), 0))) ==
      WAIT_OBJECT_0) {
    f.exited = true;
    GetExitCodeProcess(process.hProcess, &f.status);
  } else {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 5000);
  }
  outReader.join();
  errReader.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return f;
}

std::string WinPath(const std::filesystem::path& p) {
  std::string s = p.string();
  if (!s.empty() && s[0] == '/') {
    for (char& c : s)
      if (c == '/') c = '\\';
    s = "Z:" + s;
  }
  return s;
}

void Click(HWND panel, int id) {
  HWND control = GetDlgItem(panel, id);
  ASSERT_NE(control, nullptr) << "control " << id;
  SendMessageW(control, BM_CLICK, 0, 0);
}

// Chooses item `index` of a drop-down list as the operator would.
void Choose(HWND panel, int id, int index) {
  HWND control = GetDlgItem(panel, id);
  ASSERT_NE(control, nullptr) << "control " << id;
  SendMessageW(control, CB_SETCURSEL, index, 0);
  SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(control));
}

// A click on a panel control sends what the equivalent statement sends, and
// nothing else: the panel's own display sends nothing.
TEST(PalvoPanel, ControlsSendWhatTheirStatementsSend) {
  struct Case {
    const char* name;
    const char* prelude;  // the FILE of `panel FILE`
    int control;
    int item;  // -1: click the button, else choose the item of the list
    const char* statement;
  };
  const Case cases[] = {
      {"route list", "input 1 1 2\n", kRouteList1, 2, "route 1 2\n"},
      {"play button", "effect-enable on\neffect fade\nduration 5\n", kPlayButton, -1, "play\n"},
      {"swap button", "effect-enable on\ninput 2 1 3\n", kSwapButton, -1, "swap\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFileBytes(dir / "prelude.txt", c.prelude);
    test::WriteFileBytes(dir / "both.txt", std::string(c.prelude) + c.statement);

    const Finished run = RunPalvo(
        "--registry " + WinPath(dir / "r1") + " run " + WinPath(dir / "both.txt"),
        [](HWND) {}, false);
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0u) << run.err;

    const Finished panel = RunPalvo(
        "--registry " + WinPath(dir / "r2") + " panel " + WinPath(dir / "prelude.txt"),
        [&](HWND window) {
          if (c.item < 0)
            Click(window, c.control);
          else
            Choose(window, c.control, c.item);
          Click(window, kCloseButton);
        },
        true);
    ASSERT_TRUE(panel.sawPanel) << panel.err;
    ASSERT_TRUE(panel.exited) << "the panel did not close";
    EXPECT_EQ(panel.status, 0u) << panel.err;
    EXPECT_EQ(panel.out, run.out);
    EXPECT_EQ(panel.err, "");
  }
}

// What ends the run before the panel appears: the statements' own verdicts
// and a file that cannot be read.
TEST(PalvoPanel, TheFileCanEndTheRunBeforeThePanel) {
  struct Case {
    const char* name;
    const char* file;  // null: no such file
    DWORD status;
    const char* err;
  };
  const Case cases[] = {
      {"malformed statement", "ping\nlevel 9 1 50\nping\n", 2, "malformed 'level'"},
      {"quit", "ping\nquit\nping\n", 0, ""},
      {"missing file", nullptr, 3, "cannot read the script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    if (c.file) test::WriteFileBytes(dir / "f.txt", c.file);
    const Finished f = RunPalvo(
        "--registry " + WinPath(dir / "r") + " panel " + WinPath(dir / "f.txt"), [](HWND) {},
        false);
    ASSERT_TRUE(f.exited) << "a panel came up";
    EXPECT_EQ(f.status, c.status) << f.err;
    EXPECT_NE(f.err.find(c.err), std::string::npos) << f.err;
    if (c.file) {
      // One ping went out, the second never.
      EXPECT_EQ(f.out.find("\\BK\\\\"), f.out.rfind("\\BK\\\\"));
      EXPECT_NE(f.out.find("\\BK\\\\"), std::string::npos) << f.out;
    }
  }
}

// File names beyond the ANSI code page (Wine's is 1252 for the C and
// C.UTF-8 locales) on the command line and in a script: the script of `run`,
// the folder of --registry and the file of `save` are the files of those
// names, not the ones their UTF-8 bytes name in the ANSI code page.
TEST(PalvoProgram, FileNamesAreUnicodeWhateverTheAnsiCodePage) {
  SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
  for (const char8_t* name : {u8"\u00dc", u8"\u00e4\u00f6\u03a9\u65e5\u672c"}) {
    const std::u8string base = name;
    SCOPED_TRACE(std::string(base.begin(), base.end()));
    test::TempDir dir;
    const std::filesystem::path script = dir / (base + u8".txt");
    const std::filesystem::path saved = dir / (base + u8".pvs");
    const std::filesystem::path registry = dir / (base + u8"-r");
    test::WriteFileBytes(script, "ping\nsave " + WinPath(saved) + "\n");  // one word

    const Finished run = RunPalvo("--registry \"" + WinPath(registry) + "\" run \"" +
                                      WinPath(script) + "\"",
                                  [](HWND) {}, false);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_NE(run.out.find("\\BK\\\\"), std::string::npos) << "the script did not run";
    EXPECT_NE(GetFileAttributesW(saved.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing saved";
    EXPECT_NE(GetFileAttributesW((registry / "user.reg").c_str()), INVALID_FILE_ATTRIBUTES)
        << "no settings in the folder --registry names";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              3)
        << "files of other names";
  }
}

}  // namespace
}  // namespace palvo
