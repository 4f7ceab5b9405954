// The settings archive on Windows: only disk files are archives.
#include <gtest/gtest.h>

#include <string>

#include "platform/archive.h"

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

}  // namespace
}  // namespace palvo
