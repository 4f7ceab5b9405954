// The settings archive: byte order, look-ahead, the end of the file,
// exclusive access, and saves that replace a file whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/archive.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

namespace fs = std::filesystem;

// Byte i is (i * 31 + 7) mod 256, so the run starts 7, 38, 69. As 31 is odd, no value repeats
// within 256 bytes, and content that is lost, doubled or moved by fewer places than that compares
// unequal.
std::string Sequence(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  return bytes;
}

class ArchiveTest : public ::testing::Test {
 protected:
  // A failed open is reported with EXPECT because ASSERT would need a function returning void; the
  // archive's own error text goes into the message.
  std::unique_ptr<Archive> OpenFor(Archive::Mode mode) {
    std::string error;
    auto archive = Archive::Open(file.string(), mode, &error);
    EXPECT_NE(archive, nullptr) << error;
    return archive;
  }

  // Declared before `file`, whose initializer uses it: members are initialized in declaration
  // order.
  test::TempDir dir;
  fs::path file = dir / "settings.pvs";
};

// The inner block ends the writer before the reader opens, since an archive holds its file
// exclusively.
TEST_F(ArchiveTest, WritesAndReadsLittleEndian) {
  {
    auto out = OpenFor(Archive::Mode::Write);
    ASSERT_TRUE(out->WriteU16(1));
    ASSERT_TRUE(out->WriteU16(0x030A));
    ASSERT_TRUE(out->WriteU8(22));
    ASSERT_TRUE(out->WriteI32(-2));
    ASSERT_TRUE(out->WriteU32(0x0A0B0C0Du));
    EXPECT_TRUE(out->Close());
  }
  // The length is given because the bytes contain a NUL, which would end a plain literal: 2 + 2 +
  // 1 + 4 + 4 = 13. The -2 is stored as fe ff ff ff.
  EXPECT_EQ(test::ReadFileBytes(file), std::string("\x01\x00\x0a\x03\x16\xfe\xff\xff\xff\x0d\x0c\x0b\x0a", 13));

  auto in = OpenFor(Archive::Mode::Read);
  std::uint16_t a = 0, b = 0;
  std::uint8_t c = 0;
  std::int32_t d = 0;
  std::uint32_t e = 0;
  ASSERT_TRUE(in->ReadU16(&a) && in->ReadU16(&b) && in->ReadU8(&c) && in->ReadI32(&d) &&
              in->ReadU32(&e));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0x030A);
  EXPECT_EQ(c, 22);
  EXPECT_EQ(d, -2);
  EXPECT_EQ(e, 0x0A0B0C0Du);
  EXPECT_FALSE(in->Failed());
}

TEST_F(ArchiveTest, ContentLargerThanTheBufferSurvivesMixedWrites) {
  const std::string big = Sequence(3 * Archive::kBufferSize + 123);
  {
    auto out = OpenFor(Archive::Mode::Write);
    ASSERT_TRUE(out->WriteU8(0x55));
    ASSERT_TRUE(out->Write(big.data(), 100));
    ASSERT_TRUE(out->Write(big.data(), big.size()));  // larger than the buffer
    ASSERT_TRUE(out->Write(big.data(), Archive::kBufferSize - 1));
    ASSERT_TRUE(out->Close());
  }
  // Appended in place: GCC 12 warns (-Wrestrict) on `"\x55" + std::string`
  // in optimised builds.
  std::string expected(1, '\x55');
  expected += big.substr(0, 100);
  expected += big;
  expected += big.substr(0, Archive::kBufferSize - 1);
  EXPECT_EQ(test::ReadFileBytes(file), expected);

  auto in = OpenFor(Archive::Mode::Read);
  std::string back(expected.size(), '\0');
  // Pieces of awkward sizes, one larger than the buffer.
  std::size_t at = 0;
  // The last piece asks for the whole size; the minimum below cuts it to what is left, so the
  // pieces add up to the file exactly.
  for (std::size_t piece : {std::size_t(1), std::size_t(7), Archive::kBufferSize + 9,
                            std::size_t(4000), expected.size()}) {
    const std::size_t n = std::min(piece, expected.size() - at);
    ASSERT_TRUE(in->Read(&back[at], n));
    at += n;
  }
  EXPECT_EQ(back, expected);
  // The content has been used up by now, so one more byte must be refused; a file with surplus
  // bytes at its end would show here.
  std::uint8_t extra;
  EXPECT_FALSE(in->ReadU8(&extra));
}

TEST_F(ArchiveTest, PeekLooksAheadWithoutConsuming) {
  test::WriteFileBytes(file, "\x01\x02\x03\x04\x05\x06\x07");
  auto in = OpenFor(Archive::Mode::Read);
  // One byte more than the longest look allowed, so that the request for too many bytes still
  // names a buffer large enough to hold them.
  unsigned char seen[Archive::kMaxLookAhead + 1] = {};
  ASSERT_TRUE(in->Peek(seen, 5));
  EXPECT_EQ(std::memcmp(seen, "\x01\x02\x03\x04\x05", 5), 0);
  std::uint8_t first = 0;
  ASSERT_TRUE(in->ReadU8(&first));
  EXPECT_EQ(first, 1);
  ASSERT_TRUE(in->Peek(seen, 5));
  EXPECT_EQ(std::memcmp(seen, "\x02\x03\x04\x05\x06", 5), 0);
  EXPECT_FALSE(in->Peek(seen, Archive::kMaxLookAhead + 1));

  // Takes bytes 2 to 5, which proves that neither the looks nor the refused one moved the
  // position, and leaves 6 and 7.
  std::uint32_t skip;
  ASSERT_TRUE(in->ReadU32(&skip));
  // Two bytes remain: a longer look fails, and is no failure of the archive.
  std::memset(seen, 0xee, sizeof seen);
  EXPECT_FALSE(in->Peek(seen, 3));
  // The marker byte is still there: a look that fails leaves the caller's buffer alone.
  EXPECT_EQ(seen[0], 0xee);
  EXPECT_FALSE(in->Failed());
  ASSERT_TRUE(in->Peek(seen, 2));
  EXPECT_EQ(std::memcmp(seen, "\x06\x07", 2), 0);
  std::uint16_t last = 0;
  ASSERT_TRUE(in->ReadU16(&last));
  EXPECT_EQ(last, 0x0706);
}

TEST_F(ArchiveTest, PeekAcrossTheEndOfTheBuffer) {
  const std::string bytes = Sequence(Archive::kBufferSize + 10);
  test::WriteFileBytes(file, bytes);
  auto in = OpenFor(Archive::Mode::Read);
  // Stops two bytes short of a full buffer, so the look at five bytes needs two from before that
  // boundary and three from after it.
  std::string head(Archive::kBufferSize - 2, '\0');
  ASSERT_TRUE(in->Read(head.data(), head.size()));
  char seen[5];
  ASSERT_TRUE(in->Peek(seen, 5));
  EXPECT_EQ(std::string(seen, 5), bytes.substr(Archive::kBufferSize - 2, 5));
  // What remains is (kBufferSize + 10) - (kBufferSize - 2) = 12 bytes; the look must not have used
  // up or reordered them.
  std::string rest(12, '\0');
  ASSERT_TRUE(in->Read(rest.data(), rest.size()));
  EXPECT_EQ(rest, bytes.substr(Archive::kBufferSize - 2));
}

TEST_F(ArchiveTest, ReadsPastTheEndFailAndKeepFailing) {
  struct Case {
    const char* what;
    std::size_t fileSize;
    std::size_t readSize;
  };
  const Case cases[] = {
      {"empty file", 0, 1},
      {"short by one", 3, 4},
      {"larger than the buffer", Archive::kBufferSize + 5, Archive::kBufferSize + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFileBytes(file, Sequence(c.fileSize));
    auto in = OpenFor(Archive::Mode::Read);
    // The filler shows a partial read: the file may hold most of the bytes asked for, yet none may
    // reach the caller.
    std::vector<char> out(c.readSize, '#');
    EXPECT_FALSE(in->Read(out.data(), out.size()));
    EXPECT_EQ(out, std::vector<char>(c.readSize, '#'));
    EXPECT_TRUE(in->Failed());
    // Even a read that would fit fails now.
    std::uint8_t byte = 0x42;
    if (c.fileSize > 0) {
      EXPECT_FALSE(in->ReadU8(&byte));
      EXPECT_EQ(byte, 0x42);
    }
    // Close also reports the earlier failure, so a caller may check once at the end.
    EXPECT_FALSE(in->Close());
  }
  // The typed reads too.
  test::WriteFileBytes(file, "\x01\x02");
  auto in = OpenFor(Archive::Mode::Read);
  std::int32_t value = 99;
  EXPECT_FALSE(in->ReadI32(&value));
  EXPECT_EQ(value, 99);
}

TEST_F(ArchiveTest, TheFileIsHeldExclusively) {
  auto writer = OpenFor(Archive::Mode::Write);
  ASSERT_TRUE(writer->WriteU32(0x11223344u));
  std::string error;
  EXPECT_EQ(Archive::Open(file.string(), Archive::Mode::Read, &error), nullptr);
  EXPECT_FALSE(error.empty());
  // A refused writer must not empty the file it could not get.
  EXPECT_EQ(Archive::Open(file.string(), Archive::Mode::Write), nullptr);
  ASSERT_TRUE(writer->Close());
  EXPECT_EQ(test::ReadFileBytes(file), "\x44\x33\x22\x11");

  auto reader = OpenFor(Archive::Mode::Read);
  // Two readers exclude each other as well; the lock is not shared between loads.
  EXPECT_EQ(Archive::Open(file.string(), Archive::Mode::Read), nullptr);
  EXPECT_EQ(Archive::Open(file.string(), Archive::Mode::Write), nullptr);
  // The content is checked once the file is free again: on Windows the lock
  // also keeps out the plain stream that reads it back.
  reader.reset();  // the destructor releases the file
  EXPECT_EQ(test::ReadFileBytes(file), "\x44\x33\x22\x11");
  // The archive returned here is a temporary, released at the end of the statement.
  EXPECT_NE(Archive::Open(file.string(), Archive::Mode::Read), nullptr);
}

TEST_F(ArchiveTest, OpenFailuresAndMisuseAreReported) {
  std::string error;
  EXPECT_EQ(Archive::Open((dir / "missing").string(), Archive::Mode::Read, &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Archive::Open("", Archive::Mode::Write), nullptr);
  EXPECT_EQ(Archive::Open((dir / "no" / "such" / "dir").string(), Archive::Mode::Write), nullptr);

  auto out = OpenFor(Archive::Mode::Write);
  std::uint8_t byte;
  EXPECT_FALSE(out->ReadU8(&byte));
  EXPECT_TRUE(out->Failed());
  // Returns false for the failed read but still lets go of the file, which is opened again below
  // while `out` is alive.
  EXPECT_FALSE(out->Close());

  test::WriteFileBytes(file, "abc");
  auto in = OpenFor(Archive::Mode::Read);
  EXPECT_EQ(in->GetMode(), Archive::Mode::Read);
  EXPECT_FALSE(in->WriteU8(1));
  // Released before the content is compared, so that anything the refused write had left behind
  // would have reached the file.
  in.reset();
  EXPECT_EQ(test::ReadFileBytes(file), "abc");
}

// A name with a NUL names no file: the system would take the part before it
// for the whole name, and read or replace that file.
TEST_F(ArchiveTest, ANameWithANulIsRefused) {
  test::WriteFileBytes(file, "keep");
  for (const fs::path& first : {file, dir / "missing.pvs"}) {
    const std::string name = first.string() + std::string(1, '\0') + "other.pvs";
    for (Archive::Mode mode : {Archive::Mode::Read, Archive::Mode::Write}) {
      SCOPED_TRACE(first.filename().string() + (mode == Archive::Mode::Read ? ", load" : ", save"));
      std::string error;
      auto archive = Archive::Open(name, mode, &error);
      EXPECT_TRUE(archive == nullptr) << "it opened";
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_EQ(test::ReadFileBytes(file), "keep");
  EXPECT_FALSE(fs::exists(dir / "missing.pvs"));
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ArchiveTest, ASaveReplacesTheFileWholeOrNotAtAll) {
  struct Case {
    const char* what;
    bool existed;
    bool fails;
  };
  const Case cases[] = {
      {"a new file", false, false},
      {"an old file replaced", true, false},
      {"a new file that fails", false, true},
      {"an old file, the save fails", true, true},
  };
  // The old file is longer than the new one: nothing of it may stay behind.
  const std::string old = "OLD" + Sequence(3 * Archive::kBufferSize);
  const std::string fresh = "NEW" + Sequence(2 * Archive::kBufferSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    if (c.existed) test::WriteFileBytes(file, old);
    {
      auto out = OpenFor(Archive::Mode::Write);
      ASSERT_NE(out, nullptr);
      // More than the buffer: part of it reaches the disk before the failure.
      ASSERT_TRUE(out->Write(fresh.data(), fresh.size()));
      if (c.fails) {
        std::uint8_t byte = 0;
        EXPECT_FALSE(out->ReadU8(&byte));  // the archive fails mid-way
      }
      EXPECT_EQ(out->Close(), !c.fails);
    }
    const bool kept = c.existed || !c.fails;
    EXPECT_EQ(Entries(dir.Path()),
              kept ? std::vector<std::string>{"settings.pvs"} : std::vector<std::string>{});
    if (kept) {
      const std::string bytes = test::ReadFileBytes(file);
      EXPECT_TRUE(bytes == (c.fails ? old : fresh))
          << bytes.size() << " bytes, starting " << bytes.substr(0, 3);
    }
  }
}

// The file system takes names of up to 255 characters; the new version's
// file beside such a file needs a name of its own that fits too.
TEST_F(ArchiveTest, ANameAsLongAsTheFileSystemTakesIsSaved) {
  const fs::path longFile = dir / (std::string(251, 'n') + ".pvs");
  for (const char* content : {"first", "second"}) {
    SCOPED_TRACE(content);
    {
      std::string error;
      auto out = Archive::Open(longFile.string(), Archive::Mode::Write, &error);
      ASSERT_NE(out, nullptr) << error;
      ASSERT_TRUE(out->Write(content, std::strlen(content)));
      ASSERT_TRUE(out->Close());
    }
    auto in = Archive::Open(longFile.string(), Archive::Mode::Read);
    ASSERT_NE(in, nullptr);
    std::string back(std::strlen(content), '\0');
    ASSERT_TRUE(in->Read(back.data(), back.size()));
    EXPECT_EQ(back, content);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{longFile.filename().string()});
  }
}

TEST_F(ArchiveTest, AFolderIsNoArchive) {
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  for (Archive::Mode mode : {Archive::Mode::Read, Archive::Mode::Write}) {
    std::string error;
    EXPECT_EQ(Archive::Open(folder.string(), mode, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace palvo
