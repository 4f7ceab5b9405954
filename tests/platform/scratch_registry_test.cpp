// Scratch folders and the scratch registry: what they create, install and
// leave behind.
#include "platform/scratch_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/reg_text_codec.h"
#include "platform/registry.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

namespace fs = std::filesystem;

TEST(ScratchRegistry, IsInstalledWhileItLivesAndNestsWithOthers) {
  test::TempDir base;
  Registry* before = &SystemRegistry();
  // Kept outside the block so that the folder's path can still be checked once its owner is gone.
  fs::path outerDir;
  {
    ScratchRegistry outer("outer", base.Path());
    outerDir = outer.Directory();
    EXPECT_EQ(outerDir.parent_path(), base.Path());
    EXPECT_EQ(outer.Paths().user, outerDir / "user.reg");
    EXPECT_EQ(outer.Paths().machine, outerDir / "machine.reg");
    EXPECT_EQ(&SystemRegistry(), &outer.Registry());
    {
      ScratchRegistry inner("inner", base.Path());
      EXPECT_NE(inner.Directory(), outerDir);
      EXPECT_EQ(&SystemRegistry(), &inner.Registry());
    }
    // The end of inner puts back the registry that was current when inner was made, here the one
    // of outer, not the one in before.
    EXPECT_EQ(&SystemRegistry(), &outer.Registry());

    RegKey key = kInvalidRegKey;
    ASSERT_EQ(SystemRegistry().CreateKey(kHkeyCurrentUser, "Software\\PalvoTest", 0, &key),
              RegStatus::Ok);
    const std::uint32_t value = 7;
    ASSERT_EQ(SystemRegistry().SetValue(key, "Seven", RegType::Dword, &value, 4), RegStatus::Ok);
    SystemRegistry().CloseKey(key);
    std::string text;
    // The hive is read while outer still lives, so the value must be on disk by now, without help
    // from the destructor. The number 7 appears as eight hex digits.
    ASSERT_TRUE(DecodeRegFileText(test::ReadFileBytes(outerDir / "user.reg"), &text));
    EXPECT_NE(text.find("\"Seven\"=dword:00000007"), std::string::npos);
  }
  EXPECT_EQ(&SystemRegistry(), before);
  EXPECT_FALSE(fs::exists(outerDir));
  // Also covers the folder of inner, whose path was not kept.
  EXPECT_TRUE(fs::is_empty(base.Path()));
}

TEST(ScratchDirectory, ReportsABaseThatCannotBeMade) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "file", "not a folder");
  // A folder cannot be made below a regular file, so this base fails whatever rights the user has.
  const fs::path blocked = dir / "file" / "below";

  std::error_code error;
  // Given an error_code, the constructor returns normally and leaves the path empty; without one,
  // the same failure throws.
  ScratchDirectory reported("palvo", blocked, error);
  EXPECT_TRUE(error);
  EXPECT_TRUE(reported.Path().empty());

  EXPECT_THROW(ScratchDirectory("palvo", blocked), std::runtime_error);
  EXPECT_THROW(ScratchRegistry("palvo", blocked), std::runtime_error);
  EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

}  // namespace
}  // namespace palvo
