// Cost of the file registry's hive files as they grow: reading a file whose
// one key holds N subkeys or N values (a fresh registry object, then the
// first call, which parses the file), and writing it again (one SetValue on a
// registry that has the file loaded, which rewrites the whole file). The
// files are made once per size in a scratch folder, in the format the
// registry writes. Each iteration checks that the last subkey or value of the
// file was found, so a size that loses data fails the program.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_runner.h"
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

}  // namespace
}  // namespace palvo::bench

int main(int argc, char** argv) { return palvo::bench::RunBenchmarks(argc, argv); }
