// The settings file names OnRecord and OnRead take, as a client passes them
// (BSTRs): each names the file of that name whatever the ANSI code page, and
// one with a NUL inside names no file at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "controls_fixture.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {
namespace {

constexpr DISPID kOnRead = 7, kOnRecord = 8;

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr));
  return full;
}

// The UTF-8 bytes of `wide` read in the ANSI code page: the name the ANSI
// functions would have given the file.
std::wstring AnsiReading(const std::wstring& wide) {
  std::string utf8(4 * wide.size(), '\0');
  utf8.resize(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(),
                                  int(utf8.size()), nullptr, nullptr));
  std::wstring ansi(utf8.size(), L'\0');
  ansi.resize(MultiByteToWideChar(CP_ACP, 0, utf8.data(), int(utf8.size()), ansi.data(),
                                  int(ansi.size())));
  return ansi;
}

std::string Content(const std::wstring& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(none)";
  char buffer[4096];
  DWORD got = 0;
  std::string bytes;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

bool Exists(const std::wstring& file) {
  return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class ControlsFileNamesTest : public ControlsTest {
 protected:
  // The status OnRead or OnRecord (`member`) of `name` stores; the name is
  // passed whole, NULs and all.
  static bool SettingsCall(IDispatch* control, DISPID member, const std::wstring& name) {
    win32::UniqueBstr text(SysAllocStringLen(name.data(), static_cast<UINT>(name.size())));
    Arg status;
    EXPECT_EQ(Call(control, member, {Text(text.Get()), VariantRefArg(&status.value)}), S_OK);
    return V_VT(&status.value) == VT_BOOL && V_BOOL(&status.value) == VARIANT_TRUE;
  }

  TempDir dir;
  const std::wstring folder = FullPath(dir.Path().native()) + L"\\";
};

TEST_F(ControlsFileNamesTest, ASettingsFileBeyondTheAnsiCodePageIsItsOwnFile) {
  SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  const std::wstring recorded = folder + L"\u00dc.pvs";        // Ü.pvs
  const std::wstring copied = folder + L"\u00e4\u00f6.pvs";    // äö.pvs
  const std::wstring decoy = folder + AnsiReading(L"\u00dc.pvs");
  if (decoy != recorded) {
    HANDLE h = CreateFileW(decoy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, "unrelated", 9, &written, nullptr);
    CloseHandle(h);
  }

  EXPECT_TRUE(SettingsCall(control.Get(), kOnRecord, recorded));
  EXPECT_TRUE(Exists(recorded));
  if (decoy != recorded) {
    EXPECT_EQ(Content(decoy), "unrelated");
  }
  EXPECT_TRUE(SettingsCall(control.Get(), kOnRead, recorded));
  // A file of such a name that the control did not write reads too.
  ASSERT_TRUE(CopyFileW(recorded.c_str(), copied.c_str(), TRUE));
  EXPECT_TRUE(SettingsCall(control.Get(), kOnRead, copied));
}

TEST_F(ControlsFileNamesTest, ANameWithANulNamesNoFile) {
  ComPtr<IDispatch> control = MainControl();
  ASSERT_TRUE(control);
  const std::wstring plain = folder + L"plain.pvs";
  ASSERT_TRUE(SettingsCall(control.Get(), kOnRecord, plain));
  const std::string saved = Content(plain);

  // The part before the NUL names a file that exists, and one that does not.
  const std::wstring withNul = plain + std::wstring(1, L'\0') + L"other.pvs";
  const std::wstring missingWithNul = folder + L"new.pvs" + std::wstring(1, L'\0') + L"x";
  EXPECT_FALSE(SettingsCall(control.Get(), kOnRead, withNul));
  EXPECT_FALSE(SettingsCall(control.Get(), kOnRecord, withNul));
  EXPECT_FALSE(SettingsCall(control.Get(), kOnRecord, missingWithNul));
  EXPECT_EQ(Content(plain), saved);
  EXPECT_FALSE(Exists(folder + L"new.pvs"));
}

}  // namespace
}  // namespace palvo::test
