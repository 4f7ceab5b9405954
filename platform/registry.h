// The settings store the mixer keeps outside documents: a tree of keys with
// named values, shaped like the Windows registry so that the same code and the
// same exported files serve both systems.
//
// Contract of every implementation:
// - Handles are opaque numbers. kInvalidRegKey (all bits set) is never a valid
//   handle; the three predefined roots are valid handles that need no closing.
// - Paths are backslash-separated and compared without regard to ASCII case,
//   as Windows does; value names likewise.
// - QueryValue follows RegQueryValueEx: `size` carries the buffer size in and
//   the stored size out. A buffer too small gives MoreData and leaves the buffer
//   untouched. `data` may be null to ask only for type and size.
// - Keys created with kRegOptionVolatile never reach persistent storage.
// - A key created with kRegOptionCreateLink is a link; its "SymbolicLinkValue"
//   (REG_LINK, UTF-16LE without terminator) names the target as a native path
//   ("\Registry\USER\<sid>\..." or "\Registry\MACHINE\..."). Opening a path that
//   passes through a link lands on the target, unless kRegOptionOpenLink is
//   given for the last element, which opens the link key itself.
// - Calls from several threads are serialised by the implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvo {

using RegKey = std::uintptr_t;

inline constexpr RegKey kInvalidRegKey = ~RegKey(0);
// The predefined roots carry the values Windows gives them.
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002u;
inline constexpr RegKey kHkeyUsers = 0x80000003u;

// Option bits, with the values of REG_OPTION_*.
inline constexpr std::uint32_t kRegOptionNonVolatile = 0x0;
inline constexpr std::uint32_t kRegOptionVolatile = 0x1;
inline constexpr std::uint32_t kRegOptionCreateLink = 0x2;
inline constexpr std::uint32_t kRegOptionOpenLink = 0x8;

// Value types, with the values of REG_*.
enum class RegType : std::uint32_t {
  None = 0,
  String = 1,  // REG_SZ
  ExpandString = 2,
  Binary = 3,
  Dword = 4,
  Link = 6,
  MultiString = 7,
  Qword = 11,
};

enum class RegStatus {
  Ok,
  NotFound,      // key or value missing
  MoreData,      // the caller's buffer is too small
  Unreadable,    // the backing store exists but cannot be parsed or read
  WriteFailed,   // the backing store could not be written
  InvalidArg,    // bad handle, bad path or bad option
  AlreadyExists, // CreateKey with kRegOptionCreateLink on an existing key
};

// A Windows security identifier in its binary parts.
struct SecurityId {
  std::uint8_t revision = 1;
  std::uint8_t authority[6] = {0, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> subAuthorities;
  bool valid = false;
};

// The textual form of `sid`, as Windows writes it: "S-", the revision, the
// authority (decimal, or "0x" and its six bytes in hex when either of the two
// most significant bytes is set), then each sub-authority; for example
// "S-1-22-1-1000". Empty for an invalid identifier.
std::string FormatSecurityId(const SecurityId& sid);

// What a value holds: its type and its bytes.
struct RegValueContent {
  RegType type = RegType::None;
  std::vector<std::uint8_t> data;
};

// The calls of a Registry, for RegFailure.
enum class RegCall { CreateKey, OpenKey, CloseKey, QueryValue, SetValue };

// What a failed call could not do, so that a message can name the key, the
// value and the file, and say why.
struct RegFailure {
  RegCall call = RegCall::OpenKey;
  RegStatus status = RegStatus::Ok;
  // The key the call was about, from its predefined root, as far as it is
  // known ("HKEY_CURRENT_USER\Software\Orvane\Palvo"): for CreateKey and
  // OpenKey the parent's path followed by the path given, else the handle's
  // key. Empty for a handle that names nothing.
  std::string keyPath;
  // QueryValue and SetValue: the value's name ("" is the key's default
  // value). Empty for the other calls.
  std::string valueName;
  // Stores kept in files: the file that holds the key, or that could not be
  // read or written. Empty otherwise.
  std::filesystem::path file;
  // The line of `file` (from 1) that could not be read; 0 when none.
  std::size_t line = 0;
  // Why, in words ("value name is not valid UTF-8"); never empty.
  std::string reason;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Creates the key (and every missing key on its path) or opens it when it
  // exists. `created`, when given, tells which happened. With
  // kRegOptionCreateLink the last element becomes a link key; if it already
  // exists, AlreadyExists is returned and nothing is opened.
  virtual RegStatus CreateKey(RegKey parent, std::string_view path,
                              std::uint32_t options, RegKey* out,
                              bool* created = nullptr) = 0;
  // Opens an existing key; never creates anything.
  virtual RegStatus OpenKey(RegKey parent, std::string_view path,
                            std::uint32_t options, RegKey* out) = 0;
  virtual RegStatus CloseKey(RegKey key) = 0;

  virtual RegStatus QueryValue(RegKey key, std::string_view name,
                               RegType* type, void* data,
                               std::uint32_t* size) = 0;
  virtual RegStatus SetValue(RegKey key, std::string_view name, RegType type,
                             const void* data, std::uint32_t size) = 0;

  // SetValue on a condition: the value is set only while it still holds
  // `expected` (the same type and bytes), or, when `expected` is empty, while
  // it is missing. A value that holds anything else is left as it is and the
  // call answers Ok: another writer changed it since `expected` was read, and
  // its value stands. `written`, when given, says whether the value holds
  // `data` when the call returns. Errors as SetValue.
  // The default queries the value and then sets it, so a writer between the
  // two calls is not seen; an implementation that makes writers take turns
  // compares within its turn.
  virtual RegStatus SetValueIfUnchanged(RegKey key, std::string_view name,
                                        const std::optional<RegValueContent>& expected,
                                        RegType type, const void* data, std::uint32_t size,
                                        bool* written = nullptr);

  // A run of changes made as one turn of this object: between BeginWrites
  // and EndWrites, other writers that take turns at the same store wait
  // (once the first change is made), and the changes reach the store once,
  // at EndWrites, which answers whether they did (WriteFailed: they were
  // taken back, and the store is as the other writers left it). Stores that
  // write each change at once (the default) do nothing here. Turns do not
  // nest; keep them short, as other writers wait at most a few seconds.
  virtual void BeginWrites();
  virtual RegStatus EndWrites();

  // The identifier of the user who runs the module.
  virtual bool CurrentUserSid(SecurityId* out) = 0;

  // The most recent call on this object, from any thread, whose result was
  // neither Ok nor MoreData, kept until ClearLastFailure or the next such
  // call (later calls that succeed leave it). False, leaving `out` alone,
  // when none is recorded; implementations that record nothing (the default)
  // always answer false. Callers that report a batch of writes clear it
  // first, then name the failure after the batch.
  virtual bool LastFailure(RegFailure* out);
  virtual void ClearLastFailure();
};

// The registry the mixer uses. It is installed once by the front end (or by a
// test) before any mixer object touches the registry; when none is installed
// the platform's default store is created on first use.
Registry& SystemRegistry();
// Installs `registry` and returns the previous one (null when the default was
// in use). The caller keeps ownership and restores the old one when done.
Registry* InstallRegistry(Registry* registry);

// Settings read and then written back as they are, by a start: while this
// object lives, SystemRegistry() on the thread that made it notes what each
// value it reads holds, and a later SetValue of a value read so writes it
// only where the value still holds what was read (SetValueIfUnchanged):
// what another writer stored meanwhile is kept, and a value that was missing
// or that the caller changed is written as before. The writes, from the
// first one to End() (or the object's end), are one turn of the registry
// (BeginWrites): a store kept in files is rewritten once, and the comparison
// is made under its writers' lock. Values never read, and keys opened before,
// are written as SetValue writes them. One per thread at a time.
class RegistryWriteBack {
 public:
  RegistryWriteBack();
  ~RegistryWriteBack();
  RegistryWriteBack(const RegistryWriteBack&) = delete;
  RegistryWriteBack& operator=(const RegistryWriteBack&) = delete;

  // Ends the turn of the writes and lets the thread's SystemRegistry() be the
  // installed one again; nothing more after the first call.
  RegStatus End();

 private:
  class Recorder;
  std::unique_ptr<Recorder> recorder;
};

}  // namespace palvo
