// Shared scaffolding of the model tests: a registry in scratch files installed
// for the test, a simulated board, and small helpers to build archives, host
// scene nodes and the mixer root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "host/bravik.h"
#include "model/mixer.h"
#include "platform/archive.h"
#include "platform/file_registry.h"
#include "platform/reg_text_codec.h"
#include "platform/registry.h"
#include "sim/sim_host.h"
#include "tests/support/host_print.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {

// Little-endian pieces of hand-made archive images.
inline std::string LeI32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
}
inline std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

inline std::int32_t I32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return static_cast<std::int32_t>(v);
}

// Everything a settings record holds of a transition, and the frame it
// stands at, one keyframe a line: two transitions describe alike exactly when
// their records would be alike.
inline std::string Describe(CVelMix& mix) {
  std::ostringstream out;
  out << "v" << mix.GetVersion() << " flags " << mix.GetFlag(1) << mix.GetFlag(2)
      << mix.GetFlag(3) << " mix on read " << mix.GetOutputMixOnRead() << " effect "
      << mix.GetEffect() << " duration " << mix.GetDuration() << " at " << mix.GetPosition()
      << " map v" << mix.keyframes.GetVersion();
  for (const auto& [key, keyframe] : mix.keyframes) {
    out << "\n" << key << ": " << keyframe->GetName() << " v" << keyframe->GetVersion();
    for (int o = 1; o <= 2; ++o) {
      const CVelMixerOutput* output = keyframe->GetOutput(o);
      out << " | v" << output->GetVersion() << " keyer " << output->IsKeyerOn();
      for (int j = 0; j < 5; ++j) {
        const CVelMixerLayer* layer = output->GetLayer(j);
        out << " " << layer->GetVersion() << "/" << layer->GetRoute() << "/" << layer->GetFade();
      }
    }
  }
  return out.str();
}

// An owner control that counts the panels it was asked to open.
class CountingOwner : public CVelMixerOwner {
 public:
  bool OpenPanel() override {
    ++openCalls;
    return true;
  }
  int openCalls = 0;
};

// A panel that counts its refreshes.
class CountingPanel : public PanelView {
 public:
  bool HasWindow() const override { return true; }
  void Refresh() override { ++refreshCalls; }
  int refreshCalls = 0;
};

// A scene node whose property object is the one a mixer object uses; the
// wrapper is the context of Persist modes 1 and 2.
struct SceneNodeFixture {
  std::shared_ptr<sim::SimSceneNode> node = std::make_shared<sim::SimSceneNode>();
  HostSceneNode wrapper;
  SceneNodeFixture() { wrapper.Attach(node); }
  std::shared_ptr<sim::SimPropertyObject> Add(const std::string& objectName) {
    return node->AddProperties(objectName);
  }
};

struct ApplicationFixture {
  std::shared_ptr<sim::SimApplication> app = std::make_shared<sim::SimApplication>();
  BravikApplication wrapper;
  ApplicationFixture() { wrapper.Attach(app); }
};

// Writes through `write` into an archive at `path` and returns the file's bytes.
template <typename Fn>
std::string ArchiveImage(const std::filesystem::path& path, Fn&& write) {
  {
    auto archive = Archive::Open(path.string(), Archive::Mode::Write);
    EXPECT_TRUE(archive);
    if (!archive) return {};
    EXPECT_TRUE(write(*archive));
    EXPECT_TRUE(archive->Close());
  }
  return ReadFileBytes(path);
}

// Reads `bytes` through `read` from an archive.
template <typename Fn>
bool ReadImage(const std::filesystem::path& path, const std::string& bytes, Fn&& read) {
  WriteFileBytes(path, bytes);
  auto archive = Archive::Open(path.string(), Archive::Mode::Read);
  if (!archive) return false;
  return read(*archive);
}

class RegistryTest : public ::testing::Test {
 protected:
  // Makes HKEY_LOCAL_MACHINE\Software\Orvane\Palvo exist, with `values` in
  // the export format ("\"Name\"=dword:00000001\r\n" lines).
  void CreateMachineKey(const std::string& values = "") {
    WriteFileBytes(paths.machine,
                   "Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Palvo]\r\n" +
                       values + "\r\n");
  }

  // The text of the user file as the registry wrote it.
  std::string UserFileText() {
    std::string text;
    EXPECT_TRUE(DecodeRegFileText(ReadFileBytes(paths.user), &text)) << paths.user;
    return text;
  }

  RegKey UserKey(const std::string& path = "Software\\Orvane\\Palvo") {
    RegKey key = kInvalidRegKey;
    EXPECT_EQ(registry->CreateKey(kHkeyCurrentUser, path, 0, &key), RegStatus::Ok);
    return key;
  }

  void SetUserDword(const std::string& name, std::uint32_t v) {
    RegKey key = UserKey();
    ASSERT_EQ(registry->SetValue(key, name, RegType::Dword, &v, 4), RegStatus::Ok);
    registry->CloseKey(key);
  }

  // The raw value, or nullopt when it cannot be read.
  std::optional<std::string> Query(RegKey root, const std::string& path, const std::string& name,
                                   RegType* type = nullptr) {
    RegKey key = kInvalidRegKey;
    if (registry->OpenKey(root, path, 0, &key) != RegStatus::Ok) return std::nullopt;
    std::string data(4096, '\0');
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    RegType t = RegType::None;
    RegStatus status = registry->QueryValue(key, name, &t, data.data(), &size);
    registry->CloseKey(key);
    if (status != RegStatus::Ok) return std::nullopt;
    if (type) *type = t;
    data.resize(size);
    return data;
  }
  std::optional<std::string> QueryUser(const std::string& name) {
    return Query(kHkeyCurrentUser, "Software\\Orvane\\Palvo", name);
  }
  std::optional<std::string> QueryMachine(const std::string& name) {
    return Query(kHkeyLocalMachine, "Software\\Orvane\\Palvo", name);
  }

  TempRegistry scratch;
  const std::filesystem::path& dir = scratch.Directory();
  const FileRegistryPaths& paths = scratch.Paths();
  FileRegistry* const registry = &scratch.Registry();
};

// A registry and a board; the mixer root is built on demand and goes before
// them.
class MixerTest : public RegistryTest {
 protected:
  ~MixerTest() override { mixer.reset(); }

  // Builds the root and forgets what start-up sent.
  CVelMixer& MakeMixer(CVelMixerOwner* owner = nullptr) {
    mixer = std::make_unique<CVelMixer>(owner, &board);
    board.ClearLog();
    return *mixer;
  }

  std::vector<std::string> Sent() const { return board.CommandTexts(); }

  // Commands sent so far whose text starts with `prefix`.
  std::size_t CountSent(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& text : board.CommandTexts())
      if (text.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  SimBoard board;
  std::unique_ptr<CVelMixer> mixer;
};

}  // namespace palvo::test
