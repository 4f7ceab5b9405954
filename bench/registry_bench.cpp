// Cost of the file registry's hive files as they grow: reading a file whose
// one key holds N subkeys or N values (a fresh registry object, then the
// first call, which parses the file), and writing it again (one SetValue on a
// registry that has the file loaded, which rewrites the whole file). The
// files are made once per size in a scratch folder, in the format the
// registry writes. Each iteration checks that the last subkey or value of the
// file was found, so a size that loses data fails the program.
//
// And the start of the mixer on a registry folder (a file registry on it,
// then the root built on a simulated board): on the usual user file of a
// start before (about twenty values), and on a user file that another
// program wrote (UTF-8 with LF line ends, N values of its own beside the
// mixer's key, which holds none yet), each an hour old. Each iteration starts
// on a fresh copy of the folder and checks that the start wrote its values
// and kept the others'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_runner.h"
#include "board/sim_board.h"
#include "model/mixer.h"
#include "platform/file_registry.h"
#include "platform/scratch_registry.h"

namespace palvo::bench {
namespace {

constexpr const char* kKey = "Software\\Orvane\\Palvo";

enum class Shape { Subkeys, Values };

std::string ItemName(std::int64_t i) { return "Item" + std::to_string(i); }

// A user file whose key kKey holds `count` subkeys or values.
std::string HiveText(Shape shape, std::int64_t count) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Orvane]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\r\n";
  if (shape == Shape::Values) {
    for (std::int64_t i = 0; i < count; ++i) {
      text += '"';
      text += ItemName(i);
      text += "\"=dword:00000301\r\n";
    }
    text += "\r\n";
  } else {
    text += "\r\n";
    for (std::int64_t i = 0; i < count; ++i) {
      text += "[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo\\";
      text += ItemName(i);
      text += "]\r\n\r\n";
    }
  }
  return text;
}

struct Hive {
  ScratchDirectory dir{"palvo-registry-bench"};
  FileRegistryPaths paths = FileRegistry::PathsInDirectory(dir.Path());
};

std::unique_ptr<Hive> MakeHive(Shape shape, std::int64_t count) {
  auto hive = std::make_unique<Hive>();
  std::ofstream out(hive->paths.user, std::ios::binary);
  const std::string text = HiveText(shape, count);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return hive;
}

// Whether the last item of the file is there.
bool FoundLast(Registry& registry, Shape shape, std::int64_t count) {
  RegKey key = kInvalidRegKey;
  if (registry.OpenKey(kHkeyCurrentUser, kKey, 0, &key) != RegStatus::Ok) return false;
  bool found;
  if (shape == Shape::Values) {
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    found = registry.QueryValue(key, ItemName(count - 1), nullptr, &value, &size) ==
                RegStatus::Ok &&
            value == 0x301;
  } else {
    RegKey child = kInvalidRegKey;
    found = registry.OpenKey(key, ItemName(count - 1), 0, &child) == RegStatus::Ok;
    registry.CloseKey(child);
  }
  registry.CloseKey(key);
  return found;
}

void Load(benchmark::State& state, Shape shape) {
  const std::int64_t count = state.range(0);
  const auto hive = MakeHive(shape, count);
  for (auto _ : state) {
    FileRegistry registry(hive->paths.user, hive->paths.machine);
    if (!FoundLast(registry, shape, count)) {
      Fail(state, "the last of " + std::to_string(count) + " items was not read");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void Write(benchmark::State& state, Shape shape) {
  const std::int64_t count = state.range(0);
  const auto hive = MakeHive(shape, count);
  FileRegistry registry(hive->paths.user, hive->paths.machine);
  RegKey key = kInvalidRegKey;
  if (registry.CreateKey(kHkeyCurrentUser, kKey, 0, &key) != RegStatus::Ok) {
    Fail(state, "the key cannot be opened");
    return;
  }
  std::uint32_t value = 0;
  for (auto _ : state) {
    ++value;
    if (registry.SetValue(key, "Counter", RegType::Dword, &value, 4) != RegStatus::Ok) {
      Fail(state, "the write failed");
      return;
    }
  }
  registry.CloseKey(key);
  FileRegistry fresh(hive->paths.user, hive->paths.machine);
  if (!FoundLast(fresh, shape, count)) Fail(state, "the rewritten file lost items");
  state.SetItemsProcessed(state.iterations() * count);
}

// The folder a start begins on, kept to be copied for each start.
struct StartFolder {
  ScratchDirectory original{"palvo-registry-start"};
  ScratchDirectory work{"palvo-registry-start-work"};
  FileRegistryPaths originalPaths = FileRegistry::PathsInDirectory(original.Path());
  FileRegistryPaths paths = FileRegistry::PathsInDirectory(work.Path());

  // A fresh copy of the original in the work folder, an hour old.
  void Renew() {
    namespace fs = std::filesystem;
    for (const fs::path& file : {paths.user, paths.machine}) fs::remove(file);
    for (const fs::path& file : {originalPaths.user, originalPaths.machine}) {
      const fs::path copy = work.Path() / file.filename();
      fs::copy_file(file, copy);
      fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
};

// Builds the mixer's root on `paths`, as palvo and the module start.
void StartOn(const FileRegistryPaths& paths) {
  FileRegistry registry(paths.user, paths.machine);
  Registry* previous = InstallRegistry(&registry);
  {
    SimBoard board;
    CVelMixer root(nullptr, &board);
  }
  InstallRegistry(previous);
}

std::string UserValueText(const FileRegistryPaths& paths, const std::string& key,
                          const std::string& name) {
  FileRegistry registry(paths.user, paths.machine);
  RegKey handle = kInvalidRegKey;
  if (registry.OpenKey(kHkeyCurrentUser, key, 0, &handle) != RegStatus::Ok) return {};
  std::string data(64, '\0');
  std::uint32_t size = 64;
  const RegStatus status = registry.QueryValue(handle, name, nullptr, data.data(), &size);
  registry.CloseKey(handle);
  if (status != RegStatus::Ok) return {};
  data.resize(size);
  return data;
}

void Start(benchmark::State& state, std::int64_t foreignValues) {
  StartFolder folder;
  std::string why;
  if (!FileRegistry::CreateMachineFile(folder.originalPaths.machine, kKey, &why)) {
    Fail(state, why);
    return;
  }
  if (foreignValues > 0) {
    std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n";
    for (std::int64_t i = 0; i < foreignValues; ++i)
      text.append("\"").append(ItemName(i)).append("\"=dword:00000301\n");
    text += "\n[HKEY_CURRENT_USER\\Software\\Orvane\\Palvo]\n\n";
    std::ofstream(folder.originalPaths.user, std::ios::binary) << text;
  } else {
    StartOn(folder.originalPaths);
  }
  for (auto _ : state) {
    state.PauseTiming();
    folder.Renew();
    state.ResumeTiming();
    StartOn(folder.paths);
    state.PauseTiming();
    if (UserValueText(folder.paths, kKey, "Input1 Label") != "CH1") {
      Fail(state, "the start did not write its values");
      return;
    }
    if (foreignValues > 0 &&
        UserValueText(folder.paths, "Software\\Other", ItemName(foreignValues - 1)).size() != 4) {
      Fail(state, "the start lost the other program's values");
      return;
    }
    state.ResumeTiming();
  }
}

void StartOnUsualFile(benchmark::State& state) { Start(state, 0); }
void StartOnForeignFile(benchmark::State& state) { Start(state, state.range(0)); }

void LoadSubkeys(benchmark::State& state) { Load(state, Shape::Subkeys); }
void LoadValues(benchmark::State& state) { Load(state, Shape::Values); }
void WriteSubkeys(benchmark::State& state) { Write(state, Shape::Subkeys); }
void WriteValues(benchmark::State& state) { Write(state, Shape::Values); }

// Sizes up to `largest`, ten times apart. A million subkeys cost as much
// per item as a million values; CI runs every size once, so subkeys stop at
// 100000.
void Sizes(benchmark::internal::Benchmark* b, std::int64_t largest) {
  for (std::int64_t count = 1000; count <= largest; count *= 10) b->Arg(count);
  b->Unit(benchmark::kMillisecond);
}
void SubkeySizes(benchmark::internal::Benchmark* b) { Sizes(b, 100000); }
void ValueSizes(benchmark::internal::Benchmark* b) { Sizes(b, 1000000); }

BENCHMARK(LoadSubkeys)->Apply(SubkeySizes);
BENCHMARK(LoadValues)->Apply(ValueSizes);
BENCHMARK(WriteSubkeys)->Apply(SubkeySizes);
BENCHMARK(WriteValues)->Apply(ValueSizes);
BENCHMARK(StartOnUsualFile)->Unit(benchmark::kMillisecond);
BENCHMARK(StartOnForeignFile)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palvo::bench

int main(int argc, char** argv) { return palvo::bench::RunBenchmarks(argc, argv); }
