// Creating the machine file of a file registry, as an installer creates the
// machine key on Windows: the file registry reads the machine file but never
// creates it, so until it exists the machine hive is empty and read-only.
#pragma once

#include <filesystem>
#include <string>

namespace palvo {

// Creates `machineFile` holding the one empty key HKEY_LOCAL_MACHINE\<keyPath>
// (with the keys on its path), in the form the file registry writes its files.
// The folder is created when missing. The file appears whole or not at all,
// and an existing file is never touched, whatever it holds. False, with the
// reason in `error` (when given), when `keyPath` is not a valid key path, the
// file exists or it cannot be written.
bool CreateMachineFile(const std::filesystem::path& machineFile, const std::string& keyPath,
                       std::string* error);

}  // namespace palvo
