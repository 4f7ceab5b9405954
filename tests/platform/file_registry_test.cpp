// The file-backed registry: its files, as Windows' export tools write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/file_registry.h"
#include "platform/reg_text_codec.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

namespace fs = std::filesystem;

// ASCII and Latin-1 text as UTF-16LE with a byte-order mark, as Windows'
// export tool writes its files.
std::string Utf16File(const std::string& latin1) {
  std::string out = "\xff\xfe";
  // Latin-1 codes equal the first 256 Unicode code points, so a UTF-16LE unit is the byte itself
  // followed by a zero high byte: \xe9 gives e9 00. UTF-8 input would come out wrong here, as each
  // of its bytes would become a character of its own.
  for (char c : latin1) {
    out += c;
    out += '\0';
  }
  return out;
}

// The text of a file the registry wrote, which must be in the form Windows'
// export tools write: UTF-16LE after a byte-order mark.
std::string WrittenText(const fs::path& path) {
  // The mark is checked on the raw bytes because the decoded text no longer starts with it: the
  // tests compare that text from the header line on. Both checks are EXPECTs, so a failure here
  // still returns a text and the caller's comparison shows what was written.
  const std::string bytes = test::ReadFileBytes(path);
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe") << path;
  std::string text;
  EXPECT_TRUE(DecodeRegFileText(bytes, &text)) << path;
  return text;
}

// Each test gets a temporary directory of its own with the paths of a user file and a machine file
// in it. Registry objects are made on demand from these paths, so a second object on the same
// files plays another process or a restart, and what it reads must have come through the disk.
class FileRegistryTest : public ::testing::Test {
 protected:
  FileRegistryTest() : paths(FileRegistry::PathsInDirectory(dir.Path())) {}

  // Objects from several calls share nothing but the two files. Tests use that to tell a value
  // that was written from one that is merely still in memory.
  std::unique_ptr<FileRegistry> Make() {
    return std::make_unique<FileRegistry>(paths.user, paths.machine);
  }

  // Parents that are missing are made on the way, and an existing key is opened. The check is an
  // EXPECT because ASSERT needs a function that returns void; after a failure the caller goes on
  // with whatever handle the call left.
  static RegKey CreateIn(Registry& r, RegKey root, const std::string& path,
                         std::uint32_t options = 0) {
    RegKey key = kInvalidRegKey;
    EXPECT_EQ(r.CreateKey(root, path, options, &key), RegStatus::Ok) << path;
    return key;
  }

  static void SetString(Registry& r, RegKey key, const std::string& name, const std::string& text) {
    // The size counts the text without a terminator, so a stored string has exactly the bytes of
    // `text`, zeros inside it included. A failed ASSERT in this helper leaves just the helper, not
    // the test that called it.
    ASSERT_EQ(r.SetValue(key, name, RegType::String, text.data(),
                         static_cast<std::uint32_t>(text.size())),
              RegStatus::Ok);
  }

  static void SetDword(Registry& r, RegKey key, const std::string& name, std::uint32_t v) {
    ASSERT_EQ(r.SetValue(key, name, RegType::Dword, &v, 4), RegStatus::Ok);
  }

  // `status` comes from the call that failed, or from the last one when none did. `type` and
  // `data` count only when it is Ok.
  struct Read {
    RegStatus status;
    RegType type;
    std::vector<std::uint8_t> data;
    // The text is built from the data's length, not up to the first zero, so it also serves to
    // compare numbers and UTF-16 data, such as "\x01\x03\0\0" for the dword 0x301.
    std::string Text() const { return std::string(data.begin(), data.end()); }
  };

  static Read Query(Registry& r, RegKey root, const std::string& path, const std::string& name) {
    RegKey key = kInvalidRegKey;
    // A missing key ends the query here and a missing value at the first QueryValue below, and
    // both come back as NotFound. A test that must tell the two apart has to call OpenKey itself.
    Read result{r.OpenKey(root, path, 0, &key), RegType::None, {}};
    if (result.status != RegStatus::Ok) return result;
    std::uint32_t size = 0;
    // With a null buffer the call just reports type and size; the second call then fills a buffer
    // of that size. For an empty value the size is 0 and data() may be null, so the second call
    // may be one more size query, and the data stays empty either way.
    result.status = r.QueryValue(key, name, &result.type, nullptr, &size);
    if (result.status == RegStatus::Ok) {
      result.data.resize(size);
      result.status = r.QueryValue(key, name, &result.type, result.data.data(), &size);
    }
    r.CloseKey(key);
    return result;
  }

  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    // A directory iterator gives the entries in no fixed order, so they are sorted to be
    // comparable with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // `dir` has to stand before `paths`: members are initialised in the order of their declaration,
  // and the constructor derives `paths` from `dir.Path()`.
  test::TempDir dir;
  FileRegistryPaths paths;
};

TEST_F(FileRegistryTest, WritesTheExportFormat) {
  // Checks the whole file at once: a section for each parent key, values in the order they were
  // set, the nameless value as @, and quotes and backslashes escaped. The number 0x301 is written
  // with eight digits, as dword:00000301.
  auto r = Make();
  RegKey key = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  SetDword(*r, key, "HDelay", 0x301);
  SetString(*r, key, "Output1 Label", "Say \"hi\" C:\\x");
  SetString(*r, key, "", "default");
  const std::uint8_t bytes[] = {0x00, 0x7f, 0xff};
  ASSERT_EQ(r->SetValue(key, "Blob", RegType::Binary, bytes, 3), RegStatus::Ok);
  // The dword: form stands for exactly four bytes. A Dword value of two bytes must therefore fall
  // back to hex data that carries the type number, hex(4):00,7f, or its real length would be lost.
  ASSERT_EQ(r->SetValue(key, "Short", RegType::Dword, bytes, 2), RegStatus::Ok);
  r->CloseKey(key);

  EXPECT_EQ(WrittenText(paths.user),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n"
            "\"HDelay\"=dword:00000301\r\n"
            "\"Output1 Label\"=\"Say \\\"hi\\\" C:\\\\x\"\r\n"
            "@=\"default\"\r\n"
            "\"Blob\"=hex:00,7f,ff\r\n"
            "\"Short\"=hex(4):00,7f\r\n"
            "\r\n");
  // Work in the user hive alone must not bring a machine file into being.
  EXPECT_FALSE(fs::exists(paths.machine));
}

// Windows' import reads text beyond ASCII only from a file in UTF-16LE after
// a byte-order mark; without the mark it takes the bytes for the ANSI code
// page. Every line ends in CRLF, the last one too.
TEST_F(FileRegistryTest, WritesUtf16LeWithAByteOrderMarkAsWindowsExportsDo) {
  auto r = Make();
  RegKey key = CreateIn(*r, kHkeyCurrentUser, "Caf\xc3\xa9");
  // The name is split before the 1 because a \x escape takes in every hex digit that follows, so
  // \x9c1 would be read as one number. The value holds a character beyond the 16-bit range as well
  // as a quote and a backslash, which need escaping.
  SetString(*r, key, "Kamera-\xc3\x9c" "1", "\xf0\x9f\x8e\xac \"\xc3\x9c\" \\");
  r->CloseKey(key);
  const std::u16string expected =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Caf\u00e9]\r\n"
      u"\"Kamera-\u00dc" u"1\"=\"\U0001F3AC \\\"\u00dc\\\" \\\\\"\r\n\r\n";
  // The expected bytes are put together unit by unit, low byte first, so the check does not depend
  // on the byte order of the host. U+1F3AC is the pair d83c dfac and must appear in the file as 3c
  // d8 ac df.
  std::string bytes = "\xff\xfe";
  for (char16_t unit : expected) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>(unit >> 8);
  }
  EXPECT_EQ(test::ReadFileBytes(paths.user), bytes);
}

TEST_F(FileRegistryTest, EveryValueSurvivesARestartExactly) {
  std::vector<std::uint8_t> longBlob(100);
  // The cast keeps the low eight bits, so the pattern wraps: index 36 gives 252 and index 37 gives
  // 259 - 256 = 3. A hundred bytes are enough to force the folding that is checked further down.
  for (std::size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = static_cast<std::uint8_t>(i * 7);
  // The count of 20 takes in 19 characters and the literal's own terminator. The value thus has a
  // line break, a zero in the middle and a zero at the end, and all of them must come back, with
  // nothing trimmed as a terminator.
  const std::string awkward("line 1\r\nline 2\0tail", 20);
  const std::uint64_t qword = 0x0102030405060708ull;
  struct Case {
    const char* name;
    RegType type;
    std::vector<std::uint8_t> data;
  };
  // String data is UTF-8, while the expandable string is raw UTF-16LE, here %A% with its
  // terminator. The type 0x12345 stands for numbers without a name of their own: it must be kept
  // as it is and not be mapped to a known type.
  const std::vector<Case> cases = {
      {"Empty text", RegType::String, {}},
      {"Awkward text", RegType::String, {awkward.begin(), awkward.end()}},
      {"Unicode text", RegType::String, {0x43, 0x61, 0x66, 0xc3, 0xa9, 0xf0, 0x9f, 0x8e, 0xac}},
      {"Long blob", RegType::Binary, longBlob},
      {"Empty blob", RegType::Binary, {}},
      {"Qword", RegType::Qword,
       {reinterpret_cast<const std::uint8_t*>(&qword), reinterpret_cast<const std::uint8_t*>(&qword) + 8}},
      {"Expand", RegType::ExpandString, {0x25, 0x00, 0x41, 0x00, 0x25, 0x00, 0x00, 0x00}},
      {"Odd type", static_cast<RegType>(0x12345), {1, 2, 3}},
      {"Link", RegType::Link, test::Utf16Le("\\Registry\\MACHINE\\Software")},
  };
  {
    // The writing object lives in a scope of its own, so it is gone before the values are read and
    // nothing can be answered from its memory.
    auto r = Make();
    RegKey key = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
    for (const Case& c : cases)
      ASSERT_EQ(r->SetValue(key, c.name, c.type, c.data.data(),
                            static_cast<std::uint32_t>(c.data.size())),
                RegStatus::Ok)
          << c.name;
  }
  // Long hex data is folded over several lines.
  EXPECT_NE(WrittenText(paths.user).find(",\\\r\n  "), std::string::npos);
  // Type and bytes are compared exactly, not just as text, since an empty value, an unknown type
  // or a trailing zero could otherwise be lost without notice.
  auto fresh = Make();
  for (const Case& c : cases) {
    const Read read = Query(*fresh, kHkeyCurrentUser, "Software\\Orvane\\Palvo", c.name);
    ASSERT_EQ(read.status, RegStatus::Ok) << c.name;
    EXPECT_EQ(read.type, c.type) << c.name;
    EXPECT_EQ(read.data, c.data) << c.name;
  }
}

TEST_F(FileRegistryTest, TextThatIsNotUtf8IsRefused) {
  auto r = Make();
  RegKey key = CreateIn(*r, kHkeyCurrentUser, "Software");
  // In UTF-8 the byte e9 opens a sequence of three bytes, and nothing follows it within the given
  // size of 4, so the text is invalid. In Latin-1 it would be an accented letter.
  const char latin1[] = "caf\xe9";
  EXPECT_EQ(r->SetValue(key, "Label", RegType::String, latin1, 4), RegStatus::InvalidArg);
  // A line break in a name is refused too, although it is valid UTF-8, because each value of the
  // file starts on a line of its own and its name stands within that line.
  EXPECT_EQ(r->SetValue(key, "Bad\nName", RegType::String, "x", 1), RegStatus::InvalidArg);
  // A refused call must leave no value behind, not even an empty one under the name.
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software", "Label").status, RegStatus::NotFound);
}

// A file as Windows' export tool writes it: UTF-16LE with a byte-order mark,
// CRLF, folded hex lines, strings with a terminator in hex form, and other
// hives beside the file's own.
const char kWindowsExport[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n"
    "\"Output1 Label\"=\"Studio \\\"A\\\"\"\r\n"
    "\"Path\"=\"C:\\\\Media\"\r\n"
    "\"HDelay\"=dword:00000301\r\n"
    "@=\"root default\"\r\n"
    "\"Input1 Colour\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
    "  16,17,18,19,1a\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Wide\"=hex(1):43,00,61,00,66,00,e9,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n"
    "\"Genlock\"=dword:00000002\r\n"
    "\r\n";

TEST_F(FileRegistryTest, ReadsAWindowsExportAndKeepsWhatItDoesNotServe) {
  test::WriteFileBytes(paths.user, Utf16File(kWindowsExport));
  auto r = Make();
  const std::string key = "Software\\Orvane\\Palvo";
  struct Case {
    const char* name;
    RegType type;
    std::string data;
  };
  // Data is expected as the registry hands it out: the dword 0x301 as the bytes 01 03 00 00,
  // hex(2) and hex(7) as untouched UTF-16LE, but hex(1) turned into UTF-8. Literals with zeros are
  // given with a length, because they would otherwise end at the first zero.
  const Case cases[] = {
      {"Output1 Label", RegType::String, "Studio \"A\""},
      {"Path", RegType::String, "C:\\Media"},
      {"HDelay", RegType::Dword, std::string("\x01\x03\0\0", 4)},
      {"", RegType::String, "root default"},
      {"Input1 Colour", RegType::Binary,
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
       "\x16\x17\x18\x19\x1a"},
      {"Expand", RegType::ExpandString, std::string("%\0A\0%\0\0\0", 8)},
      {"Multi", RegType::MultiString, std::string("a\0\0\0b\0\0\0\0\0", 10)},
      {"Wide", RegType::String, "Caf\xc3\xa9"},  // UTF-8, terminator dropped
  };
  for (const Case& c : cases) {
    const Read read = Query(*r, kHkeyCurrentUser, key, c.name);
    ASSERT_EQ(read.status, RegStatus::Ok) << c.name;
    EXPECT_EQ(read.type, c.type) << c.name;
    EXPECT_EQ(read.Text(), c.data) << c.name;
  }
  // Another hive's section in the user file is not this registry's
  // HKEY_LOCAL_MACHINE, but it survives a rewrite.
  EXPECT_EQ(Query(*r, kHkeyLocalMachine, key, "Genlock").status, RegStatus::NotFound);
  // The key exists, so this opens it. The change of one value is what makes the registry write the
  // whole file again, including the section of the other hive, which it does not serve.
  RegKey palvo = CreateIn(*r, kHkeyCurrentUser, key);
  SetDword(*r, palvo, "HDelay", 0x302);
  r->CloseKey(palvo);

  const std::string rewritten = WrittenText(paths.user);
  // Searching backwards from position 0 can match just at the start, so a result of 0 means that
  // the text begins with the header.
  EXPECT_EQ(rewritten.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_NE(rewritten.find("[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n"
                           "\"Genlock\"=dword:00000002\r\n"),
            std::string::npos);
  auto fresh = Make();
  for (const Case& c : cases) {
    // HDelay was changed above and is checked by itself below. The other values must read the same
    // from the rewritten file as from the export, whatever form they are now written in.
    if (std::string(c.name) == "HDelay") continue;
    const Read read = Query(*fresh, kHkeyCurrentUser, key, c.name);
    EXPECT_EQ(read.Text(), c.data) << c.name;
    EXPECT_EQ(read.type, c.type) << c.name;
  }
  EXPECT_EQ(Query(*fresh, kHkeyCurrentUser, key, "HDelay").Text(), std::string("\x02\x03\0\0", 4));
}

// Latin-1 text as UTF-8.
std::string Utf8FromLatin1(const std::string& latin1) {
  std::string out;
  for (char c : latin1) {
    // The cast to unsigned matters where char is signed: \xe9 would be negative there, pass the
    // test for ASCII and be copied as a single byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Codes from 80 to ff need two bytes, the upper two bits in the first and the lower six in
      // the second: e9 gives c0 | 3 = c3 and 80 | 29 = a9.
      out += static_cast<char>(0xc0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return out;
}

// The sections of a key as regedit /E exported it after reg add: values in
// its order, hex(2), hex(7) and hex(b) data, hex wrapped within 80 columns,
// escapes, text beyond ASCII, a subkey.
const char kRegeditExportBody[] =
    "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo Export]\r\n"
    "@=\"default \xe9\"\r\n"
    "\"Blob\"=hex:00,ff,7f,80,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,18,\\\r\n"
    "  19,20,21,22,23,24,25,26,27,28,29,30,31\r\n"
    "\"Expand\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
    "  00,25,00,5c,00,dc,00,00,00\r\n"
    "\"HDelay\"=dword:00000301\r\n"
    "\"Kamera-\xdc" "1\"=\"Kamera-\xdc" "1\"\r\n"
    "\"Multi\"=hex(7):61,00,00,00,dc,00,00,00,00,00\r\n"
    "\"Qword\"=hex(b):08,07,06,05,04,03,02,01\r\n"
    "\"Say \\\"hi\\\"\"=\"C:\\\\dir \\\"quoted\\\" \\\\ x\\\\\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo Export\\B\xfchne]\r\n"
    "\"Output1 Label\"=\"Wand \\\"S\xfc" "d\\\"\"\r\n"
    "\r\n";

// Saved after a change, an export keeps the export's form line for line: the
// file registry adds only the sections of the parent keys, which regedit /E
// leaves out, and the change.
TEST_F(FileRegistryTest, ARegeditExportIsWrittenBackInItsOwnForm) {
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  // The body is kept in Latin-1 so that it can be turned into UTF-16 for the file here and into
  // UTF-8 for the comparison below, both from the one literal.
  test::WriteFileBytes(paths.user, Utf16File(header + kRegeditExportBody));
  auto r = Make();
  RegKey key = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo Export");
  SetDword(*r, key, "HDelay", 0x302);
  r->CloseKey(key);

  std::string body = Utf8FromLatin1(kRegeditExportBody);
  const std::string before = "\"HDelay\"=dword:00000301";
  // The expected text is the export itself with one number replaced. Order of values, folding of
  // the hex lines and escapes are thereby all compared with what regedit wrote. Were the searched
  // text missing, replace would throw instead of letting the test pass.
  body.replace(body.find(before), before.size(), "\"HDelay\"=dword:00000302");
  EXPECT_EQ(WrittenText(paths.user), header +
                                         "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
                                         "[HKEY_CURRENT_USER\\Software\\Orvane]\r\n\r\n" +
                                         body);
}

TEST_F(FileRegistryTest, ReadsEveryEncodingWindowsAndLinuxToolsWrite) {
  // This body has UTF-8 bytes, c3 a9 for the accented letter, whereas the UTF-16 case below starts
  // from Latin-1, e9. All encodings must lead to the same label in UTF-8.
  const std::string body =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n\"Label\"=\"Caf\xc3\xa9\"\r\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-16LE with byte-order mark", Utf16File(
           "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n\"Label\"=\"Caf\xe9\"\r\n")},
      {"UTF-8 with byte-order mark", "\xef\xbb\xbf" + body},
      {"UTF-8", body},
      {"UTF-8, LF line ends, short hive name", "Windows Registry Editor Version 5.00\n\n"
                                               "[HKCU\\Software\\Orvane\\Palvo]\n"
                                               "\"Label\"=\"Caf\xc3\xa9\"\n"},
  };
  for (const Case& c : cases) {
    // Each round overwrites the file and reads it with a new object, so no case can be answered
    // from what an earlier one loaded.
    test::WriteFileBytes(paths.user, c.bytes);
    auto r = Make();
    const Read read = Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Label");
    EXPECT_EQ(read.status, RegStatus::Ok) << c.what;
    EXPECT_EQ(read.Text(), "Caf\xc3\xa9") << c.what;
  }
}

TEST_F(FileRegistryTest, AppliesTheDeletionsOfAnImportFile) {
  // The deletions work in the order of the lines: the key Old is made and then removed by its
  // [-...] line, and the section of Palvo is opened a second time, which adds to the key instead
  // of starting it anew, so that "Drop"=- removes one value and Keep stays.
  test::WriteFileBytes(paths.user,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n"
            "\"Keep\"=dword:00000001\r\n\"Drop\"=dword:00000002\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane\\Old]\r\n\"X\"=dword:00000003\r\n"
            "[-HKEY_CURRENT_USER\\Software\\Orvane\\Old]\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n"
            "\"Drop\"=-\r\n");
  auto r = Make();
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Keep").status, RegStatus::Ok);
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Drop").status,
            RegStatus::NotFound);
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Old", "X").status, RegStatus::NotFound);
}

TEST_F(FileRegistryTest, AFileThatCannotBeParsedIsReportedAndNeverWritten) {
  // This part is valid by itself, so a case that appends a line to it can fail because of that
  // line alone.
  const std::string good =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The last case gives its length because it contains zeros: after the mark come the units 0057,
  // d800 and 0069. A high surrogate such as d800 must be followed by a low one, which 0069 is not,
  // so the text has no valid decoding.
  const Case cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\Software]\r\n\"A\"=dword:00000001\r\n"},
      {"older header", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n"},
      {"value before any key", "Windows Registry Editor Version 5.00\r\n\"A\"=dword:1\r\n"},
      {"unknown hive", "Windows Registry Editor Version 5.00\r\n[HKEY_NOWHERE\\Software]\r\n"},
      {"unclosed section", good + "[HKEY_CURRENT_USER\\Software\r\n"},
      {"empty key name", good + "[HKEY_CURRENT_USER\\Software\\\\X]\r\n"},
      {"dword too long", good + "\"A\"=dword:123456789\r\n"},
      {"dword not hex", good + "\"A\"=dword:0000000g\r\n"},
      {"unterminated string", good + "\"A\"=\"open\r\n"},
      {"text after string", good + "\"A\"=\"x\" y\r\n"},
      {"bad hex byte", good + "\"A\"=hex:01,2g\r\n"},
      {"hex continued past the end", good + "\"A\"=hex:01,\\\r\n"},
      {"odd UTF-16 in hex(1)", good + "\"A\"=hex(1):41,00,42\r\n"},
      {"unknown data form", good + "\"A\"=qword:1\r\n"},
      {"invalid UTF-8", good + "\"A\"=\"caf\xe9\"\r\n"},
      {"odd UTF-16 file", "\xff\xfe" "W\0i\0n"},
      {"unpaired surrogate in a UTF-16 file", std::string("\xff\xfe" "W\0\x00\xd8" "i\0", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(paths.user, c.bytes);
    auto r = Make();
    RegKey key = 5;
    EXPECT_EQ(r->OpenKey(kHkeyCurrentUser, "Software", 0, &key), RegStatus::Unreadable);
    EXPECT_EQ(r->CreateKey(kHkeyCurrentUser, "Software\\Orvane", 0, &key), RegStatus::Unreadable);
    // Even a volatile key, which would not be written to the file, is refused while the hive
    // cannot be read.
    EXPECT_EQ(r->CreateKey(kHkeyCurrentUser, "Volatile", kRegOptionVolatile, &key),
              RegStatus::Unreadable);
    std::uint32_t v = 1;
    EXPECT_EQ(r->SetValue(kHkeyCurrentUser, "A", RegType::Dword, &v, 4), RegStatus::Unreadable);
    std::uint32_t size = 4;
    EXPECT_EQ(r->QueryValue(kHkeyCurrentUser, "A", nullptr, &v, &size), RegStatus::Unreadable);
    EXPECT_EQ(test::ReadFileBytes(paths.user), c.bytes);
    // The refused writes may leave no trace beside the file either: no temporary file and no lock
    // file.
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"user.reg"});
  }
}

// Damaged files of every kind are either read or reported as unreadable, and
// an unreadable one is never written; the sanitizer build watches the parser.
TEST_F(FileRegistryTest, RandomlyDamagedFilesNeverCrashOrGetOverwritten) {
  const std::string good =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n"
      "\"HDelay\"=dword:00000301\r\n"
      "\"Output1 Label\"=\"Say \\\"hi\\\" C:\\\\x\"\r\n"
      "\"Blob\"=hex:00,7f,ff,\\\r\n  01,02\r\n"
      "\"Multi\"=hex(7):41,00,00,00,00,00\r\n"
      "@=\"default\"\r\n\r\n";
  test::WriteFileBytes(paths.user, good);
  {
    // The undamaged file is read first. Without this an error in the sample itself would make
    // every round end as unreadable, and the test would pass without trying anything. The Blob
    // also shows that its folded hex line is joined.
    auto r = Make();
    const Read hdelay = Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "HDelay");
    ASSERT_EQ(hdelay.status, RegStatus::Ok);
    ASSERT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Blob").data,
              (std::vector<std::uint8_t>{0x00, 0x7f, 0xff, 0x01, 0x02}));
  }
  // The seed is fixed so that a failing round, whose number the messages give, can be run again
  // with the same build.
  std::mt19937 random(20261218);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    switch (round % 3) {
      case 0:  // a cut
        // The new length lies between 0 and one less than the old one, so something is always cut
        // off, and an empty file is among the possible results.
        bytes.resize(random() % bytes.size());
        break;
      case 1:  // a few bytes changed
        // One to four bytes are overwritten at places that may coincide. The new value can be any
        // byte, so invalid UTF-8, zeros and line breaks all occur.
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n)
          bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
      default:  // a piece repeated
        // substr stops at the end of the text, so the repeated piece has at most eight bytes. It
        // is put anywhere, also in the middle of a name, a number or an escape.
        bytes.insert(random() % bytes.size(), bytes.substr(random() % bytes.size(), 8));
        break;
    }
    test::WriteFileBytes(paths.user, bytes);
    auto r = Make();
    RegKey key = kInvalidRegKey;
    const RegStatus status = r->OpenKey(kHkeyCurrentUser, "Software\\Orvane\\Palvo", 0, &key);
    // Other results are accepted as well: damage may rename the key, and then it is simply not
    // found. The value is read without looking at the result, as reading damaged data without a
    // memory error is the point here.
    if (status == RegStatus::Ok) {
      std::uint8_t data[300];
      std::uint32_t size = sizeof data;
      RegType type = RegType::None;
      r->QueryValue(key, "Blob", &type, data, &size);
      r->CloseKey(key);
    }
    std::uint32_t v = 7;
    // The write decides the round. It either reports the file as unreadable, and then the bytes
    // must be exactly the damaged ones, or it succeeds; a third outcome such as WriteFailed fails
    // the test.
    const RegStatus write = r->SetValue(kHkeyCurrentUser, "Probe", RegType::Dword, &v, 4);
    if (write == RegStatus::Unreadable) {
      ASSERT_EQ(test::ReadFileBytes(paths.user), bytes) << "round " << round;
    } else {
      ASSERT_EQ(write, RegStatus::Ok) << "round " << round;
    }
  }
}

TEST_F(FileRegistryTest, ARepairedFileIsReadAgain) {
  auto r = Make();
  RegKey key = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  SetDword(*r, key, "A", 1);
  // The file is spoilt under an open handle. The handle stays usable: it reports Unreadable now
  // and gives the new value once the file is repaired, without being opened again.
  test::WriteFileBytes(paths.user, "garbage\r\n");
  std::uint32_t v = 0;
  std::uint32_t size = 4;
  EXPECT_EQ(r->QueryValue(key, "A", nullptr, &v, &size), RegStatus::Unreadable);
  test::WriteFileBytes(paths.user,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n\"A\"=dword:00000009\r\n");
  EXPECT_EQ(r->QueryValue(key, "A", nullptr, &v, &size), RegStatus::Ok);
  EXPECT_EQ(v, 9u);
}

TEST_F(FileRegistryTest, SeesChangesAnotherProcessWrote) {
  auto first = Make();
  // Two objects on the same files stand for two processes. Both load the hive and keep their
  // handles open, so each later read must notice by itself that the file has changed.
  auto second = Make();
  RegKey mine = CreateIn(*first, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  RegKey theirs = CreateIn(*second, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  // Same size each time, written at once: a time stamp would not tell them apart.
  for (std::uint32_t value : {1u, 2u, 3u}) {
    SetDword(*first, mine, "Level", value);
    std::uint32_t read = 0;
    std::uint32_t size = 4;
    ASSERT_EQ(second->QueryValue(theirs, "Level", nullptr, &read, &size), RegStatus::Ok);
    EXPECT_EQ(read, value);
  }
  // And the other way round, without losing the first one's value.
  SetDword(*second, theirs, "Other", 7);
  // The first object also still has to find its own Level, which the second one must have carried
  // over when it wrote the file.
  EXPECT_EQ(Query(*first, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Other").status, RegStatus::Ok);
  EXPECT_EQ(Query(*first, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Level").status, RegStatus::Ok);
}

TEST_F(FileRegistryTest, AFileRewrittenInPlaceIsReadAgain) {
  // A file of another program, long unchanged, then rewritten in place
  // with the same size: its identity stays, its time tells the change.
  const std::string header =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n";
  test::WriteFileBytes(paths.user, header + "\"Level\"=dword:00000001\r\n\r\n");
  // The time is set back by an hour, so the file counts as long settled when the registry first
  // reads it, and a time stamp taken then is a plausible basis for keeping what was loaded.
  fs::last_write_time(paths.user, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto r = Make();
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Other", "Level").data,
            (std::vector<std::uint8_t>{1, 0, 0, 0}));
  for (std::uint8_t level : {2, 3}) {
    {
      // Opened for reading and writing, the file is not truncated, and it stays the same file on
      // disk. The inner scope closes the stream, so the byte has reached the file before the
      // query.
      std::fstream out(paths.user, std::ios::in | std::ios::out | std::ios::binary);
      // In "Level"=dword:00000001 the eight digits take offsets 14 to 21, so 21 is the last digit.
      // Overwriting it with 2 or 3 changes the value and leaves the size alone.
      out.seekp(std::streamoff(header.size() + 21));
      out.put(char('0' + level));
    }
    // Rewritten at once, or later with its time set: either way it is seen.
    if (level == 3)
      fs::last_write_time(paths.user, fs::file_time_type::clock::now() - std::chrono::minutes(30));
    EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Other", "Level").data,
              (std::vector<std::uint8_t>{level, 0, 0, 0}));
  }
}

// Names of the values one turn writes (spelt out: GCC 12 at -O3 warns, wrongly,
// of an overlapping copy in "V" + std::to_string(i)).
const char* const kTurnNames[] = {"V0", "V1", "V2"};

TEST_F(FileRegistryTest, ATurnWritesEachChangedFileOnceAtItsEnd) {
  // The machine file has to be there beforehand, since the registry does not create it and the
  // change of M in the turn would fail.
  test::WriteFileBytes(paths.machine,
                       "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n\r\n");
  auto r = Make();
  RegKey user = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  SetDword(*r, user, "Before", 1);
  RegKey machine = kInvalidRegKey;
  ASSERT_EQ(r->OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &machine), RegStatus::Ok);
  // Both files are recorded after the preparations, so any difference found during the turn comes
  // from the turn itself.
  const std::string userBefore = test::ReadFileBytes(paths.user);
  const std::string machineBefore = test::ReadFileBytes(paths.machine);

  // From here to EndWrites changes to both hives are collected in memory. The object's own reads
  // must already show them, while the files keep their old bytes.
  r->BeginWrites();
  for (std::uint32_t i = 0; i < 3; ++i) SetDword(*r, user, kTurnNames[i], i);
  SetDword(*r, machine, "M", 7);
  // Seen by this object at once, on disk only at the end. (Other readers
  // wait for the turn, as for any writer.)
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "V2").status, RegStatus::Ok);
  EXPECT_EQ(test::ReadFileBytes(paths.user), userBefore);
  EXPECT_EQ(test::ReadFileBytes(paths.machine), machineBefore);
  EXPECT_EQ(r->EndWrites(), RegStatus::Ok);
  // The other reader must not come before EndWrites: within one thread it would wait for a turn
  // that cannot end.
  auto other = Make();

  for (const char* name : {"Before", "V0", "V1", "V2"})
    EXPECT_EQ(Query(*other, kHkeyCurrentUser, "Software\\Orvane\\Palvo", name).status,
              RegStatus::Ok)
        << name;
  EXPECT_EQ(Query(*other, kHkeyLocalMachine, "Software\\Orvane\\Palvo", "M").data,
            (std::vector<std::uint8_t>{7, 0, 0, 0}));
  // The same bytes as the changes one by one write.
  auto single = std::make_unique<FileRegistry>(dir / "single.reg", dir / "none.reg");
  // The same calls are made in the same order on a file of its own, without a turn. Equal bytes
  // show that collecting changes affects when they are written but not what.
  RegKey key = CreateIn(*single, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  SetDword(*single, key, "Before", 1);
  for (std::uint32_t i = 0; i < 3; ++i) SetDword(*single, key, kTurnNames[i], i);
  EXPECT_EQ(test::ReadFileBytes(paths.user), test::ReadFileBytes(dir / "single.reg"));
  // The locks are let go: another writer writes at once.
  SetDword(*other, CreateIn(*other, kHkeyCurrentUser, "Software\\Orvane\\Palvo"), "After", 1);
}

TEST_F(FileRegistryTest, TemporaryFilesAreNeverOnesSomeoneMadeFirst) {
  const fs::path target = dir / "target";
  test::WriteFileBytes(target, "theirs");
  struct Case {
    const char* what;
    // Some systems do not let an ordinary user create symbolic links, so a maker may report false,
    // and its case is then left out instead of failing.
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
  };
  const Case cases[] = {
      {"a file", [](const fs::path& p) { test::WriteFileBytes(p, "x"); return true; }},
      {"a folder", [](const fs::path& p) { return fs::create_directory(p); }},
      {"a link to another file",
       [&](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink(target, p, ec);
         return !ec;
       }},
      {"a link to nothing",
       [&](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink(dir / "nowhere", p, ec);
         return !ec;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "taken";
    // remove_all takes away a link itself and not what it points to, so `target` stays for the
    // later cases.
    fs::remove_all(path);
    if (!c.make(path)) continue;
    std::string why;
    // The path counts as taken whatever is there, a link included. Had the call followed the
    // links, the first one would have let it overwrite `target` and the second would have created
    // `nowhere`, which the next two checks would show.
    EXPECT_EQ(WriteNewFile(path, "mine", &why), NewFile::Exists);
    EXPECT_EQ(test::ReadFileBytes(target), "theirs");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    fs::remove_all(path);
  }
  // Names beside a file are new each time and cannot be told in advance.
  fs::path first, second;
  std::string why;
  ASSERT_TRUE(WriteNewFileBeside(paths.user, "a", &first, &why)) << why;
  ASSERT_TRUE(WriteNewFileBeside(paths.user, "b", &second, &why)) << why;
  EXPECT_NE(first, second);
  EXPECT_EQ(test::ReadFileBytes(first), "a");
  // The temporary file stands in the folder of the file it belongs to, and its name starts with
  // that file's full name plus .tmp, so it can be recognised as belonging to it.
  EXPECT_EQ(first.parent_path(), paths.user.parent_path());
  EXPECT_EQ(first.filename().string().rfind("user.reg.tmp", 0), 0u);
}

TEST_F(FileRegistryTest, VolatileKeysNeverReachTheDisk) {
  auto r = Make();
  RegKey keep = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Bravik");
  RegKey temp = CreateIn(*r, keep, "Session", kRegOptionVolatile);
  SetString(*r, temp, "Marker", "transient-marker");
  // Keys below a volatile key are volatile whatever their options.
  RegKey child = CreateIn(*r, temp, "Child");
  SetString(*r, child, "Deep", "deep-marker");
  SetString(*r, keep, "Persisted", "yes");

  // The text was last written by the change of Persisted, made when the volatile keys were already
  // there, so a writer that does not leave them out would show here.
  const std::string text = WrittenText(paths.user);
  EXPECT_NE(text.find("Persisted"), std::string::npos);
  EXPECT_EQ(text.find("Session"), std::string::npos);
  // The search is case-sensitive and the lower-case word is part of both volatile texts,
  // transient-marker and deep-marker, so one check covers the volatile key and its child.
  EXPECT_EQ(text.find("marker"), std::string::npos);

  // Another process (a fresh instance) does not see them ...
  auto other = Make();
  EXPECT_EQ(Query(*other, kHkeyCurrentUser, "Software\\Orvane\\Bravik\\Session", "Marker").status,
            RegStatus::NotFound);
  // ... and a change it writes does not take them from this one.
  RegKey theirs = CreateIn(*other, kHkeyCurrentUser, "Software\\Orvane\\Bravik");
  SetString(*other, theirs, "Persisted", "changed");
  // The first object must load the changed file again for this value and yet keep its volatile
  // keys, which exist nowhere but in its memory. Replacing its whole tree by the file's content
  // would lose them.
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Bravik", "Persisted").Text(), "changed");
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Software\\Orvane\\Bravik\\Session\\Child", "Deep").Text(),
            "deep-marker");
}

TEST_F(FileRegistryTest, VolatileWorkAloneCreatesNoFile) {
  auto r = Make();
  RegKey temp = CreateIn(*r, kHkeyCurrentUser, "Volatile", kRegOptionVolatile);
  SetString(*r, temp, "A", "b");
  EXPECT_FALSE(fs::exists(paths.user));
  // Reading creates nothing either.
  RegKey key;
  // A user file that does not exist counts as an empty hive: the key is NotFound, not Unreadable,
  // and asking for it does not create the file.
  EXPECT_EQ(r->OpenKey(kHkeyCurrentUser, "Software\\Orvane\\Palvo", 0, &key), RegStatus::NotFound);
  EXPECT_FALSE(fs::exists(paths.user));
}

TEST_F(FileRegistryTest, UserFileIsCreatedWithItsDirectory) {
  const fs::path nested = dir / "config" / "palvo" / "user.reg";
  FileRegistry r(nested, paths.machine);
  // Neither config nor palvo exists yet. Making the first key that is not volatile has to create
  // both folders and then the file.
  RegKey key = CreateIn(r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  r.CloseKey(key);
  EXPECT_TRUE(fs::is_regular_file(nested));
}

TEST_F(FileRegistryTest, WritesReplaceTheFileInsteadOfRewritingIt) {
  auto r = Make();
  RegKey key = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  SetDword(*r, key, "A", 1);
  const std::string before = test::ReadFileBytes(paths.user);
  // A second name for the old file: a write in place would change it too.
  fs::create_hard_link(paths.user, dir / "old.reg");
  SetDword(*r, key, "A", 2);
  // A hard link is a second name for the same file on disk. A write in place would change the
  // bytes under both names; as a new file takes over the name user.reg, old.reg keeps the old
  // content.
  EXPECT_EQ(test::ReadFileBytes(dir / "old.reg"), before);
  EXPECT_NE(test::ReadFileBytes(paths.user), before);
  // No temporary file is left; the lock file of the writers stays.
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"old.reg", "user.reg", "user.reg.lock"}));
}

TEST_F(FileRegistryTest, AFailedWriteIsReportedAndForgotten) {
  // The file's directory cannot exist: a regular file has its name.
  test::WriteFileBytes(dir / "blocker", "");
  FileRegistry r(dir / "blocker" / "user.reg", paths.machine);
  // The handle starts with a value that is not the invalid one, so the check after the call shows
  // that a failed CreateKey resets it.
  RegKey key = 3;
  EXPECT_EQ(r.CreateKey(kHkeyCurrentUser, "Software\\Orvane", 0, &key), RegStatus::WriteFailed);
  EXPECT_EQ(key, kInvalidRegKey);
  // The key was made in memory before the write failed and must be taken back, or this object
  // would show settings that no file holds. The value below is checked in the same way.
  EXPECT_EQ(r.OpenKey(kHkeyCurrentUser, "Software", 0, &key), RegStatus::NotFound);
  std::uint32_t v = 1;
  EXPECT_EQ(r.SetValue(kHkeyCurrentUser, "A", RegType::Dword, &v, 4), RegStatus::WriteFailed);
  std::uint32_t size = 4;
  EXPECT_EQ(r.QueryValue(kHkeyCurrentUser, "A", nullptr, &v, &size), RegStatus::NotFound);
}

TEST_F(FileRegistryTest, AbsentMachineFileIsAMissingKeyAndIsNeverCreated) {
  auto r = Make();
  RegKey key = 8;
  EXPECT_EQ(r->OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &key), RegStatus::NotFound);
  EXPECT_EQ(key, kInvalidRegKey);
  // Without the machine file a key cannot be created, and this is reported as NotFound like a
  // failed open, for a volatile key too. Setting a value on the hive itself gives WriteFailed
  // instead, so callers meet two statuses for the one cause.
  EXPECT_EQ(r->CreateKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &key),
            RegStatus::NotFound);
  EXPECT_EQ(r->CreateKey(kHkeyLocalMachine, "Volatile", kRegOptionVolatile, &key),
            RegStatus::NotFound);
  std::uint32_t v = 1;
  EXPECT_EQ(r->SetValue(kHkeyLocalMachine, "A", RegType::Dword, &v, 4), RegStatus::WriteFailed);
  // The user's hive works all the same.
  CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  // The list proves two things: the refused calls left neither a machine file nor a lock file for
  // it, and the user hive did write and has its lock file.
  EXPECT_EQ(DirectoryEntries(), (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(FileRegistryTest, AnExistingMachineFileIsReadAndWritten) {
  test::WriteFileBytes(paths.machine, Utf16File(
                               "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n"
                               "\"Genlock\"=dword:00000002\r\n\r\n"));
  auto r = Make();
  EXPECT_EQ(Query(*r, kHkeyLocalMachine, "Software\\Orvane\\Palvo", "Genlock").Text(),
            std::string("\x02\0\0\0", 4));
  RegKey key = kInvalidRegKey;
  ASSERT_EQ(r->OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &key), RegStatus::Ok);
  SetDword(*r, key, "HDelay", 769);
  // 769 is 0x301, hence the digits. The new value comes after the one already in the file, and the
  // section is not written a second time.
  EXPECT_NE(WrittenText(paths.machine).find("[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n"
                                            "\"Genlock\"=dword:00000002\r\n"
                                            "\"HDelay\"=dword:00000301\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(paths.user));
}

TEST_F(FileRegistryTest, LinksReachTheMachineHive) {
  test::WriteFileBytes(paths.machine,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n\"Genlock\"=dword:00000001\r\n");
  auto r = Make();
  // The link is volatile and has its own flag at creation. SetValue then works through the handle
  // that CreateKey returned, which stands for the link itself and not for its target.
  RegKey link = CreateIn(*r, kHkeyCurrentUser, "Machine", kRegOptionVolatile | kRegOptionCreateLink);
  // The target is given in the kernel's naming, where \Registry\MACHINE is the hive
  // HKEY_LOCAL_MACHINE, and as UTF-16LE like other raw registry data.
  const auto target = test::Utf16Le("\\Registry\\MACHINE\\Software\\Orvane\\Palvo");
  ASSERT_EQ(r->SetValue(link, "SymbolicLinkValue", RegType::Link, target.data(),
                        static_cast<std::uint32_t>(target.size())),
            RegStatus::Ok);
  // The query opens the key by its path, which follows the link, so Genlock comes from the machine
  // file although the path starts in the user hive.
  EXPECT_EQ(Query(*r, kHkeyCurrentUser, "Machine", "Genlock").Text(), std::string("\x01\0\0\0", 4));
}

// A path of `depth` keys below a hive's root: "K\K\...\K".
std::string PathOfDepth(std::size_t depth) {
  std::string path;
  // A depth of 3 gives K\K\K and a depth of 0 an empty path. The hive's root is not counted, which
  // matches the limit of 512 levels used below.
  for (std::size_t i = 0; i < depth; ++i) path += i == 0 ? "K" : "\\K";
  return path;
}

// `count` copies of `piece`.
std::string Repeat(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Names and depths within Windows' limits, which count characters (UTF-16
// code units), not bytes, are written and read back.
TEST_F(FileRegistryTest, NamesAndDepthsAtWindowsLimitsAreWrittenAndReadBack) {
  // Each name sits exactly on its limit but breaks it under another way of counting: 255
  // characters are 510 bytes here, and 127 characters of two units each plus the x are 255 units
  // but 509 bytes. The value name has 16382 + 1 characters.
  const std::string wideKey = Repeat("\xc3\xa9", 255);                // 255 characters, 510 bytes
  const std::string astralKey = Repeat("\xf0\x9f\x8e\xac", 127) + "x";  // 255 UTF-16 units
  const std::string longValue = std::string(16382, 'v') + "\xc3\xa9";  // 16383 characters
  const std::string deep = PathOfDepth(512);
  {
    auto r = Make();
    for (const std::string& path : {"Software\\" + wideKey, "Software\\" + astralKey, deep}) {
      RegKey key = CreateIn(*r, kHkeyCurrentUser, path);
      SetDword(*r, key, longValue, 7);
      r->CloseKey(key);
    }
  }
  auto fresh = Make();
  for (const std::string& path : {"Software\\" + wideKey, "Software\\" + astralKey, deep}) {
    // A new object reads the names back, which shows that the reader's limits are not narrower
    // than the writer's.
    const Read read = Query(*fresh, kHkeyCurrentUser, path, longValue);
    EXPECT_EQ(read.status, RegStatus::Ok) << path.substr(0, 40);
    EXPECT_EQ(read.Text(), std::string("\x07\0\0\0", 4)) << path.substr(0, 40);
  }
}

// Whatever the reader would refuse is refused where it is set, with
// InvalidArg and a failure record that names the key, the value and why; the
// file stays as it was, and readable.
TEST_F(FileRegistryTest, WhatTheReaderRefusesIsRefusedWhereItIsSet) {
  auto r = Make();
  RegKey palvo = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  SetDword(*r, palvo, "Kept", 1);
  // The handle is three levels deep. Together with a path of 510 levels this makes 513, so the
  // limit has to be counted from the hive and not from the handle, where 510 would pass.
  RegKey three = CreateIn(*r, kHkeyCurrentUser, PathOfDepth(3));
  const std::string before = test::ReadFileBytes(paths.user);
  const std::string palvoPath = "HKEY_CURRENT_USER\\Software\\Orvane\\Palvo";
  const std::string longKey(256, 'k');
  // 128 characters of two units each make 256 units, one too many, although the number of
  // characters is far below the limit.
  const std::string astralKey = Repeat("\xf0\x9f\x8e\xac", 128);  // 256 UTF-16 units
  const std::string longValue(16384, 'v');
  const std::uint32_t one = 1;
  RegKey out = kInvalidRegKey;
  struct Case {
    const char* what;
    // The call is stored and not made while the table is built, so the record can be cleared right
    // before it and the failure found afterwards belongs to this case.
    std::function<RegStatus()> call;
    RegCall kind;
    std::string keyPath;
    std::string valueName;
    std::string reason;
  };
  const Case cases[] = {
      {"key name of 256 characters",
       [&] { return r->CreateKey(palvo, longKey, 0, &out); }, RegCall::CreateKey,
       palvoPath + "\\" + longKey, "", "key name is longer than 255 characters"},
      {"key name of 256 UTF-16 units",
       [&] { return r->CreateKey(kHkeyCurrentUser, "Software\\" + astralKey, 0, &out); },
       RegCall::CreateKey, "HKEY_CURRENT_USER\\Software\\" + astralKey, "",
       "key name is longer than 255 characters"},
      {"key name that is not UTF-8",
       [&] { return r->CreateKey(palvo, "Caf\xe9", 0, &out); }, RegCall::CreateKey,
       palvoPath + "\\Caf\xe9", "", "key name is not valid UTF-8"},
      {"key 513 levels deep",
       [&] { return r->CreateKey(kHkeyCurrentUser, PathOfDepth(513), 0, &out); },
       RegCall::CreateKey, "HKEY_CURRENT_USER\\" + PathOfDepth(513), "",
       "key is deeper than 512 levels"},
      {"key 513 levels deep below a handle",
       [&] { return r->CreateKey(three, PathOfDepth(510), 0, &out); }, RegCall::CreateKey,
       "HKEY_CURRENT_USER\\" + PathOfDepth(3) + "\\" + PathOfDepth(510), "",
       "key is deeper than 512 levels"},
      {"value name that is not UTF-8",
       [&] { return r->SetValue(palvo, "Caf\xe9", RegType::Dword, &one, 4); }, RegCall::SetValue,
       palvoPath, "Caf\xe9", "value name is not valid UTF-8"},
      {"value name of 16384 characters",
       [&] { return r->SetValue(palvo, longValue, RegType::Dword, &one, 4); }, RegCall::SetValue,
       palvoPath, longValue, "value name is longer than 16383 characters"},
      {"label that is not UTF-8",
       [&] { return r->SetValue(palvo, "Output1 Label", RegType::String, "Caf\xe9", 4); },
       RegCall::SetValue, palvoPath, "Output1 Label", "REG_SZ text is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r->ClearLastFailure();
    EXPECT_EQ(c.call(), RegStatus::InvalidArg);
    RegFailure failure;
    ASSERT_TRUE(r->LastFailure(&failure));
    EXPECT_EQ(failure.call, c.kind);
    EXPECT_EQ(failure.status, RegStatus::InvalidArg);
    // The record names the full path from the hive down, also when the call was given a handle and
    // a relative path, and repeats refused names byte for byte, even those that are not valid
    // UTF-8.
    EXPECT_EQ(failure.keyPath, c.keyPath);
    EXPECT_EQ(failure.valueName, c.valueName);
    EXPECT_EQ(failure.file, paths.user);
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_EQ(test::ReadFileBytes(paths.user), before);
  }
  auto fresh = Make();
  EXPECT_EQ(Query(*fresh, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Kept").status, RegStatus::Ok);
  // Nothing of a refused path was made on the way.
  RegKey key;
  // Three levels of K existed before the refused calls. A fourth would mean that a path of 513
  // levels had been made step by step until the limit stopped it, so the whole path must be
  // checked before the first key is made.
  EXPECT_EQ(fresh->OpenKey(kHkeyCurrentUser, PathOfDepth(4), 0, &key), RegStatus::NotFound);
}

// A file that cannot be read (hand-edited, or written by another tool) is
// reported with its line and the fault, however deep its keys go, and never
// written; a fixed file is read again.
TEST_F(FileRegistryTest, AnUnreadableFileIsReportedWithItsLineAndNeverWritten) {
  const std::string head =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software]\r\n"
      "\"A\"=dword:00000001\r\n\r\n";
  const auto section = [](const std::string& path) {
    return "[HKEY_CURRENT_USER\\" + path + "]\r\n";
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t line;
    std::string reason;
  };
  const Case cases[] = {
      {"25000 levels in 50 KB", head + section(PathOfDepth(25000)), 6,
       "key is deeper than 512 levels"},
      {"300000 levels", head + section(PathOfDepth(300000)), 6, "key is deeper than 512 levels"},
      {"513 levels", head + section(PathOfDepth(513)), 6, "key is deeper than 512 levels"},
      {"513 levels in a deletion", head + "[-HKEY_CURRENT_USER\\" + PathOfDepth(513) + "]\r\n", 6,
       "key is deeper than 512 levels"},
      {"key name of 256 characters", head + section("Software\\" + std::string(256, 'k')), 6,
       "key name is longer than 255 characters"},
      {"text that is not UTF-8", head + "\"B\"=\"Caf\xe9\"\r\n", 6,
       "text is neither UTF-8 nor UTF-16LE"},
      {"no header", "\r\n[HKEY_CURRENT_USER\\Software]\r\n", 2,
       "the file does not start with \"Windows Registry Editor Version 5.00\""},
      {"unknown data", head + "[HKEY_CURRENT_USER\\Software\\X]\r\n\"B\"=qword:1\r\n", 7,
       "data is none of \"text\", dword:, hex: and hex(type):"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(paths.user, c.bytes);
    auto r = Make();
    RegKey key;
    EXPECT_EQ(r->OpenKey(kHkeyCurrentUser, "Software", 0, &key), RegStatus::Unreadable);
    const std::uint32_t v = 1;
    EXPECT_EQ(r->SetValue(kHkeyCurrentUser, "A", RegType::Dword, &v, 4), RegStatus::Unreadable);
    RegFailure failure;
    ASSERT_TRUE(r->LastFailure(&failure));
    // OpenKey failed first and SetValue after it, so the record must be that of the later call.
    // Line and reason still tell of the fault in the file and not of the write.
    EXPECT_EQ(failure.call, RegCall::SetValue);
    EXPECT_EQ(failure.status, RegStatus::Unreadable);
    EXPECT_EQ(failure.file, paths.user);
    EXPECT_EQ(failure.line, c.line);
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_EQ(test::ReadFileBytes(paths.user), c.bytes);
    // Fixed, the file is served again by the same object.
    test::WriteFileBytes(paths.user, head);
    // The object has to notice the repaired file by itself; a failure that it kept for good would
    // leave the settings out of reach until a restart.
    EXPECT_EQ(r->OpenKey(kHkeyCurrentUser, "Software", 0, &key), RegStatus::Ok);
    r->CloseKey(key);
  }
}

// The file keeps its order whatever the size of a key: subkeys and values
// stay where they were first made, a later line of the same name (in any
// case) changes the value in place, and deleted names that come back go to
// the end.
TEST_F(FileRegistryTest, LargeKeysKeepTheOrderOfTheFile) {
  constexpr int kCount = 3000;
  std::vector<int> order(kCount);
  for (int i = 0; i < kCount; ++i) order[i] = i;
  // The names appear in a shuffled order, so neither sorting by name nor by number could produce
  // the expected file. The expectation is built from the same vector and thus holds for whatever
  // order the shuffle gives.
  std::shuffle(order.begin(), order.end(), std::mt19937(20261218));
  const std::string key = "HKEY_CURRENT_USER\\Software\\Big";
  auto number = [](int n) {
    char text[16];
    // Eight digits with leading zeros are the form in which the registry writes a dword, so the
    // helper serves both the input and the expected text: 10 becomes 0000000a.
    std::snprintf(text, sizeof text, "%08x", n);
    return std::string(text);
  };
  std::string file = "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n";
  for (int n : order) file += "\"Item" + std::to_string(n) + "\"=dword:" + number(n) + "\r\n";
  for (int n : order) file += "[" + key + "\\Sub" + std::to_string(n) + "]\r\n";
  file += "[" + key + "]\r\n";
  // A multiple of 3 gets a new value under an upper-case name, and a multiple of 5 is then deleted
  // under a lower-case one. Item9 thus becomes 0000000a in its old place, Item15 is raised to 16
  // and then removed, and Item7 stays as it was.
  for (int n : order) {
    if (n % 3 == 0) file += "\"ITEM" + std::to_string(n) + "\"=dword:" + number(n + 1) + "\r\n";
    if (n % 5 == 0) file += "\"item" + std::to_string(n) + "\"=-\r\n";
  }
  for (int n : order)
    if (n % 7 == 0) file += "[-" + key + "\\sub" + std::to_string(n) + "]\r\n";
  // Item10 was deleted as a multiple of 5. Coming back, it must stand at the end of the values and
  // not at its old place.
  file += "[" + key + "]\r\n\"Item10\"=dword:0000abcd\r\n";
  test::WriteFileBytes(paths.user, file);

  auto r = Make();
  RegKey big = CreateIn(*r, kHkeyCurrentUser, "Software\\Big");
  // This change is what makes the registry write the file; until then it has just read it. Last
  // also shows that a value set by a call goes behind those from the file.
  SetDword(*r, big, "Last", 1);

  std::string expected =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
      "[" + key + "]\r\n";
  // The name keeps the spelling of its first line, Item, although the value may come from a later
  // ITEM line. For 9 the number is 9 + 1, for 8 it is 8, and 10 is missing here because it follows
  // at the end.
  for (int n : order)
    if (n % 5 != 0) expected += "\"Item" + std::to_string(n) + "\"=dword:" + number(n % 3 == 0 ? n + 1 : n) + "\r\n";
  expected += "\"Item10\"=dword:0000abcd\r\n\"Last\"=dword:00000001\r\n\r\n";
  // Subkeys follow the values of their parent, in the order of their first lines. Those whose
  // number is a multiple of 7, 0 included, were removed by deletion lines that spelt them in lower
  // case.
  for (int n : order)
    if (n % 7 != 0) expected += "[" + key + "\\Sub" + std::to_string(n) + "]\r\n\r\n";
  EXPECT_EQ(WrittenText(paths.user), expected);
}

// Registry objects of their own, as separate processes have, write one file
// at once; every value of each survives.
TEST_F(FileRegistryTest, ConcurrentWritersOfOneFileKeepEachOthersValues) {
  constexpr int kWriters = 4;
  constexpr int kValues = 60;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    // The loop variable is captured by value because it goes on changing while the threads run.
    // Each thread makes its own registry, so the writers meet at the file and its lock and not in
    // a shared object.
    writers.emplace_back([&, w] {
      auto r = Make();
      RegKey key = kInvalidRegKey;
      if (r->CreateKey(kHkeyCurrentUser, "Software\\Orvane\\Palvo", 0, &key) != RegStatus::Ok)
        ++failures;
      for (std::uint32_t i = 0; i < kValues; ++i) {
        // Writer and index both go into the number, so W2V5 holds 2005 and a value that ended up
        // under another writer's name could be noticed.
        const std::uint32_t v = w * 1000 + i;
        std::string name = "W";
        name += std::to_string(w);
        name += 'V';
        name += std::to_string(i);
        if (r->SetValue(key, name, RegType::Dword, &v, 4) != RegStatus::Ok) {
          ++failures;
          RegFailure failure;
          if (r->LastFailure(&failure)) ADD_FAILURE() << name << ": " << failure.reason;
        }
      }
    });
  }
  // All writers have finished before the count is read and the file is loaded, so a missing value
  // is a lost one and not one still to come.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  auto fresh = Make();
  int found = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "W";
      name += std::to_string(w);
      name += 'V';
      name += std::to_string(i);
      const Read read = Query(*fresh, kHkeyCurrentUser, "Software\\Orvane\\Palvo", name);
      // The first byte of the data is the low byte of the number: for W2V5, 2005 is 7d5 in hex and
      // the byte is d5. A value that is missing or has another size is not counted.
      if (read.status == RegStatus::Ok && read.data.size() == 4 &&
          read.data[0] == static_cast<std::uint8_t>(w * 1000 + i))
        ++found;
    }
  }
  EXPECT_EQ(found, kWriters * kValues);
}

// A change waits while another holds the hive's lock, then makes its change
// on what the holder wrote.
TEST_F(FileRegistryTest, AChangeWaitsForTheLockAndKeepsWhatTheHolderWrote) {
  auto r = Make();
  RegKey key = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  FileLock held;
  std::string error;
  fs::path lockPath = paths.user;
  // += appends to the file name itself and gives user.reg.lock, whereas / would look for a file
  // .lock in a folder called user.reg. The name has to be the one the registry locks, or the
  // writer below would not wait.
  lockPath += ".lock";
  ASSERT_TRUE(held.Acquire(lockPath, std::chrono::seconds(5), &error)) << error;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    SetDword(*r, key, "Mine", 1);
    done = true;
  });
  // The pause gives the writer time to run up to the lock. If the thread is slow to start, the
  // check below passes all the same, so a busy machine cannot make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  // What the holder writes while it holds the lock.
  test::WriteFileBytes(paths.user,
                       "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n"
                       "\"Theirs\"=dword:00000002\r\n");
  // The holder has replaced the whole file, so the writer must read it again after it gets the
  // lock. Had it written what it loaded earlier, Theirs would be missing below.
  held.Release();
  writer.join();
  auto fresh = Make();
  EXPECT_EQ(Query(*fresh, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Theirs").status, RegStatus::Ok);
  EXPECT_EQ(Query(*fresh, kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Mine").status, RegStatus::Ok);
}

TEST_F(FileRegistryTest, FailuresAreRecordedWithTheirKeyValueAndFileUntilCleared) {
  auto r = Make();
  RegFailure failure;
  // A new object has no record, and LastFailure says so by returning false.
  EXPECT_FALSE(r->LastFailure(&failure));
  RegKey key;
  EXPECT_EQ(r->OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &key), RegStatus::NotFound);
  ASSERT_TRUE(r->LastFailure(&failure));
  EXPECT_EQ(failure.call, RegCall::OpenKey);
  EXPECT_EQ(failure.keyPath, "HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo");
  EXPECT_EQ(failure.file, paths.machine);
  const std::uint32_t v = 1;
  // This failure replaces that of OpenKey, since one record is kept and it is the latest. The
  // successful calls that follow must not clear it, so a caller can make several calls and ask
  // once at the end.
  EXPECT_EQ(r->SetValue(kHkeyLocalMachine, "Genlock", RegType::Dword, &v, 4), RegStatus::WriteFailed);
  // Calls that succeed leave the record.
  RegKey palvo = CreateIn(*r, kHkeyCurrentUser, "Software\\Orvane\\Palvo");
  SetDword(*r, palvo, "HDelay", 769);
  ASSERT_TRUE(r->LastFailure(&failure));
  EXPECT_EQ(failure.call, RegCall::SetValue);
  EXPECT_EQ(failure.status, RegStatus::WriteFailed);
  // The value was set on the hive itself, so the path is the hive's name alone. The line is 0
  // because the fault does not lie in the text of a file.
  EXPECT_EQ(failure.keyPath, "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(failure.valueName, "Genlock");
  EXPECT_EQ(failure.file, paths.machine);
  EXPECT_EQ(failure.line, 0u);
  EXPECT_EQ(failure.reason, "the machine file does not exist (the registry never creates it)");
  r->ClearLastFailure();
  EXPECT_FALSE(r->LastFailure(&failure));

  // A write that fails says where.
  test::WriteFileBytes(dir / "blocker", "");
  // The path leads through a regular file, so the folder cannot be made. The record belongs to
  // this object and not to `r`, whose record was cleared above.
  FileRegistry blocked(dir / "blocker" / "user.reg", paths.machine);
  EXPECT_EQ(blocked.CreateKey(kHkeyCurrentUser, "Software", 0, &key), RegStatus::WriteFailed);
  ASSERT_TRUE(blocked.LastFailure(&failure));
  EXPECT_EQ(failure.keyPath, "HKEY_CURRENT_USER\\Software");
  EXPECT_EQ(failure.file, dir / "blocker" / "user.reg");
  EXPECT_NE(failure.reason.find("cannot create the folder"), std::string::npos) << failure.reason;
}

TEST_F(FileRegistryTest, CreateMachineFileMakesTheKeyAsAnInstallerDoes) {
  auto r = Make();
  RegKey key = kInvalidRegKey;
  // The registry is asked before the file exists, so the later success through the same object
  // shows that it does not hold on to the answer that the key is missing.
  ASSERT_EQ(r->OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &key), RegStatus::NotFound);
  std::string error;
  ASSERT_TRUE(FileRegistry::CreateMachineFile(paths.machine, "Software\\Orvane\\Palvo", &error))
      << error;
  // Parent keys get their sections just as when a registry object writes them, and the file has
  // the same encoding, although it is made by a static function without an object.
  EXPECT_EQ(WrittenText(paths.machine),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software]\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane]\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n"
            "\r\n");
  // A registry already running sees the key and writes there.
  ASSERT_EQ(r->OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &key), RegStatus::Ok);
  SetDword(*r, key, "Genlock", 2);
  const std::string written = test::ReadFileBytes(paths.machine);
  EXPECT_NE(WrittenText(paths.machine).find("\"Genlock\"=dword:00000002"), std::string::npos);

  // An existing file, whatever it holds, is left alone.
  EXPECT_FALSE(FileRegistry::CreateMachineFile(paths.machine, "Software\\Orvane\\Palvo", &error));
  EXPECT_EQ(error, paths.machine.string() + " already exists; it was left as it is");
  EXPECT_EQ(test::ReadFileBytes(paths.machine), written);
  test::WriteFileBytes(dir / "garbage.reg", "not a registry file");
  // Existence alone decides: a file that is no registry file and a folder of that name are refused
  // like a valid file, and both stay as they are.
  EXPECT_FALSE(FileRegistry::CreateMachineFile(dir / "garbage.reg", "Software", &error));
  EXPECT_EQ(test::ReadFileBytes(dir / "garbage.reg"), "not a registry file");
  fs::create_directory(dir / "folder.reg");
  EXPECT_FALSE(FileRegistry::CreateMachineFile(dir / "folder.reg", "Software", &error));
  EXPECT_TRUE(fs::is_directory(dir / "folder.reg"));

  // A path the registry could not read back is refused; nothing is made.
  EXPECT_FALSE(FileRegistry::CreateMachineFile(dir / "bad.reg", "Software\\\\Palvo", &error));
  EXPECT_EQ(error, "HKEY_LOCAL_MACHINE\\Software\\\\Palvo: key name is empty");
  EXPECT_FALSE(FileRegistry::CreateMachineFile(dir / "deep.reg", PathOfDepth(513), &error));
  EXPECT_NE(error.find("key is deeper than 512 levels"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "bad.reg"));
  EXPECT_FALSE(fs::exists(dir / "deep.reg"));

  // Missing folders are made, as for the user file.
  const fs::path nested = dir / "etc" / "palvo" / "machine.reg";
  // One backslash at the end of the path is accepted and adds no empty key: the key opens below
  // under its name without it.
  ASSERT_TRUE(FileRegistry::CreateMachineFile(nested, "Software\\Orvane\\Palvo\\", &error)) << error;
  FileRegistry installed(paths.user, nested);
  EXPECT_EQ(installed.OpenKey(kHkeyLocalMachine, "Software\\Orvane\\Palvo", 0, &key), RegStatus::Ok);
}

}  // namespace
}  // namespace palvo
