// The web panel's files as the server has them built in: each path gives its
// file byte for byte with its content type, other paths give nothing, and
// the page asks for nothing but these files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>

#include "remote/web_assets.h"
#include "tests/support/files.h"

namespace palvo {
namespace {

const std::filesystem::path kWebDir = PALVO_WEB_DIR;

struct AssetCase {
  const char* path;
  const char* file;
  const char* type;
};

const AssetCase kAssets[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/panel.js", "panel.js", "text/javascript"},
    {"/panel.css", "panel.css", "text/css"},
};

TEST(WebAssets, EachPathGivesItsFileByteForByte) {
  for (const AssetCase& c : kAssets) {
    SCOPED_TRACE(c.path);
    const std::string file = test::ReadFileBytes(kWebDir / c.file);
    ASSERT_FALSE(file.empty()) << "cannot read " << (kWebDir / c.file);
    const WebAsset* asset = FindWebAsset(c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.path);
    EXPECT_EQ(asset->type, c.type);
    // Compared as bytes, sizes first: a lost last byte or an added
    // terminator shows as a size.
    EXPECT_EQ(asset->body.size(), file.size());
    EXPECT_TRUE(asset->body == file);
  }
}

TEST(WebAssets, OtherPathsGiveNothing) {
  for (const char* path : {"", "index.html", "/index.htm", "/INDEX.HTML", "/panel.js/",
                           "/panel.js?x", "//panel.js", "/web/panel.js", "/../web/panel.js",
                           "/ws", "/api/state", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FindWebAsset(path), nullptr);
  }
  // A path with a NUL in it is not the path before the NUL.
  EXPECT_EQ(FindWebAsset(std::string_view("/panel.js\0x", 11)), nullptr);
}

// The page loads nothing from another server: every address it names in a
// src or href is one of the built-in files or a data: address.
TEST(WebAssets, PageRefersOnlyToBuiltInFiles) {
  const WebAsset* page = FindWebAsset("/");
  ASSERT_NE(page, nullptr);
  const std::string html(page->body);
  const std::regex reference(R"((src|href)\s*=\s*"([^"]*)\")");
  int seen = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
       it != std::sregex_iterator(); ++it) {
    const std::string address = (*it)[2];
    SCOPED_TRACE(address);
    ++seen;
    if (address.rfind("data:", 0) == 0) continue;
    EXPECT_NE(FindWebAsset(address), nullptr);
  }
  EXPECT_GE(seen, 2);  // the script and the style at least
  EXPECT_EQ(html.find("://"), std::string::npos);
}

}  // namespace
}  // namespace palvo
