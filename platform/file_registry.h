// The registry kept in text files, for systems without a registry of their
// own: one file per hive in the Windows registry export format, so that the
// usual export and import tools carry settings between the two systems.
//
// - HKEY_CURRENT_USER, and HKEY_USERS\<the current user's identifier>, are the
//   user file. It is created (with its directory) by the first change that
//   must persist.
// - HKEY_LOCAL_MACHINE is the machine file. The registry never creates it:
//   while it is absent the hive is empty and read-only (OpenKey of a subkey
//   gives NotFound, CreateKey gives NotFound, SetValue WriteFailed). When it
//   exists, changes are written to it if the system lets this process do so.
//   CreateMachineFile is the installer's step that creates it.
// - Files are read as UTF-16LE with a byte-order mark (what Windows' export
//   tools write) or UTF-8 (with or without one, as written by hand); they
//   are written as the export tools write them, UTF-16LE with a byte-order
//   mark and CRLF line ends, so that Windows' import reads every value as it
//   was stored, text beyond ASCII included. Each change that persists
//   rewrites the file through a temporary file in the same directory and a
//   rename, so readers never see half a file. The temporary file's name
//   cannot be foreseen, and only a file made for the write is written. A
//   file that changed on disk is read again before the next operation on its
//   hive, so processes can share it; whether it changed is told by its
//   identity, size and times (content is compared only while the file is
//   younger than two seconds), and it is parsed again only when its content
//   differs from what this object read or wrote.
// - Writers take turns: a change that persists holds an advisory lock on the
//   lock file beside the hive file (its path with ".lock" appended, for
//   example user.reg.lock; made when first needed and left in place) while it
//   reads the file again, makes the change on what it read and writes the
//   file. Processes (and registry objects of one process) that write one
//   file at once thus keep each other's changes. A change waits for the lock
//   for at most 10 seconds, then fails with WriteFailed. Reading takes the
//   lock shared with other readers when the lock file exists, so that no
//   writer replaces a file while it is open (Windows refuses to rename over
//   an open file); it never makes the lock file, and past the wait it reads
//   all the same. Only those who take the lock keep turns: it is advisory.
// - A file that cannot be read or parsed makes every operation on its hive
//   report Unreadable; such a file is never written. LastFailure names its
//   line and the fault.
// - Windows' limits on keys hold for what is read and for what is set
//   alike: a key name is 1 to 255 characters (UTF-16 code units) of valid
//   UTF-8 without control characters, and a key lies at most 512 levels below
//   its hive's root; a file with a section beyond them is unreadable. The
//   setters also refuse a value name that is longer than 16383 characters,
//   is not valid UTF-8 or holds a control character. So nothing is written
//   that cannot be read again: a call that would break a limit fails with
//   InvalidArg and changes nothing, and LastFailure says which limit.
// - Loading and writing a file take time and memory linear in its size,
//   however many subkeys or values one key has and however deep the keys go.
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
#include <string>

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

  // The installer's step, which the registry itself never takes: creates the
  // machine file `machineFile` (and its missing directories) holding the
  // empty key HKEY_LOCAL_MACHINE\`keyPath` with every key on its way, in the
  // format this registry writes. `keyPath` is a path below the hive's root,
  // such as "Software\Orvane\Palvo" (a trailing backslash is tolerated; an
  // empty path makes a file with an empty hive). An existing file, of any
  // content or kind, is never touched. True when the file was created; false
  // otherwise, with the reason in `error` when given: the path is not a valid
  // key path, the file already exists ("... already exists; it was left as
  // it is"), or it could not be written. Registry objects on the file see it
  // at their next call.
  static bool CreateMachineFile(const std::filesystem::path& machineFile,
                                const std::string& keyPath, std::string* error);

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
  // Compares and sets under the file's lock: no writer of the file comes
  // between.
  RegStatus SetValueIfUnchanged(RegKey key, std::string_view name,
                                const std::optional<RegValueContent>& expected, RegType type,
                                const void* data, std::uint32_t size,
                                bool* written = nullptr) override;
  // A turn holds the lock of each file it changes (and of the other hive's
  // file, when it exists) from its first change to EndWrites, and rewrites
  // each changed file once there.
  void BeginWrites() override;
  RegStatus EndWrites() override;
  bool CurrentUserSid(SecurityId* out) override;
  // Records every failed call: the key by its full name, the value, the hive
  // file involved, the line of an unreadable file, and the reason.
  bool LastFailure(RegFailure* out) override;
  void ClearLastFailure() override;

 private:
  RegStatus SetValueOn(RegKey key, std::string_view name,
                       const std::optional<RegValueContent>* expected, RegType type,
                       const void* data, std::uint32_t size, bool* written);

  struct State;
  std::unique_ptr<State> state;
};

}  // namespace palvo
