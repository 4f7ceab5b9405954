// The object framework: names, registry paths, reference counts, batches and
// the modified flag, the base's five persistence modes and the registry value
// helpers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/keyframe_map.h"
#include "object/mixer_base.h"
#include "model/signal_path.h"
#include "model/transition.h"
#include "tests/model/model_fixture.h"

namespace palvo::test {
namespace {

// A node that records the children that asked it to forget them.
class RecordingNode : public CVelMixerBase {
 public:
  // The name matters beyond display: qualified names, registry paths and property names are all
  // built from it.
  explicit RecordingNode(std::string n) { SetName(std::move(n)); }
  // Notes the child first, then runs the base's Release, so the node's own count still drops as it
  // would without the recording.
  void Release(CVelMixerBase* child) override {
    released.push_back(child);
    CVelMixerBase::Release(child);
  }
  std::vector<CVelMixerBase*> released;
};

// Palvo > Setup > Input1, each qualifying its name.
struct ThreeLevels {
  // The nodes are members and link to each other by address, so a copy of the struct would still
  // point into the original. Members are destroyed in reverse order, which takes each child down
  // before its parent.
  RecordingNode root{"Palvo"};
  RecordingNode child{"Setup"};
  RecordingNode leaf{"Input1"};
  ThreeLevels() {
    child.SetParent(&root);
    leaf.SetParent(&child);
  }
};

// Qualified names join the levels with dots, registry paths with backslashes. The short path is
// the root's name alone, whatever the depth: the leaf gives Palvo.Setup.Input1 and
// Palvo\Setup\Input1, but just Palvo in the short form.
TEST(MixerBaseNames, QualifiedNamesAndRegistryPaths) {
  ThreeLevels tree;
  // Attached to the root, yet its qualified name starts at Mix while its registry path still
  // starts at Palvo. Code that derives one from the other by swapping separators would go wrong
  // here.
  CVelMix transition;
  transition.SetParent(&tree.root);
  // Without a parent an object is its own root, so its short registry path is its own name.
  CVelMix detached;

  struct Case {
    const CVelMixerBase* object;
    const char* qualified;
    const char* plain;
    const char* fullPath;
    const char* shortPath;
  } cases[] = {
      {&tree.root, "Palvo", "Palvo", "Palvo", "Palvo"},
      {&tree.leaf, "Palvo.Setup.Input1", "Input1", "Palvo\\Setup\\Input1", "Palvo"},
      // The transition starts its own chain of qualified names.
      {&transition, "Mix", "Mix", "Palvo\\Mix", "Palvo"},
      {&transition.keyframes, "Mix.Keyframe", "Keyframe", "Palvo\\Mix\\Keyframe", "Palvo"},
      {&detached, "Mix", "Mix", "Mix", "Mix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualified);
    EXPECT_EQ(c.object->GetQualifiedName(true), c.qualified);
    EXPECT_EQ(c.object->GetQualifiedName(false), c.plain);
    EXPECT_EQ(c.object->GetRegistryPath(true), c.fullPath);
    EXPECT_EQ(c.object->GetRegistryPath(false), c.shortPath);
  }
  EXPECT_EQ(tree.leaf.GetRoot(), &tree.root);
  EXPECT_EQ(detached.GetRoot(), &detached);
  // The tree's root is a plain recording node, so there is no mixer to find and the answer is
  // null.
  EXPECT_EQ(tree.leaf.GetMixer(), nullptr);
}

// A refused null parent leaves the old link in place, so SetParent cannot be used to detach a
// node. The owner is set on the root only, and the leaf reaches it by climbing.
TEST(MixerBaseTree, SetParentRefusesNullAndOwnerIsFoundAbove) {
  ThreeLevels tree;
  EXPECT_FALSE(tree.leaf.SetParent(nullptr));
  EXPECT_EQ(tree.leaf.GetParent(), &tree.child);

  CountingOwner owner;
  EXPECT_EQ(tree.leaf.FindOwner(true), nullptr);
  tree.root.SetOwner(&owner);
  EXPECT_EQ(tree.leaf.FindOwner(true), &owner);
  // With false the search stops at the object itself; the leaf has no owner of its own, so the
  // result is null although the root has one.
  EXPECT_EQ(tree.leaf.FindOwner(false), nullptr);
  EXPECT_EQ(tree.root.FindOwner(false), &owner);
}

// An object starts with one reference. When the last one goes, it calls its parent's Release with
// itself as the child, and that call also takes one reference from the parent.
TEST(MixerBaseRefCount, LastReleaseAsksTheParentToForget) {
  ThreeLevels tree;
  RecordingNode alone{"Alone"};
  // With no parent the count simply reaches 0 and nobody is asked.
  alone.Release(nullptr);
  EXPECT_EQ(alone.GetRefCount(), 0);

  // The count goes 1, 2, then back to 1 on the first Release, so the parent hears nothing until
  // the second Release brings it to 0.
  tree.leaf.AddRef();
  tree.leaf.Release(nullptr);
  EXPECT_EQ(tree.leaf.GetRefCount(), 1);
  EXPECT_TRUE(tree.child.released.empty());
  tree.leaf.Release(nullptr);
  EXPECT_EQ(tree.leaf.GetRefCount(), 0);
  ASSERT_EQ(tree.child.released.size(), 1u);
  EXPECT_EQ(tree.child.released[0], &tree.leaf);
  // The parent's own count only moves when its own last reference goes.
  EXPECT_EQ(tree.child.GetRefCount(), 0);
  // The chain runs on: the leaf's last release takes the child from 1 to 0, and the child in turn
  // asks the root to forget it.
  EXPECT_EQ(tree.root.released, std::vector<CVelMixerBase*>{&tree.child});
}

// Batches nest, so the object stays locked until the outermost unlock: two locks need two unlocks.
TEST(MixerBaseBatches, DepthCountsAndNeverGoesBelowZero) {
  CVelMixerBase object;
  object.LockUpdates(true);
  object.LockUpdates(true);
  object.UnlockUpdates();
  EXPECT_TRUE(object.IsLocked());
  object.UnlockUpdates();
  EXPECT_FALSE(object.IsLocked());
  // One unlock too many is absorbed at 0. If the depth went to -1, the next lock would only bring
  // it back to 0 and the object would not count as locked.
  object.UnlockUpdates();
  EXPECT_EQ(object.GetUpdateDepth(), 0);
  object.LockUpdates(true);
  EXPECT_EQ(object.GetUpdateDepth(), 1);
}

// Marking the leaf marks every ancestor up to the root. Clearing touches only the object it is
// called on, so after the child is cleared the leaf below and the root above stay marked.
TEST(MixerBaseModified, MarkClimbsToTheRootAndClearingStaysLocal) {
  ThreeLevels tree;
  tree.leaf.SetModified(true);
  EXPECT_TRUE(tree.leaf.IsModified());
  EXPECT_TRUE(tree.child.IsModified());
  EXPECT_TRUE(tree.root.IsModified());
  tree.child.SetModified(false);
  EXPECT_FALSE(tree.child.IsModified());
  EXPECT_TRUE(tree.leaf.IsModified());
  EXPECT_TRUE(tree.root.IsModified());
}

// The leaf gets an extra reference and an open batch before the copy, so that parent, count and
// depth all differ from those of the fresh, detached source. Had any of them been copied, the
// checks at the end would see it.
TEST(MixerBaseCopy, CopiesOwnerVersionAndNameOnly) {
  ThreeLevels tree;
  CountingOwner owner;
  CVelMix source;  // version 2
  source.SetOwner(&owner);
  tree.leaf.AddRef();
  tree.leaf.LockUpdates(true);
  tree.leaf.CopyFrom(source);
  EXPECT_EQ(tree.leaf.GetName(), "Mix");
  EXPECT_EQ(tree.leaf.GetVersion(), 2);
  EXPECT_EQ(tree.leaf.GetOwner(), &owner);
  EXPECT_EQ(tree.leaf.GetParent(), &tree.child);
  // One initial reference plus the AddRef above; the source holds only one.
  EXPECT_EQ(tree.leaf.GetRefCount(), 2);
  EXPECT_TRUE(tree.leaf.IsLocked());
}

// ------------------------------------------------------------ Persist

class BasePersistTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the archive files of one test do not
  // meet those of another.
  TempDir dir;
};

// The property object is named after the root, Palvo Properties, while the item is the
// transition's own qualified name plus the field, Mix.Version. The explicit CVelMixerBase:: call
// runs the base's part alone, so exactly one property is registered.
TEST_F(BasePersistTest, RegisterUsesRootNameAndQualifiedItem) {
  ApplicationFixture host;
  CountingOwner owner;
  RecordingNode root{"Palvo"};
  root.SetOwner(&owner);
  CVelMix transition;
  transition.SetParent(&root);
  EXPECT_TRUE(transition.CVelMixerBase::Persist(kPersistRegister, &host.wrapper));
  const auto registered = host.app->RegisteredProperties();
  ASSERT_EQ(registered.size(), 1u);
  // The owner prefix belongs to scene nodes only, never to registration.
  EXPECT_EQ(registered[0].objectName, "Palvo Properties");
  EXPECT_EQ(registered[0].propertyName, "Mix.Version");
  EXPECT_EQ(registered[0].type, 1);
  EXPECT_EQ(registered[0].defaultText, "0");
  EXPECT_EQ(registered[0].list, std::vector<std::string>{"Palvo"});
  EXPECT_EQ(registered[0].extra, "");

  // The host's answer does not matter.
  host.app->RaiseError("RegisterObjectProperty");
  // An error raised by the host during registration is swallowed, and Persist still reports
  // success.
  EXPECT_TRUE(transition.CVelMixerBase::Persist(kPersistRegister, &host.wrapper));
}

// The stored value may be of any kind that converts to an integer, so 7, the text 7 and the double
// 3.0 all load. When it does not convert, Persist fails and the version keeps its earlier value of
// 2.
TEST_F(BasePersistTest, LoadReadsVersionFromTheRightPropertyObject) {
  struct Case {
    const char* label;
    Variant stored;
    bool ok;
    std::int32_t version;  // after the load; 2 is the value before
  } cases[] = {
      {"integer", Variant(std::int32_t{7}), true, 7},
      {"number as text", Variant("7"), true, 7},
      {"double", Variant(3.0), true, 3},
      {"text", Variant("seven"), false, 2},
      {"empty", Variant(), false, 2},
      {"array", Variant(std::vector<std::string>{"7"}), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh scene and a fresh object for each row, so a version loaded by one row cannot pass
    // for the result of the next.
    SceneNodeFixture scene;
    CVelMix mix;  // detached: its own root, no owner
    // The detached transition is its own root, so the object is called Mix Properties, with no
    // prefix because there is no owner.
    scene.Add("Mix Properties")->Set("Mix.Version", c.stored);
    EXPECT_EQ(mix.CVelMixerBase::Persist(kPersistLoad, &scene.wrapper), c.ok);
    EXPECT_EQ(mix.GetVersion(), c.version);
  }
}

// An owner anywhere above changes the name of the property object looked up in the scene: a
// control prefix and two colons go before Palvo Properties. Loading and saving must agree on that
// name, or a saved scene could not be read back.
TEST_F(BasePersistTest, OwnerAboveAddsTheControlPrefixInSceneModes) {
  SceneNodeFixture scene;
  CountingOwner owner;
  RecordingNode root{"Palvo"};
  root.SetOwner(&owner);
  CVelMix transition;
  transition.SetParent(&root);

  // Without the prefixed object nothing is found, not even the plain one.
  scene.Add("Palvo Properties")->Set("Mix.Version", Variant(std::int32_t{9}));
  // The plain object holds 9, so falling back to it would make this load succeed.
  EXPECT_FALSE(transition.CVelMixerBase::Persist(kPersistLoad, &scene.wrapper));
  EXPECT_FALSE(transition.CVelMixerBase::Persist(kPersistSave, &scene.wrapper));

  auto props = scene.Add("Orvane.Quorlet.Palvo.1::Palvo Properties");
  EXPECT_TRUE(transition.CVelMixerBase::Persist(kPersistSave, &scene.wrapper));
  // Saving writes the version as an integer, here the transition's initial 2. The 5 stored next
  // differs from both 2 and 9, which proves that the load reads the prefixed object.
  EXPECT_EQ(props->Get("Mix.Version"), Variant(std::int32_t{2}));
  props->Set("Mix.Version", Variant(std::int32_t{5}));
  EXPECT_TRUE(transition.CVelMixerBase::Persist(kPersistLoad, &scene.wrapper));
  EXPECT_EQ(transition.GetVersion(), 5);
}

// Failures are provoked from the inside out: first the value's access, then the node's property
// collection, then the mode and the context. A failed load must not alter the version, although a
// valid 7 is stored.
TEST_F(BasePersistTest, HostErrorsAndBadModesFail) {
  SceneNodeFixture scene;
  CVelMix mix;
  auto props = scene.Add("Mix Properties");
  props->Set("Mix.Version", Variant(std::int32_t{7}));
  props->RaiseError("Value");
  EXPECT_FALSE(mix.CVelMixerBase::Persist(kPersistLoad, &scene.wrapper));
  EXPECT_FALSE(mix.CVelMixerBase::Persist(kPersistSave, &scene.wrapper));
  EXPECT_EQ(mix.GetVersion(), 2);
  scene.node->RaiseError("Properties");
  EXPECT_FALSE(mix.CVelMixerBase::Persist(kPersistLoad, &scene.wrapper));

  // Modes run from 0 to 4, so 5 and -1 are the nearest values outside on either side.
  EXPECT_FALSE(mix.CVelMixerBase::Persist(5, &scene.wrapper));
  EXPECT_FALSE(mix.CVelMixerBase::Persist(-1, &scene.wrapper));
  for (int mode = 0; mode <= 4; ++mode) EXPECT_FALSE(mix.CVelMixerBase::Persist(mode, nullptr));
  // A context of the wrong kind for the mode.
  ApplicationFixture host;
  // Loading needs a scene node and registering needs the application; a context that is valid for
  // another mode is refused like a missing one.
  EXPECT_FALSE(mix.CVelMixerBase::Persist(kPersistLoad, &host.wrapper));
  EXPECT_FALSE(mix.CVelMixerBase::Persist(kPersistRegister, &scene.wrapper));
}

// Every class's Persist, given a context of another kind than its mode
// needs (or none), fails without touching it.
TEST_F(BasePersistTest, EveryClassRefusesAContextOfTheWrongKind) {
  // A type of its own that matches none of the contexts the modes work with, so every mode has to
  // refuse it.
  struct OtherContext : PropertyContext {};
  OtherContext other;
  CVelMixerLayer layer(1);
  CVelMixerOutput output(1);
  CVelMixerKeyframeMap keyframes;
  CVelMix mix;
  // Held as base pointers and called without the CVelMixerBase:: qualifier, so that each class's
  // own Persist runs, unlike in the tests above.
  const std::pair<const char*, CVelMixerBase*> objects[] = {
      {"layer", &layer}, {"output", &output}, {"keyframe map", &keyframes}, {"transition", &mix}};
  for (const auto& [name, object] : objects)
    for (int mode = kPersistRegister; mode <= kPersistArchiveWrite; ++mode) {
      EXPECT_FALSE(object->Persist(mode, &other)) << name << ", mode " << mode;
      EXPECT_FALSE(object->Persist(mode, nullptr)) << name << ", mode " << mode;
    }
}

// Writing version 2 gives the bytes 02 00 00 00 and nothing else. Reading uses 0x01020304, stored
// as 04 03 02 01, because its four different bytes expose a wrong byte order.
TEST_F(BasePersistTest, ArchiveHoldsTheVersionAsFourLittleEndianBytes) {
  CVelMix mix;
  const std::string image = ArchiveImage(dir / "v.bin", [&](Archive& a) {
    return mix.CVelMixerBase::Persist(kPersistArchiveWrite, &a);
  });
  EXPECT_EQ(image, LeI32(2));

  CVelMixerBase other;
  EXPECT_TRUE(ReadImage(dir / "w.bin", LeI32(0x01020304), [&](Archive& a) {
    return other.Persist(kPersistArchiveRead, &a);
  }));
  EXPECT_EQ(other.GetVersion(), 0x01020304);
  // Too short: the version stays.
  EXPECT_FALSE(ReadImage(dir / "x.bin", "\x05\x00", [&](Archive& a) {
    return other.Persist(kPersistArchiveRead, &a);
  }));
  EXPECT_EQ(other.GetVersion(), 0x01020304);
}

// ------------------------------------------------------------ registry helpers

class RegistryHelpersTest : public RegistryTest {
 protected:
  // The key is opened once per test and closed by the destructor, which runs before the base
  // fixture's members go, so the registry is still there for CloseKey.
  RegistryHelpersTest() { key = UserKey(); }
  ~RegistryHelpersTest() override { registry->CloseKey(key); }
  // Stores raw bytes under any type, which lets a test create values the write helpers would not,
  // such as text with its terminating zero. A failed ASSERT leaves only this function, not the
  // calling test.
  void Set(const std::string& name, RegType type, const std::string& data) {
    ASSERT_EQ(registry->SetValue(key, name, type, data.data(),
                                 static_cast<std::uint32_t>(data.size())),
              RegStatus::Ok);
  }
  RegKey key = kInvalidRegKey;
};

// Both the size and the type count. Four binary bytes pass as a number, four bytes of text do not,
// and binary values of two or eight bytes are neither widened nor cut.
TEST_F(RegistryHelpersTest, ReadRegDwordTakesOnlyFourByteNumbers) {
  // Stored as FE FF FF FF; reading it back as -2 shows that the sign survives.
  Set("Dword", RegType::Dword, LeI32(-2));
  Set("Binary4", RegType::Binary, LeI32(0x301));
  Set("Text4", RegType::String, "abcd");
  Set("Binary2", RegType::Binary, "\x01\x02");
  Set("Binary8", RegType::Binary, LeI32(1) + LeI32(2));
  struct Case {
    const char* name;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"Dword", true, -2},      {"Binary4", true, 0x301}, {"Text4", false, 42},
      {"Binary2", false, 42},   {"Binary8", false, 42},   {"Missing", false, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 42 in each row, so a failed read that wrote to the output would be noticed.
    std::int32_t out = 42;
    EXPECT_EQ(ReadRegDword(key, c.name, &out), c.ok);
    EXPECT_EQ(out, c.value);
  }
  std::int32_t out = 42;
  EXPECT_FALSE(ReadRegDword(kInvalidRegKey, "Dword", &out));
  EXPECT_EQ(out, 42);
}

// The limit holds for reading only: a string of 256 bytes is written without complaint, but
// reading it back fails and leaves the output as it was.
TEST_F(RegistryHelpersTest, StringsUpTo255BytesAndWrittenWithoutTerminator) {
  const std::string longest(255, 'x');
  ASSERT_TRUE(WriteRegString(key, "Longest", longest));
  ASSERT_TRUE(WriteRegString(key, "TooLong", longest + "y"));
  ASSERT_TRUE(WriteRegString(key, "Label", "CH1"));

  RegType type = RegType::None;
  EXPECT_EQ(QueryUser("Label").value_or("?"), "CH1");  // three bytes, no zero
  ASSERT_TRUE(Query(kHkeyCurrentUser, "Software\\Orvane\\Palvo", "Label", &type));
  EXPECT_EQ(type, RegType::String);

  std::string out = "before";
  EXPECT_TRUE(ReadRegString(key, "Longest", &out));
  EXPECT_EQ(out, longest);
  // Reset before the failing read, since the output still holds the 255 bytes from the read
  // before.
  out = "before";
  EXPECT_FALSE(ReadRegString(key, "TooLong", &out));
  EXPECT_EQ(out, "before");
  EXPECT_FALSE(ReadRegString(key, "Missing", &out));
  EXPECT_EQ(out, "before");
  // A string stored by Windows with its terminating zero reads without it.
  Set("Terminated", RegType::String, std::string("ON\0", 3));
  EXPECT_TRUE(ReadRegString(key, "Terminated", &out));
  EXPECT_EQ(out, "ON");

  // The bytes are compared directly, not through ReadRegDword, so an error shared by writer and
  // reader cannot hide: -1 must be stored as four FF bytes.
  ASSERT_TRUE(WriteRegDword(key, "Number", -1));
  EXPECT_EQ(QueryUser("Number").value_or("?"), std::string("\xff\xff\xff\xff"));
  EXPECT_FALSE(WriteRegDword(kInvalidRegKey, "Number", 1));
}

// The machine key belongs to the installation side: while it is absent, neither opening nor
// creating it may bring it into being. The user key, by contrast, is made on demand.
TEST_F(RegistryHelpersTest, UserKeyIsCreatedAndMachineKeyOnlyOpened) {
  RecordingNode root{"Palvo"};
  RecordingNode child{"Setup"};
  child.SetParent(&root);
  RegKey machine = child.OpenRegKey(kHkeyLocalMachine, false);
  EXPECT_EQ(machine, kInvalidRegKey);
  EXPECT_EQ(child.CreateRegKey(kHkeyLocalMachine, false), kInvalidRegKey);
  // Checks the storage itself, since a create call could return an invalid key and still leave
  // something behind.
  EXPECT_FALSE(std::filesystem::exists(paths.machine));

  CreateMachineKey("\"HDelay\"=dword:00000007\r\n");
  // The short form leads to the root's key even when asked of a child, so the value comes back
  // through Setup without a key of that name.
  machine = child.OpenRegKey(kHkeyLocalMachine, false);
  ASSERT_NE(machine, kInvalidRegKey);
  std::int32_t v = 0;
  EXPECT_TRUE(ReadRegDword(machine, "HDelay", &v));
  EXPECT_EQ(v, 7);
  CloseRegKey(machine);

  // The full form names a key of its own below the root's.
  RegKey full = child.CreateRegKey(kHkeyCurrentUser, true);
  ASSERT_NE(full, kInvalidRegKey);
  EXPECT_TRUE(WriteRegDword(full, "Probe", 5));
  CloseRegKey(full);
  // Found under Palvo\Setup and absent from the root's key, so the two forms do not share values.
  EXPECT_TRUE(Query(kHkeyCurrentUser, "Software\\Orvane\\Palvo\\Setup", "Probe"));
  EXPECT_FALSE(QueryUser("Probe"));
}

}  // namespace
}  // namespace palvo::test
