// The registry kept in text files, for systems without a registry of their
// own: one file per hive in the Windows registry export format, so that the
// usual export and import tools carry settings between the two systems.
//
// - HKEY_CURRENT_USER, and HKEY_USERS\<the current user's identifier>, are the
//   user file. It is created (with its directory) by the first change that
//   must persist.
// - HKEY_LOCAL_MACHINE is the machine file. It is never created: while it is
//   absent the hive is empty and read-only (OpenKey of a subkey gives
//   NotFound, CreateKey gives NotFound, SetValue WriteFailed). When it exists,
//   changes are written to it if the system lets this process do so.
// - Files are read as UTF-16LE with a byte-order mark (what Windows' export
//   tools write) or UTF-8 (with or without one); they are written as UTF-8
//   with CRLF line ends. Each change that persists rewrites the file through a
//   temporary file in the same directory and a rename, so readers never see
//   half a file. A file whose content changed on disk is read
//   again before the next operation on its hive, so processes can share it;
//   simultaneous writers are not merged (the last rename wins).
// - A file that cannot be read or parsed makes every operation on its hive
//   report Unreadable; such a file is never written.
// - Volatile keys, and every key below them, live in this object only.
//   Sections naming another hive than the file's own are kept and written
//   back unchanged.
// - REG_SZ data is UTF-8 text without terminator (as Windows' ANSI calls see
//   it); a REG_SZ that is not valid UTF-8 is refused with InvalidArg. Other
//   types hold the raw bytes of the file's hex form. A key that holds a
//   REG_LINK "SymbolicLinkValue" in the file is a link key.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/registry.h"

namespace palvo {

struct FileRegistryPaths {
  std::filesystem::path user;
  std::filesystem::path machine;
};

class FileRegistry : public Registry {
 public:
  // Takes the current user's identifier from the system (system_paths.h).
  FileRegistry(std::filesystem::path userFile,
               std::filesystem::path machineFile);
  FileRegistry(std::filesystem::path userFile,
               std::filesystem::path machineFile, SecurityId currentUser);
  ~FileRegistry() override;

  // user: <UserConfigDirectory()>/user.reg; machine:
  // <MachineConfigDirectory()>/machine.reg.
  static FileRegistryPaths DefaultPaths();
  // Both files in one directory: DIR/user.reg and DIR/machine.reg.
  static FileRegistryPaths PathsInDirectory(const std::filesystem::path& dir);

  RegStatus CreateKey(RegKey parent, std::string_view path,
                      std::uint32_t options, RegKey* out,
                      bool* created = nullptr) override;
  RegStatus OpenKey(RegKey parent, std::string_view path,
                    std::uint32_t options, RegKey* out) override;
  RegStatus CloseKey(RegKey key) override;
  RegStatus QueryValue(RegKey key, std::string_view name, RegType* type,
                       void* data, std::uint32_t* size) override;
  RegStatus SetValue(RegKey key, std::string_view name, RegType type,
                     const void* data, std::uint32_t size) override;
  bool CurrentUserSid(SecurityId* out) override;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace palvo
