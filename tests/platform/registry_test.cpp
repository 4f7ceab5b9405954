// The registry contract, run against every implementation through a factory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/default_registry.h"
#include "platform/file_registry.h"
#include "platform/reg_text_codec.h"
#include "platform/registry.h"
#include "tests/platform/registry_factories.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

using test::RegistryFactory;

// Builds the parameter list for the whole suite: the file registry comes first, followed by
// whatever the current system adds. On a system that adds none, the contract still runs once,
// against FileRegistry.
std::vector<RegistryFactory> AllRegistryFactories() {
  std::vector<RegistryFactory> factories = {RegistryFactory{
      "FileRegistry",
      [](const std::filesystem::path& scratch) -> std::unique_ptr<Registry> {
        // Both stores sit in the directory passed in, which belongs to a single test, so a file
        // registry starts without keys from an earlier test.
        const FileRegistryPaths paths = FileRegistry::PathsInDirectory(scratch);
        return std::make_unique<FileRegistry>(paths.user, paths.machine);
      },
      {}}};
  // The vector returned here is a temporary that lives until the loop ends, so its elements can be
  // moved out rather than copied.
  for (RegistryFactory& factory : test::SystemRegistryFactories())
    factories.push_back(std::move(factory));
  return factories;
}

// GoogleTest builds a new fixture object for each test and each factory. The helpers record the
// handles they obtain in `opened`, and TearDown closes those; a test that calls the registry
// directly must close its handle or add it to `opened` itself.
class RegistryContract : public ::testing::TestWithParam<RegistryFactory> {
 protected:
  void SetUp() override {
    registry = GetParam().make(scratch.Path());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
    // `registry` without checking it for null.
    ASSERT_NE(registry, nullptr);
    // A key of its own per test, so that a shared store (a real registry)
    // does not carry state between tests; never under the product's own key.
    base = "Software\\PalvoTest\\" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
               .substr(0, 40) +
           std::to_string(std::random_device{}() % 1000000);
    // The name of a parameterised test contains a slash before the factory's name. With the cut at
    // 40 characters, "LinkLoopsEndInsteadOfHanging/FileRegistry" (41 characters) becomes
    // "LinkLoopsEndInsteadOfHanging_FileRegistr", followed by a random number below 1000000.
    for (char& c : base)
      if (c == '/') c = '_';
  }

  void TearDown() override {
    // Handles are closed before the tree below `base` is removed. The results are ignored, because
    // cleanup is not what is being tested.
    for (RegKey key : opened) registry->CloseKey(key);
    // The function is empty for a store that vanishes with its scratch directory, and calling an
    // empty std::function would throw.
    if (GetParam().removeTree) GetParam().removeTree(base);
  }

  // Creates a key under the current user and leaves closing it to TearDown. It returns a value, so
  // it can only use EXPECT: after a failure the test goes on with whatever handle CreateKey left.
  RegKey Create(const std::string& path, std::uint32_t options = kRegOptionNonVolatile) {
    RegKey key = kInvalidRegKey;
    EXPECT_EQ(registry->CreateKey(kHkeyCurrentUser, path, options, &key), RegStatus::Ok)
        << path;
    opened.push_back(key);
    return key;
  }

  // Hands the status back instead of checking it, so that tests can also expect failures. Only a
  // successful open is recorded for closing.
  RegStatus Open(const std::string& path, RegKey* key, std::uint32_t options = 0) {
    RegStatus status = registry->OpenKey(kHkeyCurrentUser, path, options, key);
    if (status == RegStatus::Ok) opened.push_back(*key);
    return status;
  }

  // Stores the characters without a terminating zero, so the stored size equals the text's length.
  // A failed ASSERT here leaves only this helper; the calling test continues.
  void SetString(RegKey key, const std::string& name, const std::string& text) {
    ASSERT_EQ(registry->SetValue(key, name, RegType::String, text.data(),
                                 static_cast<std::uint32_t>(text.size())),
              RegStatus::Ok);
  }

  // Returns the stored bytes as text whatever their type. Every status but Ok yields "<missing>",
  // including MoreData, so a value longer than 256 bytes also reads as missing.
  std::string GetString(RegKey key, const std::string& name) {
    char buffer[256];
    std::uint32_t size = sizeof buffer;
    RegType type;
    if (registry->QueryValue(key, name, &type, buffer, &size) != RegStatus::Ok)
      return "<missing>";
    return std::string(buffer, size);
  }

  // The native path of this user's hive, as link values name it.
  std::string UserNativePath() {
    SecurityId sid;
    EXPECT_TRUE(registry->CurrentUserSid(&sid));
    return "\\Registry\\USER\\" + FormatSecurityId(sid);
  }

  // Makes a link in two steps: a volatile key created with the create-link option, then its target
  // written as a value of that key. Until the second step the link exists but leads nowhere.
  void MakeLink(const std::string& path, const std::string& target) {
    RegKey link = kInvalidRegKey;
    ASSERT_EQ(registry->CreateKey(kHkeyCurrentUser, path,
                                  kRegOptionVolatile | kRegOptionCreateLink, &link),
              RegStatus::Ok);
    opened.push_back(link);
    // The target is stored as UTF-16LE bytes with no terminator, so an ASCII path takes two bytes
    // per character.
    const std::vector<std::uint8_t> value = test::Utf16Le(target);
    ASSERT_EQ(registry->SetValue(link, "SymbolicLinkValue", RegType::Link, value.data(),
                                 static_cast<std::uint32_t>(value.size())),
              RegStatus::Ok);
  }

  // Declared before `registry` so that it is destroyed after it: members go in reverse order, and
  // the directory must outlast a registry that keeps its files there.
  test::TempDir scratch;
  std::unique_ptr<Registry> registry;
  std::string base;
  std::vector<RegKey> opened;
};

TEST_P(RegistryContract, CreateMakesEveryMissingKeyAndOpenFindsThem) {
  RegKey key = kInvalidRegKey;
  bool created = false;
  ASSERT_EQ(registry->CreateKey(kHkeyCurrentUser, base + "\\Outer\\Inner", 0, &key, &created),
            RegStatus::Ok);
  EXPECT_TRUE(created);
  EXPECT_NE(key, kInvalidRegKey);
  EXPECT_EQ(registry->CloseKey(key), RegStatus::Ok);

  // `created` still holds true from the first call, so the check below also proves that the call
  // writes false for an existing key.
  ASSERT_EQ(registry->CreateKey(kHkeyCurrentUser, base + "\\Outer\\Inner", 0, &key, &created),
            RegStatus::Ok);
  EXPECT_FALSE(created);
  EXPECT_EQ(registry->CloseKey(key), RegStatus::Ok);

  // Paths ignore ASCII case; the intermediate key exists too.
  std::string upper = base + "\\OUTER\\inner";
  // `key` is reused by the next call, but Open has already recorded this handle for TearDown, so
  // it is not lost.
  EXPECT_EQ(Open(upper, &key), RegStatus::Ok);
  EXPECT_EQ(Open(base + "\\Outer", &key), RegStatus::Ok);

  // Opening relative to an open key.
  RegKey inner = kInvalidRegKey;
  // `key` now refers to Outer, because that was the last successful Open; the relative name
  // depends on that order.
  ASSERT_EQ(registry->OpenKey(key, "Inner", 0, &inner), RegStatus::Ok);
  EXPECT_EQ(registry->CloseKey(inner), RegStatus::Ok);

  // Starts from an arbitrary nonzero handle to show that a failed open overwrites the output
  // rather than leaving it alone.
  RegKey missing = 1234;
  EXPECT_EQ(Open(base + "\\Outer\\Absent", &missing), RegStatus::NotFound);
  EXPECT_EQ(missing, kInvalidRegKey);
}

TEST_P(RegistryContract, ClosedAndForeignHandlesAreRefused) {
  RegKey key = Create(base);
  // The test closes this key itself, so it is taken off the list that TearDown closes.
  opened.clear();
  ASSERT_EQ(registry->CloseKey(key), RegStatus::Ok);
  EXPECT_EQ(registry->CloseKey(key), RegStatus::InvalidArg);
  // A valid size pointer with a null buffer is an accepted query elsewhere in this suite, which
  // leaves the closed handle as the reason for the refusal.
  std::uint32_t size = 0;
  EXPECT_EQ(registry->QueryValue(key, "x", nullptr, nullptr, &size), RegStatus::InvalidArg);
  const std::uint32_t value = 1;
  EXPECT_EQ(registry->SetValue(key, "x", RegType::Dword, &value, 4), RegStatus::InvalidArg);
  RegKey child;
  EXPECT_EQ(registry->OpenKey(kInvalidRegKey, "Software", 0, &child), RegStatus::InvalidArg);
  // The predefined roots need no closing and stay usable.
  EXPECT_EQ(registry->CloseKey(kHkeyCurrentUser), RegStatus::Ok);
  EXPECT_EQ(Open(base, &child), RegStatus::Ok);

  // Keys opened later never make a closed handle usable again.
  for (int i = 0; i < 4; ++i) {
    // Each round creates a key holding a value "x". If a closed handle's number were given out
    // again, the final query through the old handle would find that value instead of being
    // refused.
    RegKey later = Create(base + "\\Later" + std::to_string(i));
    EXPECT_NE(later, key);
    SetString(later, "x", "later");
  }
  EXPECT_EQ(registry->QueryValue(key, "x", nullptr, nullptr, &size), RegStatus::InvalidArg);
}

TEST_P(RegistryContract, BadPathsAndOptionsAreInvalidArguments) {
  struct Case {
    const char* what;
    bool create;
    std::string path;
    std::uint32_t options;
  };
  // Every create in this table is refused, so `base` does not exist when the two open cases run.
  // They must still give InvalidArg, not NotFound: bad options are reported ahead of a missing
  // key.
  const Case cases[] = {
      {"empty element", true, base + "\\\\Key", 0},
      {"leading backslash", true, "\\" + base, 0},
      {"unknown option bit", true, base, 0x10},
      {"create-link and open-link together", true, base + "\\L",
       kRegOptionCreateLink | kRegOptionOpenLink},
      {"create-link on the key itself", true, "", kRegOptionCreateLink},
      {"open with create-link", false, base, kRegOptionCreateLink},
      {"open with volatile", false, base, kRegOptionVolatile},
  };
  for (const Case& c : cases) {
    // Any value other than kInvalidRegKey would do; the check below needs the call to reset it.
    RegKey key = 77;
    const RegStatus status = c.create ? registry->CreateKey(kHkeyCurrentUser, c.path, c.options, &key)
                                      : registry->OpenKey(kHkeyCurrentUser, c.path, c.options, &key);
    EXPECT_EQ(status, RegStatus::InvalidArg) << c.what;
    EXPECT_EQ(key, kInvalidRegKey) << c.what;
  }
  EXPECT_EQ(registry->CreateKey(kHkeyCurrentUser, base, 0, nullptr), RegStatus::InvalidArg);
}

TEST_P(RegistryContract, ValuesKeepTheirTypeAndByteLength) {
  RegKey key = Create(base);
  const std::int32_t number = 0x301;
  ASSERT_EQ(registry->SetValue(key, "HDelay", RegType::Dword, &number, 4), RegStatus::Ok);
  SetString(key, "Output1 Label", "Output 1");
  SetString(key, "", "default");

  struct Expect {
    const char* name;
    RegType type;
    std::uint32_t size;
  };
  // The sizes are plain byte counts: "Output 1" has 8 and "default" has 7. The second name differs
  // in case from the one stored, since value names ignore ASCII case, and the empty name is a
  // value like the others.
  for (const Expect& e : {Expect{"HDelay", RegType::Dword, 4},
                          Expect{"output1 LABEL", RegType::String, 8},  // no terminator
                          Expect{"", RegType::String, 7}}) {
    RegType type = RegType::None;
    std::uint32_t size = 0;
    // With a null buffer the call only reports type and size, and gives Ok even though the size
    // passed in is 0.
    ASSERT_EQ(registry->QueryValue(key, e.name, &type, nullptr, &size), RegStatus::Ok) << e.name;
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(size, e.size) << e.name;
  }
  std::int32_t read = 0;
  std::uint32_t size = 4;
  ASSERT_EQ(registry->QueryValue(key, "hdelay", nullptr, &read, &size), RegStatus::Ok);
  EXPECT_EQ(read, 0x301);
  EXPECT_EQ(GetString(key, "Output1 Label"), "Output 1");

  // Overwriting may change type and size; a missing value is NotFound.
  SetString(key, "HDelay", "text");
  RegType type;
  // The earlier read left 4 here, which is also the length of "text". Without the reset, a call
  // that never wrote the size would pass.
  size = 0;
  ASSERT_EQ(registry->QueryValue(key, "HDelay", &type, nullptr, &size), RegStatus::Ok);
  EXPECT_EQ(type, RegType::String);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(registry->QueryValue(key, "Nothing", &type, nullptr, &size), RegStatus::NotFound);
}

TEST_P(RegistryContract, SmallBufferGivesMoreDataAndLeavesItUntouched) {
  RegKey key = Create(base);
  // The lengths lie on either side of the 255-byte buffer: 300 bytes cannot fit, while 255 fill it
  // exactly and must be accepted.
  SetString(key, "Long", std::string(300, 'x'));
  SetString(key, "Fits", std::string(255, 'y'));
  const std::uint16_t shortDword = 7;  // a DWORD of the wrong size
  ASSERT_EQ(registry->SetValue(key, "Short", RegType::Dword, &shortDword, 2), RegStatus::Ok);

  char buffer[255];
  // The fill pattern makes a partial copy visible: after MoreData all 255 bytes must still be '#'.
  std::memset(buffer, '#', sizeof buffer);
  std::uint32_t size = sizeof buffer;
  RegType type = RegType::None;
  EXPECT_EQ(registry->QueryValue(key, "Long", &type, buffer, &size), RegStatus::MoreData);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(type, RegType::String);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(255, '#'));

  // The failed query set `size` to 300. It must be set back before each call, or it would claim
  // more room than the buffer has.
  size = sizeof buffer;
  EXPECT_EQ(registry->QueryValue(key, "Fits", &type, buffer, &size), RegStatus::Ok);
  EXPECT_EQ(size, 255u);
  EXPECT_EQ(std::string(buffer, size), std::string(255, 'y'));

  // The stored size is told honestly; the caller decides what it accepts.
  std::uint32_t dword = 0xdeadbeef;
  size = 4;
  EXPECT_EQ(registry->QueryValue(key, "Short", &type, &dword, &size), RegStatus::Ok);
  EXPECT_EQ(type, RegType::Dword);
  // The query returns Ok with only 2 bytes for a Dword, so a caller that needs four has to compare
  // the returned size and not rely on type and status.
  EXPECT_EQ(size, 2u);

  // A buffer without a size is refused.
  EXPECT_EQ(registry->QueryValue(key, "Fits", &type, buffer, nullptr), RegStatus::InvalidArg);
}

TEST_P(RegistryContract, LinkKeysLeadToTheirTarget) {
  RegKey target = Create(base + "\\Target");
  SetString(target, "Where", "target");
  MakeLink(base + "\\Link", UserNativePath() + "\\" + base + "\\Target");

  RegKey through = kInvalidRegKey;
  // Without the open-link option the link is followed, so `through` is a handle to Target.
  ASSERT_EQ(Open(base + "\\Link", &through), RegStatus::Ok);
  EXPECT_EQ(GetString(through, "Where"), "target");

  // Writes through the link land in the target.
  SetString(through, "Written", "via link");
  EXPECT_EQ(GetString(target, "Written"), "via link");

  // Deeper paths pass through the link, for creation as well.
  RegKey below = Create(base + "\\Link\\Below");
  SetString(below, "Deep", "yes");
  // Opening the same key by its direct path shows that Below was created inside Target and not
  // under the link key.
  RegKey direct = kInvalidRegKey;
  ASSERT_EQ(Open(base + "\\Target\\Below", &direct), RegStatus::Ok);
  EXPECT_EQ(GetString(direct, "Deep"), "yes");

  // Open-link reaches the link key itself and its target value.
  RegKey self = kInvalidRegKey;
  ASSERT_EQ(Open(base + "\\Link", &self, kRegOptionOpenLink), RegStatus::Ok);
  RegType type = RegType::None;
  std::uint32_t size = 0;
  ASSERT_EQ(registry->QueryValue(self, "SymbolicLinkValue", &type, nullptr, &size), RegStatus::Ok);
  EXPECT_EQ(type, RegType::Link);
  // Two bytes per character of the target path, with no terminator counted.
  EXPECT_EQ(size, 2 * (UserNativePath() + "\\" + base + "\\Target").size());
  // "Where" exists in Target only, so finding it here would mean that the link had been followed
  // after all.
  EXPECT_EQ(GetString(self, "Where"), "<missing>");
}

TEST_P(RegistryContract, CreateLinkOnAnExistingKeyReportsAlreadyExists) {
  const std::string target = UserNativePath() + "\\" + base + "\\Target";
  Create(base + "\\Target");
  MakeLink(base + "\\Link", target);
  RegKey again = 55;
  EXPECT_EQ(registry->CreateKey(kHkeyCurrentUser, base + "\\Link",
                                kRegOptionVolatile | kRegOptionCreateLink, &again),
            RegStatus::AlreadyExists);
  EXPECT_EQ(again, kInvalidRegKey);
  // An ordinary key is not turned into a link either; create-link only succeeds where no key
  // exists yet.
  EXPECT_EQ(registry->CreateKey(kHkeyCurrentUser, base + "\\Target",
                                kRegOptionVolatile | kRegOptionCreateLink, &again),
            RegStatus::AlreadyExists);

  // The usual recovery: open the link itself and rewrite its target.
  RegKey self = kInvalidRegKey;
  // CreateKey with the open-link option opens an existing link key itself. Without that option the
  // path would lead on to Target, and the new link value would be written there.
  ASSERT_EQ(registry->CreateKey(kHkeyCurrentUser, base + "\\Link", kRegOptionOpenLink, &self),
            RegStatus::Ok);
  opened.push_back(self);
  const std::vector<std::uint8_t> value = test::Utf16Le(target);
  EXPECT_EQ(registry->SetValue(self, "SymbolicLinkValue", RegType::Link, value.data(),
                               static_cast<std::uint32_t>(value.size())),
            RegStatus::Ok);
}

TEST_P(RegistryContract, LinksToNowhereCannotBeOpened) {
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"missing target key", UserNativePath() + "\\" + base + "\\Nowhere"},
      {"another user's hive", "\\Registry\\USER\\S-1-5-21-1-2-3-4242\\Software"},
      {"not a native path", "Software\\Orvane"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own link name, because creating a link over an existing one fails with
    // AlreadyExists.
    const std::string link = base + "\\Link" + std::to_string(n++);
    // Writing a target succeeds whatever it says; it is only resolved, and found wanting, when the
    // link is opened.
    MakeLink(link, c.target);
    RegKey key = 9;
    EXPECT_EQ(registry->OpenKey(kHkeyCurrentUser, link, 0, &key), RegStatus::NotFound) << c.what;
    EXPECT_EQ(key, kInvalidRegKey) << c.what;
  }
  // A link without any target value yet.
  RegKey bare = kInvalidRegKey;
  // This key is a link by the option it was created with, even though it holds no value, so
  // opening it gives NotFound and not the key itself.
  ASSERT_EQ(registry->CreateKey(kHkeyCurrentUser, base + "\\Bare",
                                kRegOptionVolatile | kRegOptionCreateLink, &bare),
            RegStatus::Ok);
  opened.push_back(bare);
  RegKey key;
  EXPECT_EQ(registry->OpenKey(kHkeyCurrentUser, base + "\\Bare", 0, &key), RegStatus::NotFound);
}

TEST_P(RegistryContract, LinkLoopsEndInsteadOfHanging) {
  const std::string prefix = UserNativePath() + "\\" + base;
  // A can point at B before B exists, since targets are not checked when written. Following A then
  // leads to B, back to A, and so on.
  MakeLink(base + "\\A", prefix + "\\B");
  MakeLink(base + "\\B", prefix + "\\A");
  RegKey key;
  // Any failure is accepted, because the contract only asks that the lookup ends and does not
  // yield a key.
  EXPECT_NE(registry->OpenKey(kHkeyCurrentUser, base + "\\A", 0, &key), RegStatus::Ok);
}

TEST_P(RegistryContract, UsersHiveHoldsTheCurrentUser) {
  RegKey mine = Create(base);
  SetString(mine, "Who", "me");
  SecurityId sid;
  ASSERT_TRUE(registry->CurrentUserSid(&sid));
  const std::string text = FormatSecurityId(sid);
  ASSERT_FALSE(text.empty());

  RegKey key = kInvalidRegKey;
  // The same key is reached by another route: the users root, then the text form of the user's
  // security identifier, then the path used under the current-user root.
  ASSERT_EQ(registry->OpenKey(kHkeyUsers, text + "\\" + base, 0, &key), RegStatus::Ok);
  EXPECT_EQ(GetString(key, "Who"), "me");
  registry->CloseKey(key);
  EXPECT_EQ(registry->OpenKey(kHkeyUsers, "S-1-5-21-1-2-3-4242\\" + base, 0, &key),
            RegStatus::NotFound);
}

// "T<thread>V<index>", appended in place: GCC 12 warns (-Wrestrict) on the
// inlined copies of `"T" + std::to_string(...)` in optimised builds.
std::string ThreadValueName(int thread, int index) {
  std::string name = "T";
  name += std::to_string(thread);
  // The letter keeps names distinct: without it, thread 1 with index 11 and thread 11 with index 1
  // would both give "T111".
  name += 'V';
  name += std::to_string(index);
  return name;
}

TEST_P(RegistryContract, CallsFromSeveralThreadsAllLand) {
  constexpr int kThreads = 4;
  constexpr int kValues = 25;
  RegKey key = Create(base);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while threads are running. The rest is
    // captured by reference, which holds because all threads are joined before those variables go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        // Indexes stay below 1000, so no two threads write the same number; thread 3 with index 24
        // writes 3024. A value that landed under the wrong name is therefore noticed.
        const std::int32_t v = t * 1000 + i;
        const std::string name = ThreadValueName(t, i);
        if (registry->SetValue(key, name, RegType::Dword, &v, 4) != RegStatus::Ok) ++failures;
        std::int32_t back = -1;
        std::uint32_t size = 4;
        if (registry->QueryValue(key, name, nullptr, &back, &size) != RegStatus::Ok || back != v)
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The values are read a second time after all threads have finished, since a write could be lost
  // to another thread's later write after its own read-back had succeeded.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      std::int32_t back = -1;
      std::uint32_t size = 4;
      const std::string name = ThreadValueName(t, i);
      ASSERT_EQ(registry->QueryValue(key, name, nullptr, &back, &size), RegStatus::Ok);
      EXPECT_EQ(back, t * 1000 + i);
    }
  }
}

TEST_P(RegistryContract, AConditionalSetWritesOnlyOverWhatWasRead) {
  const RegValueContent old{RegType::String, {'o', 'l', 'd'}};
  const RegValueContent other{RegType::String, {'n', 'e', 'w'}};
  const RegValueContent oldAsBinary{RegType::Binary, {'o', 'l', 'd'}};
  const std::string mine = "mine";
  struct Case {
    const char* what;
    std::optional<RegValueContent> stored;
    std::optional<RegValueContent> expected;
    bool written;
  };
  // `written` means that the value now holds what was asked for. In the last case the store
  // already has "mine", so the answer is true although "old" was expected. A matching type is
  // needed as well as matching bytes.
  const Case cases[] = {
      {"missing, and read missing", std::nullopt, std::nullopt, true},
      {"as read", old, old, true},
      {"read missing, since written by another", other, std::nullopt, false},
      {"changed by another since read", other, old, false},
      {"the same bytes of another type", oldAsBinary, old, false},
      {"removed since read", std::nullopt, old, false},
      {"already what is set", RegValueContent{RegType::String, {'m', 'i', 'n', 'e'}}, old, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegKey key = Create(base + "\\Case" + std::to_string(n++));
    if (c.stored) {
      ASSERT_EQ(registry->SetValue(key, "Value", c.stored->type, c.stored->data.data(),
                                   static_cast<std::uint32_t>(c.stored->data.size())),
                RegStatus::Ok);
    }
    // Starts as the opposite of the expected answer, so the call must set it for the check to
    // pass.
    bool written = !c.written;
    // A mismatch is not an error: the status is Ok and only `written` tells that nothing was
    // stored.
    EXPECT_EQ(registry->SetValueIfUnchanged(key, "Value", c.expected, RegType::String,
                                            mine.data(), 4, &written),
              RegStatus::Ok);
    EXPECT_EQ(written, c.written);
    RegType type = RegType::None;
    char buffer[16];
    std::uint32_t size = sizeof buffer;
    const RegStatus status = registry->QueryValue(key, "Value", &type, buffer, &size);
    // When nothing was written, the earlier content must remain, including no value at all. The
    // conditional yields a temporary, which the const reference keeps alive until the end of the
    // loop body.
    const auto& want = c.written ? std::optional<RegValueContent>(
                                       RegValueContent{RegType::String, {'m', 'i', 'n', 'e'}})
                                 : c.stored;
    ASSERT_EQ(status == RegStatus::Ok, want.has_value());
    if (want) {
      EXPECT_EQ(type, want->type);
      EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + size), want->data);
    }
  }
  // Errors are SetValue's.
  EXPECT_EQ(registry->SetValueIfUnchanged(kInvalidRegKey, "Value", std::nullopt, RegType::String,
                                          mine.data(), 4),
            RegStatus::InvalidArg);
}

// The factory's name becomes part of the test name, so it must be unique and consist of characters
// GoogleTest allows there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Implementations, RegistryContract, ::testing::ValuesIn(AllRegistryFactories()),
    [](const ::testing::TestParamInfo<RegistryFactory>& info) { return info.param.name; });

TEST(SecurityIdText, FollowsWindowsForm) {
  struct Case {
    std::uint8_t authority[6];
    std::vector<std::uint32_t> subs;
    const char* text;
  };
  // The authority is printed in decimal while its top two bytes are zero: 0, 0, 1, 0, 0, 0 gives 1
  // * 2^24 = 16777216. Otherwise all six bytes appear as twelve hex digits. Sub-authorities are
  // unsigned, so 4294967295 must not come out as -1.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 22}, {1, 1000}, "S-1-22-1-1000"},
      {{0, 0, 0, 0, 0, 5}, {21, 4294967295u, 7, 500}, "S-1-5-21-4294967295-7-500"},
      {{0, 0, 1, 0, 0, 0}, {}, "S-1-16777216"},           // four low bytes, big-endian
      {{0, 1, 0, 0, 0, 2}, {3}, "S-1-0x000100000002-3"},  // top bytes set: hex
  };
  for (const Case& c : cases) {
    SecurityId sid;
    std::memcpy(sid.authority, c.authority, 6);
    sid.subAuthorities = c.subs;
    sid.valid = true;
    EXPECT_EQ(FormatSecurityId(sid), c.text);
  }
  // `valid` is left at its default here, and the result is empty even though an authority is
  // filled in.
  SecurityId invalid;
  invalid.authority[5] = 5;
  EXPECT_EQ(FormatSecurityId(invalid), "");
}

TEST(SystemRegistry, InstalledRegistryIsUsedUntilRestored) {
  test::TempDir dir;
  const FileRegistryPaths paths = FileRegistry::PathsInDirectory(dir.Path());
  FileRegistry mine(paths.user, paths.machine);
  // InstallRegistry returns the registry it replaces, and the test keeps it to put back at the
  // end. Both local registries use the same files, so the checks compare addresses, not contents.
  Registry* previous = InstallRegistry(&mine);
  EXPECT_EQ(&SystemRegistry(), &mine);
  FileRegistry other(paths.user, paths.machine);
  EXPECT_EQ(InstallRegistry(&other), &mine);
  EXPECT_EQ(&SystemRegistry(), &other);
  // Must happen before the function ends: `other` and `mine` are locals, and the installed
  // registry would otherwise point at a destroyed object.
  EXPECT_EQ(InstallRegistry(previous), &other);
  EXPECT_NE(&SystemRegistry(), &other);
  EXPECT_NE(&SystemRegistry(), &mine);
}

TEST(DefaultRegistry, RegistryDirectoryHoldsTheFileRegistry) {
  test::TempDir dir;
  std::unique_ptr<Registry> registry = MakeDefaultRegistry(dir.Path());
  ASSERT_NE(dynamic_cast<FileRegistry*>(registry.get()), nullptr);
  RegKey key = kInvalidRegKey;
  ASSERT_EQ(registry->CreateKey(kHkeyCurrentUser, "Software\\PalvoTest\\Default", 0, &key),
            RegStatus::Ok);
  const std::uint32_t value = 5;
  ASSERT_EQ(registry->SetValue(key, "Five", RegType::Dword, &value, 4), RegStatus::Ok);
  registry->CloseKey(key);
  std::string file;
  // The registry object is still alive at this point, so the value has to have reached user.reg
  // without waiting for the destructor.
  ASSERT_TRUE(DecodeRegFileText(test::ReadFileBytes(dir.Path() / "user.reg"), &file));
  EXPECT_NE(file.find("\"Five\"=dword:00000005"), std::string::npos) << file;
}

}  // namespace
}  // namespace palvo
