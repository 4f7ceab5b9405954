/*
 * Explains the registry to the user: where it is kept, why a save into it failed, and how the
 * machine key comes to exist. The cause of a failed save is not carried over from the save itself;
 * it is found afterwards by trying the same two keys again, machine key first, and describing the
 * first one that fails. The paths RegistryFiles yields are passed back in by the caller, and the
 * failure text names a file only when they are present.
 */
#include "statements/registry_setup.h"

#include <system_error>

#include "model/mixer.h"
#include "platform/file_registry.h"
#include "platform/registry.h"
#include "platform/system_text.h"

namespace palvo {

namespace {

// The root mixer's name, the last element of its key (see CVelMixer).
constexpr const char* kMixerName = "Palvo";

std::string InFile(const std::optional<FileRegistryPaths>& files,
                   std::filesystem::path FileRegistryPaths::*which) {
  return files ? " in " + ((*files).*which).string() : "";
}

}  // namespace

std::string MixerKeyPath() { return std::string(kCompanyKey) + "\\" + kMixerName; }

std::optional<FileRegistryPaths> RegistryFiles(const std::filesystem::path& registryDir) {
  if (!registryDir.empty()) return FileRegistry::PathsInDirectory(registryDir);
  const std::filesystem::path variable = PathFromEnvironment("PALVO_REGISTRY_DIR");
  if (!variable.empty()) return FileRegistry::PathsInDirectory(variable);
  // The pointer cast gives null for any other kind of registry, so the default paths are named
  // only when the running registry really is the file one. A directory that was given is answered
  // earlier, without asking.
  if (dynamic_cast<FileRegistry*>(&SystemRegistry())) return FileRegistry::DefaultPaths();
  return std::nullopt;
}

std::string DescribeSetupSaveFailure(CVelMixer& mixer, const std::optional<FileRegistryPaths>& files,
                                     const std::string& initCommand) {
  // The keys the setup uses: the machine key only opened, the user key
  // created when missing.
  const std::string key = std::string(kCompanyKey) + "\\" + mixer.GetRegistryPath(false);
  const std::string machineKey = "HKEY_LOCAL_MACHINE\\" + key;
  const std::string userKey = "HKEY_CURRENT_USER\\" + key;
  Registry& registry = SystemRegistry();
  RegKey opened = kInvalidRegKey;
  // Only the status matters here, so the handle is closed at once. The later tests narrow the
  // cause down: unreadable file, then no file, and what remains is a file without the key.
  const RegStatus machine = registry.OpenKey(kHkeyLocalMachine, key, 0, &opened);
  if (machine == RegStatus::Ok) registry.CloseKey(opened);
  if (machine != RegStatus::Ok) {
    std::string text = "the machine key " + machineKey +
                       " (sync generator, input shapes, USB limits) cannot be opened";
    std::error_code ec;
    if (!files) return text;
    const std::string file = files->machine.string();
    if (machine == RegStatus::Unreadable)
      return text + ": the machine file " + file + " cannot be read or is not a registry file";
    if (!std::filesystem::exists(files->machine, ec))
      return text + ": the machine file " + file + " does not exist; create it with '" +
             initCommand + "', as an installer would";
    return text + ": the machine file " + file + " holds no such key; add the line [" +
           machineKey + "] to it";
  }
  opened = kInvalidRegKey;
  // Unlike the probe above this one creates the key when it is missing, so asking for the reason
  // can itself leave a new user key behind.
  const RegStatus user = registry.CreateKey(kHkeyCurrentUser, key, kRegOptionNonVolatile, &opened);
  if (user == RegStatus::Ok) registry.CloseKey(opened);
  if (user != RegStatus::Ok)
    return "the user key " + userKey + " cannot be created" +
           InFile(files, &FileRegistryPaths::user) +
           (user == RegStatus::Unreadable ? ": the file cannot be read or is not a registry file"
                                          : "");
  // Both keys could be had, so what failed was a value; nothing here tells under which key, so
  // both are named.
  return "a value could not be written under " + machineKey +
         InFile(files, &FileRegistryPaths::machine) + " or " + userKey +
         InFile(files, &FileRegistryPaths::user) + " (is the file writable?)";
}

bool CreateMachineKey(const FileRegistryPaths& files, std::string* message) {
  std::string error;
  if (!FileRegistry::CreateMachineFile(files.machine, MixerKeyPath(), &error)) {
    *message = error;
    return false;
  }
  *message = "created " + files.machine.string() + " with the machine key HKEY_LOCAL_MACHINE\\" +
             MixerKeyPath();
  return true;
}

}  // namespace palvo
