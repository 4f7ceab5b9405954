// The registry of the Windows system itself, through the ANSI registry calls.
//
// - Keys are opened and created with all access rights. Options pass through
//   bit for bit (they equal REG_OPTION_*); the option checks of registry.h are
//   made here, before Windows is asked, so both implementations refuse the
//   same things.
// - The predefined roots are HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
//   HKEY_USERS. Other handles are numbers of this object's own, never reused,
//   so a closed or foreign number is refused instead of reaching whatever key
//   Windows later gives the same HKEY value.
// - Value data is stored exactly as given: REG_SZ holds the caller's bytes in
//   the ANSI code page with no terminator added (the ANSI call would count a
//   zero that happens to follow the data), REG_LINK and the other types hold
//   raw bytes. A query reports the stored size, and a buffer too small for it
//   is not written at all.
// - Thread-safe: the handle table has its own lock, and Windows keeps each
//   registry call atomic. A key closed while another thread still uses its
//   handle stays open until that call returns.
#pragma once

#include <memory>

#include "platform/registry.h"

namespace palvo {

class Win32Registry : public Registry {
 public:
  Win32Registry();
  ~Win32Registry() override;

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
  // From the account name of the process (system_paths.h).
  bool CurrentUserSid(SecurityId* out) override;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace palvo
