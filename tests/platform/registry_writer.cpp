// A process that writes one hive file while others do: the program the
// multi-process tests of the file registry start several of at once.
//
//   registry_writer DIR PREFIX COUNT
//
// Sets the REG_DWORDs PREFIX0 .. PREFIX<COUNT-1> (each holding its number)
// under HKEY_CURRENT_USER\Software\Orvane\Palvo of the file registry in DIR,
// one call each, as the mixer's setup writes them. Exits 0 when every call
// succeeded, 1 (naming the failure) otherwise, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_registry.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer DIR PREFIX COUNT\n");
    return 2;
  }
  const palvo::FileRegistryPaths paths = palvo::FileRegistry::PathsInDirectory(argv[1]);
  palvo::FileRegistry registry(paths.user, paths.machine);
  const std::string prefix = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  palvo::RegKey key = palvo::kInvalidRegKey;
  bool ok = registry.CreateKey(palvo::kHkeyCurrentUser, "Software\\Orvane\\Palvo", 0, &key) ==
            palvo::RegStatus::Ok;
  for (long i = 0; ok && i < count; ++i) {
    const auto value = static_cast<std::uint32_t>(i);
    ok = registry.SetValue(key, prefix + std::to_string(i), palvo::RegType::Dword, &value, 4) ==
         palvo::RegStatus::Ok;
  }
  if (ok) return 0;
  palvo::RegFailure failure;
  if (registry.LastFailure(&failure))
    std::fprintf(stderr, "registry_writer: %s '%s': %s\n", failure.keyPath.c_str(),
                 failure.valueName.c_str(), failure.reason.c_str());
  return 1;
}
