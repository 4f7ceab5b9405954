// The settings archive on Windows: only disk files are archives, a file name
// is UTF-8 and names the file of that name whatever the ANSI code page, any
// length of path the file system takes is saved, and no one can make a save
// fail by creating the file it is written to first.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

TEST(ArchiveWin32Test, DevicesAreNoArchives) {
  // The null device opens like a file but is none: a load would read
  // nothing and a save would keep nothing.
  for (const char* path : {"NUL", "\\\\.\\NUL"}) {
    for (Archive::Mode mode : {Archive::Mode::Read, Archive::Mode::Write}) {
      SCOPED_TRACE(std::string(path) + (mode == Archive::Mode::Read ? ", load" : ", save"));
      std::string error;
      EXPECT_EQ(Archive::Open(path, mode, &error), nullptr);
      EXPECT_FALSE(error.empty());
    }
  }
}

// Conversions and file access of the tests' own, straight through the
// system, so that they check the archive rather than repeat it.

std::wstring Decode(UINT codePage, const std::string& bytes) {
  const int size = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), wide.data(), size);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr,
                      nullptr);
  return text;
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr));
  return full;
}

// `full` in the form that any length may take.
std::wstring Long(const std::wstring& full) { return L"\\\\?\\" + full; }

void WriteWide(const std::wstring& full, const std::string& bytes) {
  HANDLE h = CreateFileW(Long(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  DWORD written = 0;
  WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(h);
  ASSERT_EQ(written, bytes.size());
}

// The content of the file; "(none)" when it cannot be opened.
std::string ReadWide(const std::wstring& full) {
  HANDLE h = CreateFileW(Long(full).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(none)";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

// The names in `folder`, sorted, as FindFirstFileW lists them.
std::vector<std::wstring> Names(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Long(folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes `full` and everything below it, at any length.
void RemoveTree(const std::wstring& full) {
  for (const std::wstring& name : Names(full)) {
    const std::wstring entry = full + L"\\" + name;
    if (GetFileAttributesW(Long(entry).c_str()) & FILE_ATTRIBUTE_DIRECTORY)
      RemoveTree(entry);
    else
      DeleteFileW(Long(entry).c_str());
  }
  RemoveDirectoryW(Long(full).c_str());
}

bool Save(const std::string& name, const std::string& bytes, std::string* error) {
  auto out = Archive::Open(name, Archive::Mode::Write, error);
  return out && out->Write(bytes.data(), bytes.size()) && out->Close();
}

// The content read through an archive; "(refused)" when it does not open.
std::string Load(const std::string& name) {
  std::string error;
  auto in = Archive::Open(name, Archive::Mode::Read, &error);
  if (!in) return "(refused)";
  std::string bytes;
  char byte;
  while (in->Read(&byte, 1)) bytes += byte;
  return bytes;
}

class ArchiveWin32NamesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  const std::wstring folder = FullPath(dir.Path().native());
};

// The ANSI functions would read the UTF-8 bytes of a name in the ANSI code
// page: under 1252, Wine's for the C and C.UTF-8 locales, "Ü.pvs" is
// "Ãœ.pvs", another file's name. With a UTF-8 code page the two are one name
// and the decoy part of the check is left out.
TEST_F(ArchiveWin32NamesTest, ANameBeyondTheAnsiCodePageNamesItsOwnFile) {
  SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
  const char* const names[] = {"\xc3\x9c.pvs",  // Ü
                               "\xc3\xa4\xc3\xb6.pvs",  // äö
                               "\xce\xa9 \xd0\x96 \xe6\x97\xa5\xe6\x9c\xac.pvs",  // Ω Ж 日本
                               "\xf0\x9f\x8e\x9b mix.pvs"};  // U+1F39B, a surrogate pair
  for (const char* utf8 : names) {
    SCOPED_TRACE(utf8);
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring own = Decode(CP_UTF8, utf8);
    const std::wstring ansi = Decode(CP_ACP, utf8);
    const bool decoy = ansi != own;
    if (decoy) WriteWide(folder + L"\\" + ansi, "unrelated");

    std::string error;
    ASSERT_TRUE(Save(Utf8(folder) + "\\" + utf8, "saved", &error)) << error;
    EXPECT_NE(GetFileAttributesW((folder + L"\\" + own).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadWide(folder + L"\\" + own), "saved");
    std::vector<std::wstring> expected{own};
    if (decoy) {
      EXPECT_EQ(ReadWide(folder + L"\\" + ansi), "unrelated");
      expected.push_back(ansi);
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_TRUE(Names(folder) == expected) << "the folder holds other files";

    // A file of that name that the archive did not write reads too.
    WriteWide(folder + L"\\" + own, "existing");
    EXPECT_EQ(Load(Utf8(folder) + "\\" + utf8), "existing");
  }
}

// Bytes that are not UTF-8 name no file; in the ANSI code page they would
// name one.
TEST_F(ArchiveWin32NamesTest, ANameThatIsNotUtf8IsRefused) {
  const char* const names[] = {"\xff.pvs", "\xc3.pvs", "\xed\xa0\x80.pvs", "\xc0\xaf.pvs",
                               "mix\xe9.pvs"};
  for (const char* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    WriteWide(folder + L"\\" + Decode(CP_ACP, name), "unrelated");
    std::string error;
    EXPECT_FALSE(Save(Utf8(folder) + "\\" + name, "saved", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Load(Utf8(folder) + "\\" + name), "(refused)");
    EXPECT_EQ(ReadWide(folder + L"\\" + Decode(CP_ACP, name)), "unrelated");
    EXPECT_EQ(Names(folder).size(), 1u);
    RemoveTree(folder);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  }
}

// Full paths of every length from below MAX_PATH (260 with its terminator)
// to beyond it: the new version's file, in the same folder, is longer than
// the file itself, so that a short path may need the long form for it.
TEST_F(ArchiveWin32NamesTest, PathsOfEveryLengthAroundMaxPathAreSavedAndRead) {
  const std::wstring fileName = L"s.pvs";
  for (std::size_t length = 240; length <= 262; ++length) {
    SCOPED_TRACE("path of " + std::to_string(length) + " characters");
    // folder\<padding>\s.pvs
    const std::size_t padding = length - folder.size() - 2 - fileName.size();
    ASSERT_LT(padding, 256u) << "the scratch folder's path is too long for the table";
    const std::wstring sub = folder + L"\\" + std::wstring(padding, L'p');
    ASSERT_TRUE(CreateDirectoryW(Long(sub).c_str(), nullptr));
    const std::wstring file = sub + L"\\" + fileName;
    ASSERT_EQ(file.size(), length);

    for (const char* content : {"first", "second"}) {  // created, then replaced
      std::string error;
      const bool saved = Save(Utf8(file), content, &error);
      EXPECT_TRUE(saved) << content << ": " << error;
      if (!saved) continue;
      EXPECT_EQ(Load(Utf8(file)), content);
      EXPECT_TRUE(Names(sub) == std::vector<std::wstring>{fileName})
          << "the folder holds other files";
    }
    // A device name stays a device at any length: a long name that ends in
    // NUL must not create a file of that name.
    std::string error;
    EXPECT_FALSE(Save(Utf8(sub + L"\\NUL"), "device", &error));
    EXPECT_TRUE(Names(sub) == std::vector<std::wstring>{fileName});
    RemoveTree(sub);
  }
}

// Before this process could pick a name for the new version's file, another
// creates a file at every name a scheme of process id and counter would give
// it: the save still succeeds and leaves those files alone.
TEST_F(ArchiveWin32NamesTest, FilesCreatedAtPredictableNamesDoNotStopASave) {
  const std::wstring file = folder + L"\\settings.pvs";
  WriteWide(file, "old");
  std::wstring program = L"Z:";
  for (char c : std::string(PALVO_ARCHIVE_SAVER)) program += c == '/' ? L'\\' : wchar_t(c);
  std::wstring line = L"\"" + program + L"\" \"" + file + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &start, &process))
      << "error " << GetLastError();
  // <file>.tmp<pid>-<counter>-<attempt>: the counter starts at 0 in a new
  // process and counts every attempt.
  const std::wstring pid = std::to_wstring(process.dwProcessId);
  for (int n = 0; n < 100; ++n)
    WriteWide(file + L".tmp" + pid + L"-" + std::to_wstring(n) + L"-" + std::to_wstring(n), "");
  ResumeThread(process.hThread);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD status = 99;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(status, 0u) << "the save failed";
  EXPECT_EQ(ReadWide(file), "saved");
  EXPECT_EQ(Names(folder).size(), 101u) << "the files in the way are left alone";
}

}  // namespace
}  // namespace palvo
