// The registry as the front end explains it: which files hold it, why the
// setup could not be written, and the installer's step of creating the
// machine key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_registry.h"

class CVelMixer;

namespace palvo {

// The key the mixer keeps its values under, below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER: "Software\Orvane\" and the root mixer's name.
std::string MixerKeyPath();

// The files of the registry the mixer uses: DIR's (--registry or
// PALVO_REGISTRY_DIR) when one is given, else the file registry's usual
// places when the system's registry is kept in files; none when it is the
// system's own registry.
std::optional<FileRegistryPaths> RegistryFiles(const std::filesystem::path& registryDir);

// Why the setup could not be written to the registry, for the message of a
// refused save: the key that cannot be opened or created and the file it
// lives in, and for a missing machine key the command that creates it
// (`initCommand`, e.g. "palvo --registry DIR init-machine").
std::string DescribeSetupSaveFailure(CVelMixer& mixer, const std::optional<FileRegistryPaths>& files,
                                     const std::string& initCommand);

// Creates the machine file `files.machine` holding the mixer's key, as an
// installer would. Never touches an existing file. `message` receives what
// was done, or why not.
bool CreateMachineKey(const FileRegistryPaths& files, std::string* message);

}  // namespace palvo
