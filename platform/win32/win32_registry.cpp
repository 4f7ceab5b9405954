#include "platform/win32/win32_registry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/system_paths.h"
#include "platform/win32/win32_handles.h"

namespace palvo {

namespace {

// Windows' limit on the length of one key name.
constexpr std::size_t kMaxKeyNameLength = 255;
// A value that keeps changing size between two reads is given up after this
// many attempts rather than chased forever.
constexpr int kMaxReadAttempts = 8;

enum class Direction { Read, Write };

RegStatus FromWin32(LONG error, Direction direction) {
  switch (error) {
    case ERROR_SUCCESS:
      return RegStatus::Ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_KEY_DELETED:
      return RegStatus::NotFound;
    case ERROR_MORE_DATA:
      return RegStatus::MoreData;
    case ERROR_ALREADY_EXISTS:
      return RegStatus::AlreadyExists;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return RegStatus::InvalidArg;
    default:
      return direction == Direction::Read ? RegStatus::Unreadable : RegStatus::WriteFailed;
  }
}

HKEY PredefinedRoot(RegKey key) {
  if (key == kHkeyCurrentUser) return HKEY_CURRENT_USER;
  if (key == kHkeyLocalMachine) return HKEY_LOCAL_MACHINE;
  if (key == kHkeyUsers) return HKEY_USERS;
  return nullptr;
}

// The path checks every implementation makes (registry.h): elements are not
// empty, at most 255 characters long and free of control characters; one
// trailing backslash is tolerated, as Windows does. The ANSI calls need the
// path as a zero-terminated copy.
bool CheckedPath(std::string_view path, std::string* out) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  std::size_t elementLength = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '\\') {
      if (elementLength == 0) return false;
      elementLength = 0;
      continue;
    }
    if (c < 0x20 || ++elementLength > kMaxKeyNameLength) return false;
  }
  if (!path.empty() && elementLength == 0) return false;
  out->assign(path);
  return true;
}

// A value name reaches Windows as a zero-terminated string, so one holding a
// zero would silently name another value.
bool CheckedValueName(std::string_view name, std::string* out) {
  if (name.find('\0') != std::string_view::npos) return false;
  out->assign(name);
  return true;
}

bool IsReservedHandle(RegKey handle) {
  return handle == kInvalidRegKey || (handle >= 0x80000000u && handle <= 0x800000ffu);
}

}  // namespace

struct Win32Registry::State {
  // A key in use by one call: the open key stays open until the call ends,
  // even if another thread closes its handle meanwhile.
  struct Use {
    std::shared_ptr<win32::UniqueRegKey> held;
    HKEY key = nullptr;
  };

  std::mutex mutex;
  std::unordered_map<RegKey, std::shared_ptr<win32::UniqueRegKey>> keys;
  RegKey nextHandle = 0x1000;

  bool Find(RegKey handle, Use* use) {
    if (HKEY root = PredefinedRoot(handle)) {
      use->key = root;
      return true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    auto it = keys.find(handle);
    if (it == keys.end()) return false;
    use->held = it->second;
    use->key = it->second->Get();
    return true;
  }

  RegKey Adopt(win32::UniqueRegKey key) {
    auto held = std::make_shared<win32::UniqueRegKey>(std::move(key));
    std::lock_guard<std::mutex> lock(mutex);
    RegKey handle = nextHandle;
    while (IsReservedHandle(handle) || keys.count(handle) != 0) handle += 4;
    nextHandle = handle + 4;
    keys.emplace(handle, std::move(held));
    return handle;
  }
};

Win32Registry::Win32Registry() : state(std::make_unique<State>()) {}

Win32Registry::~Win32Registry() = default;

RegStatus Win32Registry::CreateKey(RegKey parent, std::string_view path,
                                   std::uint32_t options, RegKey* out,
                                   bool* created) {
  if (out == nullptr) return RegStatus::InvalidArg;
  *out = kInvalidRegKey;
  const bool createLink = (options & kRegOptionCreateLink) != 0;
  if ((options & ~(kRegOptionVolatile | kRegOptionCreateLink | kRegOptionOpenLink)) != 0 ||
      (createLink && (options & kRegOptionOpenLink) != 0))
    return RegStatus::InvalidArg;
  std::string checked;
  if (!CheckedPath(path, &checked) || (createLink && checked.empty()))
    return RegStatus::InvalidArg;
  State::Use use;
  if (!state->Find(parent, &use)) return RegStatus::InvalidArg;

  win32::UniqueRegKey key;
  DWORD disposition = 0;
  const LONG error = RegCreateKeyExA(use.key, checked.c_str(), 0, nullptr, options,
                                     KEY_ALL_ACCESS, nullptr, key.Put(), &disposition);
  if (error != ERROR_SUCCESS) return FromWin32(error, Direction::Write);
  // Windows refuses a link over an existing key itself; should a version
  // open it instead, the caller still learns that nothing new was made.
  if (createLink && disposition == REG_OPENED_EXISTING_KEY) return RegStatus::AlreadyExists;
  if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  *out = state->Adopt(std::move(key));
  return RegStatus::Ok;
}

RegStatus Win32Registry::OpenKey(RegKey parent, std::string_view path,
                                 std::uint32_t options, RegKey* out) {
  if (out == nullptr) return RegStatus::InvalidArg;
  *out = kInvalidRegKey;
  if ((options & ~kRegOptionOpenLink) != 0) return RegStatus::InvalidArg;
  std::string checked;
  if (!CheckedPath(path, &checked)) return RegStatus::InvalidArg;
  State::Use use;
  if (!state->Find(parent, &use)) return RegStatus::InvalidArg;

  win32::UniqueRegKey key;
  const LONG error = RegOpenKeyExA(use.key, checked.c_str(), options, KEY_ALL_ACCESS, key.Put());
  if (error != ERROR_SUCCESS) return FromWin32(error, Direction::Read);
  *out = state->Adopt(std::move(key));
  return RegStatus::Ok;
}

RegStatus Win32Registry::CloseKey(RegKey key) {
  if (PredefinedRoot(key) != nullptr) return RegStatus::Ok;
  std::shared_ptr<win32::UniqueRegKey> held;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->keys.find(key);
    if (it == state->keys.end()) return RegStatus::InvalidArg;
    held = std::move(it->second);
    state->keys.erase(it);
  }
  // The key itself closes here, or when the last call still using it ends.
  return RegStatus::Ok;
}

RegStatus Win32Registry::QueryValue(RegKey key, std::string_view name,
                                    RegType* type, void* data,
                                    std::uint32_t* size) {
  if (data != nullptr && size == nullptr) return RegStatus::InvalidArg;
  std::string valueName;
  if (!CheckedValueName(name, &valueName)) return RegStatus::InvalidArg;
  State::Use use;
  if (!state->Find(key, &use)) return RegStatus::InvalidArg;

  // The value is read whole into a buffer of our own: the size Windows tells
  // without data may be an upper bound for text, and some versions fill a
  // too-small buffer partly, which the caller's must never see.
  DWORD storedType = REG_NONE;
  DWORD needed = 0;
  LONG error = RegQueryValueExA(use.key, valueName.c_str(), nullptr, &storedType, nullptr, &needed);
  std::vector<BYTE> buffer;
  DWORD stored = 0;
  for (int attempt = 0; error == ERROR_SUCCESS; ++attempt) {
    buffer.resize(needed > 0 ? needed : 1);
    stored = needed;
    error = RegQueryValueExA(use.key, valueName.c_str(), nullptr, &storedType, buffer.data(),
                             &stored);
    if (error != ERROR_MORE_DATA) break;
    // The value grew since its size was asked; try again with the new size.
    if (attempt + 1 == kMaxReadAttempts) return RegStatus::Unreadable;
    needed = stored;
    error = ERROR_SUCCESS;
  }
  if (error != ERROR_SUCCESS) return FromWin32(error, Direction::Read);

  if (type != nullptr) *type = static_cast<RegType>(storedType);
  if (data != nullptr && *size < stored) {
    *size = stored;
    return RegStatus::MoreData;
  }
  if (data != nullptr && stored > 0) std::memcpy(data, buffer.data(), stored);
  if (size != nullptr) *size = stored;
  return RegStatus::Ok;
}

RegStatus Win32Registry::SetValue(RegKey key, std::string_view name,
                                  RegType type, const void* data,
                                  std::uint32_t size) {
  if (data == nullptr && size > 0) return RegStatus::InvalidArg;
  std::string valueName;
  if (!CheckedValueName(name, &valueName)) return RegStatus::InvalidArg;
  State::Use use;
  if (!state->Find(key, &use)) return RegStatus::InvalidArg;

  // RegSetValueEx counts a terminator the caller left out when a zero byte
  // follows the given text, and reads that byte beyond the caller's data to
  // find out. The copy ends in a byte that is not zero, so exactly `size`
  // bytes are stored and nothing past them is read.
  std::vector<BYTE> copy(std::size_t(size) + 1, BYTE(0xff));
  if (size > 0) std::memcpy(copy.data(), data, size);
  const LONG error = RegSetValueExA(use.key, valueName.c_str(), 0, static_cast<DWORD>(type),
                                    copy.data(), size);
  return FromWin32(error, Direction::Write);
}

bool Win32Registry::CurrentUserSid(SecurityId* out) { return CurrentUserSecurityId(out); }

}  // namespace palvo
