#include "platform/file_registry.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/reg_file_format.h"
#include "platform/reg_text_codec.h"
#include "platform/reg_tree.h"
#include "platform/system_paths.h"

namespace palvo {

namespace fs = std::filesystem;

using regfile::HasControlCharacter;
using regfile::Key;
using regfile::Roots;
using regfile::SplitKeyPath;
using regfile::Value;

namespace {

constexpr std::string_view kLinkValueName = "SymbolicLinkValue";
// Windows' limit on the length of a value name.
constexpr std::size_t kMaxValueNameLength = 16383;
// Deeper chains of links are treated as a loop.
constexpr int kMaxLinkHops = 32;

void MarkLinks(Key& key) {
  const Value* target = key.FindValue(kLinkValueName);
  key.isLink = target != nullptr && target->type == RegType::Link;
  for (auto& child : key.children) MarkLinks(*child);
}

// Moves the volatile keys of `from` into `to` wherever their parent still
// exists; a key the file now holds under the same name wins.
void GraftVolatile(Key& from, Key& to) {
  for (auto& child : from.children) {
    Key* same = to.Child(child->name);
    if (child->isVolatile) {
      if (same == nullptr) to.children.push_back(std::move(child));
    } else if (same != nullptr) {
      GraftVolatile(*child, *same);
    }
  }
}

}  // namespace

// --- The registry ---------------------------------------------------------

struct FileRegistry::State {
  enum class Hive { User, Machine, Users };

  struct HiveFile {
    fs::path path;
    std::string hiveName;  // canonical name used in the file's sections
    bool creatable = false;
    enum class Status { Absent, Loaded, Unreadable } status = Status::Absent;
    bool checked = false;
    std::string bytes;  // the file as last read or written
    std::unique_ptr<Key> root = std::make_unique<Key>();
    Roots others;  // sections of other hives, kept as read
  };

  struct Handle {
    Hive hive;
    std::vector<std::string> path;  // resolved, from the hive's root
  };

  // Where a walk stands: a hive, the path to a key, the key itself.
  struct Cursor {
    Hive hive;
    std::vector<std::string> path;
    Key* key;
  };

  std::mutex mutex;
  HiveFile user;
  HiveFile machine;
  SecurityId userSid;
  std::string userSidText;
  std::map<RegKey, Handle> handles;
  RegKey nextHandle = 0x1000;
  std::mt19937_64 random{std::random_device{}()};

  HiveFile& FileOf(Hive hive) { return hive == Hive::Machine ? machine : user; }

  // Reads the file again when its content differs from what this object last
  // read or wrote. Content, not time stamps: two writes within one tick of the
  // file system's clock must not hide each other.
  void Refresh(HiveFile& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file.path, ec);
    if (status.type() == fs::file_type::none) {
      // The system could not tell whether the file exists.
      file.status = HiveFile::Status::Unreadable;
      file.checked = false;
      return;
    }
    if (!fs::exists(status)) {
      if (file.checked && file.status == HiveFile::Status::Absent) return;
      auto fresh = std::make_unique<Key>();
      GraftVolatile(*file.root, *fresh);
      file.root = std::move(fresh);
      file.others.clear();
      file.status = HiveFile::Status::Absent;
      file.checked = true;
      file.bytes.clear();
      return;
    }

    std::string bytes;
    bool ok = fs::is_regular_file(status);
    if (ok) {
      std::ifstream in(file.path, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      ok = in.is_open() && !in.bad();
      bytes = content.str();
    }
    if (!ok) {
      file.status = HiveFile::Status::Unreadable;
      file.checked = false;
      return;
    }
    if (file.checked && file.status != HiveFile::Status::Absent &&
        bytes == file.bytes)
      return;
    file.checked = true;
    file.bytes = std::move(bytes);

    Roots roots;
    if (!regfile::ParseRegFile(file.bytes, &roots)) {
      // The old tree stays so that volatile keys outlive a bad file.
      file.status = HiveFile::Status::Unreadable;
      return;
    }
    for (auto& [hive, root] : roots) MarkLinks(*root);
    std::unique_ptr<Key> fresh = std::move(roots[file.hiveName]);
    roots.erase(file.hiveName);
    if (!fresh) fresh = std::make_unique<Key>();
    GraftVolatile(*file.root, *fresh);
    file.root = std::move(fresh);
    file.others = std::move(roots);
    file.status = HiveFile::Status::Loaded;
  }

  void RefreshAll() {
    Refresh(user);
    Refresh(machine);
  }

  // Rewrites the file from the tree: a temporary file beside it, then a
  // rename over it.
  RegStatus Save(HiveFile& file) {
    if (file.status == HiveFile::Status::Unreadable) return RegStatus::Unreadable;
    if (file.status == HiveFile::Status::Absent && !file.creatable)
      return RegStatus::WriteFailed;
    const std::string text = regfile::FormatRegFile(file.hiveName, *file.root, file.others);

    std::error_code ec;
    fs::path target = file.path;
    if (fs::is_symlink(target, ec)) {
      target = fs::canonical(target, ec);
      if (ec) return RegStatus::WriteFailed;
    }
    const fs::path dir = target.parent_path();
    if (file.creatable && !dir.empty()) fs::create_directories(dir, ec);

    fs::path temp = target;
    temp += ".tmp" + std::to_string(random() % 100000000);
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(text.data(), std::streamsize(text.size()));
      out.close();
      if (!out) {
        fs::remove(temp, ec);
        return RegStatus::WriteFailed;
      }
    }
    const fs::file_status old = fs::status(target, ec);
    if (fs::exists(old)) fs::permissions(temp, old.permissions(), ec);
    fs::rename(temp, target, ec);
    if (ec) {
      fs::remove(temp, ec);
      return RegStatus::WriteFailed;
    }
    file.status = HiveFile::Status::Loaded;
    file.checked = true;
    file.bytes = text;
    return RegStatus::Ok;
  }

  // The key a handle names, without following links; NotFound when it has
  // gone (removed from the file by someone else).
  RegStatus Locate(RegKey handle, Cursor* out) {
    Handle h;
    if (handle == kHkeyCurrentUser) {
      h = {Hive::User, {}};
    } else if (handle == kHkeyLocalMachine) {
      h = {Hive::Machine, {}};
    } else if (handle == kHkeyUsers) {
      h = {Hive::Users, {}};
    } else {
      auto it = handles.find(handle);
      if (it == handles.end()) return RegStatus::InvalidArg;
      h = it->second;
    }
    if (h.hive == Hive::Users) {
      *out = {Hive::Users, {}, nullptr};
      return RegStatus::Ok;
    }
    HiveFile& file = FileOf(h.hive);
    if (file.status == HiveFile::Status::Unreadable) return RegStatus::Unreadable;
    Key* key = file.root.get();
    for (const std::string& part : h.path) {
      key = key->Child(part);
      if (key == nullptr) return RegStatus::NotFound;
    }
    *out = {h.hive, std::move(h.path), key};
    return RegStatus::Ok;
  }

  // Where a link points: its "SymbolicLinkValue" as a native path of one of
  // the hives served here.
  RegStatus LinkTarget(Key& link, Hive* hive, std::vector<std::string>* path) {
    const Value* value = link.FindValue(kLinkValueName);
    std::string text;
    if (value == nullptr || value->type != RegType::Link ||
        !Utf16LeToUtf8(value->data.data(), value->data.size(), &text))
      return RegStatus::NotFound;
    std::vector<std::string> parts;
    if (!StartsWithIgnoringAsciiCase(text, "\\Registry\\") ||
        !SplitKeyPath(std::string_view(text).substr(10), &parts) || parts.empty())
      return RegStatus::NotFound;
    std::size_t skip;
    if (EqualsIgnoringAsciiCase(parts[0], "MACHINE")) {
      *hive = Hive::Machine;
      skip = 1;
    } else if (EqualsIgnoringAsciiCase(parts[0], "USER")) {
      if (parts.size() == 1) {
        *hive = Hive::Users;
        path->clear();
        return RegStatus::Ok;
      }
      if (userSidText.empty() || !EqualsIgnoringAsciiCase(parts[1], userSidText))
        return RegStatus::NotFound;
      *hive = Hive::User;
      skip = 2;
    } else {
      return RegStatus::NotFound;
    }
    path->assign(parts.begin() + std::ptrdiff_t(skip), parts.end());
    return RegStatus::Ok;
  }

  // Moves `cursor` to the root of `hive`.
  RegStatus Enter(Hive hive, Cursor* cursor) {
    if (hive == Hive::Users) {
      *cursor = {Hive::Users, {}, nullptr};
      return RegStatus::Ok;
    }
    HiveFile& file = FileOf(hive);
    if (file.status == HiveFile::Status::Unreadable) return RegStatus::Unreadable;
    *cursor = {hive, {}, file.root.get()};
    return RegStatus::Ok;
  }

  struct Creation {
    Hive hive = Hive::User;
    Key* parent = nullptr;  // where the topmost new key was added
    Key* key = nullptr;
  };

  // Walks `parts` from `cursor`, following links, creating missing keys when
  // `create` is set. On success `cursor` is the final key.
  RegStatus Walk(Cursor& cursor, std::vector<std::string> parts, bool create,
                 std::uint32_t options, Creation* creation) {
    const bool openLink = (options & kRegOptionOpenLink) != 0;
    const bool createLink = (options & kRegOptionCreateLink) != 0;
    int hops = 0;
    std::size_t i = 0;
    while (i < parts.size()) {
      const std::string& part = parts[i];
      const bool last = i + 1 == parts.size();
      if (cursor.hive == Hive::Users) {
        // HKEY_USERS holds the current user's hive and nothing else here.
        if (userSidText.empty() || !EqualsIgnoringAsciiCase(part, userSidText))
          return RegStatus::NotFound;
        if (last && createLink) return RegStatus::AlreadyExists;
        RegStatus status = Enter(Hive::User, &cursor);
        if (status != RegStatus::Ok) return status;
        ++i;
        continue;
      }
      Key* child = cursor.key->Child(part);
      if (child != nullptr) {
        if (last && createLink) return RegStatus::AlreadyExists;
        if (child->isLink && !(last && openLink)) {
          if (++hops > kMaxLinkHops) return RegStatus::NotFound;
          Hive hive;
          std::vector<std::string> target;
          RegStatus status = LinkTarget(*child, &hive, &target);
          if (status == RegStatus::Ok) status = Enter(hive, &cursor);
          if (status != RegStatus::Ok) return status;
          target.insert(target.end(), parts.begin() + std::ptrdiff_t(i) + 1, parts.end());
          parts = std::move(target);
          i = 0;
          continue;
        }
        cursor.key = child;
        cursor.path.push_back(child->name);
        ++i;
        continue;
      }
      if (!create) return RegStatus::NotFound;
      HiveFile& file = FileOf(cursor.hive);
      // The machine file is never created, so while it is absent nothing can
      // be made under its hive.
      if (file.status == HiveFile::Status::Absent && !file.creatable)
        return RegStatus::NotFound;
      Key* parent = cursor.key;
      Key* made = parent->AddChild(part);
      made->isVolatile = (options & kRegOptionVolatile) != 0 || parent->isVolatile;
      made->isLink = last && createLink;
      if (creation->key == nullptr) *creation = {cursor.hive, parent, made};
      cursor.key = made;
      cursor.path.push_back(made->name);
      ++i;
    }
    return RegStatus::Ok;
  }

  RegKey NewHandle(Cursor cursor) {
    RegKey handle = nextHandle;
    nextHandle += 4;
    handles[handle] = {cursor.hive, std::move(cursor.path)};
    return handle;
  }

  RegStatus Open(RegKey parent, std::string_view path, std::uint32_t options,
                 bool create, RegKey* out, bool* created) {
    if (out == nullptr) return RegStatus::InvalidArg;
    *out = kInvalidRegKey;
    const std::uint32_t allowed =
        create ? (kRegOptionVolatile | kRegOptionCreateLink | kRegOptionOpenLink)
               : kRegOptionOpenLink;
    if ((options & ~allowed) != 0) return RegStatus::InvalidArg;
    if ((options & kRegOptionCreateLink) && (options & kRegOptionOpenLink))
      return RegStatus::InvalidArg;
    // A trailing backslash is tolerated, as Windows does.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    std::vector<std::string> parts;
    if (!SplitKeyPath(path, &parts)) return RegStatus::InvalidArg;
    if ((options & kRegOptionCreateLink) && parts.empty()) return RegStatus::InvalidArg;

    std::lock_guard<std::mutex> lock(mutex);
    RefreshAll();
    Cursor cursor;
    RegStatus status = Locate(parent, &cursor);
    if (status != RegStatus::Ok) return status;
    Creation creation;
    status = Walk(cursor, std::move(parts), create, options, &creation);
    if (status == RegStatus::Ok && creation.key != nullptr && !creation.key->isVolatile)
      status = Save(FileOf(creation.hive));
    if (status != RegStatus::Ok) {
      if (creation.key != nullptr) creation.parent->RemoveChild(creation.key);
      return status;
    }
    if (created != nullptr) *created = creation.key != nullptr;
    *out = NewHandle(std::move(cursor));
    return RegStatus::Ok;
  }
};

FileRegistry::FileRegistry(fs::path userFile, fs::path machineFile)
    : FileRegistry(std::move(userFile), std::move(machineFile), [] {
        SecurityId sid;
        CurrentUserSecurityId(&sid);
        return sid;
      }()) {}

FileRegistry::FileRegistry(fs::path userFile, fs::path machineFile,
                           SecurityId currentUser)
    : state(std::make_unique<State>()) {
  state->user.path = std::move(userFile);
  state->user.hiveName = "HKEY_CURRENT_USER";
  state->user.creatable = true;
  state->machine.path = std::move(machineFile);
  state->machine.hiveName = "HKEY_LOCAL_MACHINE";
  state->machine.creatable = false;
  state->userSidText = FormatSecurityId(currentUser);
  state->userSid = std::move(currentUser);
}

FileRegistry::~FileRegistry() = default;

FileRegistryPaths FileRegistry::DefaultPaths() {
  FileRegistryPaths paths;
  const fs::path user = UserConfigDirectory();
  const fs::path machine = MachineConfigDirectory();
  if (!user.empty()) paths.user = user / "user.reg";
  if (!machine.empty()) paths.machine = machine / "machine.reg";
  return paths;
}

FileRegistryPaths FileRegistry::PathsInDirectory(const fs::path& dir) {
  return {dir / "user.reg", dir / "machine.reg"};
}

RegStatus FileRegistry::CreateKey(RegKey parent, std::string_view path,
                                  std::uint32_t options, RegKey* out,
                                  bool* created) {
  return state->Open(parent, path, options, true, out, created);
}

RegStatus FileRegistry::OpenKey(RegKey parent, std::string_view path,
                                std::uint32_t options, RegKey* out) {
  return state->Open(parent, path, options, false, out, nullptr);
}

RegStatus FileRegistry::CloseKey(RegKey key) {
  if (key == kHkeyCurrentUser || key == kHkeyLocalMachine || key == kHkeyUsers)
    return RegStatus::Ok;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->handles.erase(key) == 1 ? RegStatus::Ok : RegStatus::InvalidArg;
}

RegStatus FileRegistry::QueryValue(RegKey key, std::string_view name,
                                   RegType* type, void* data,
                                   std::uint32_t* size) {
  if (data != nullptr && size == nullptr) return RegStatus::InvalidArg;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->RefreshAll();
  State::Cursor cursor;
  RegStatus status = state->Locate(key, &cursor);
  if (status != RegStatus::Ok) return status;
  if (cursor.key == nullptr) return RegStatus::NotFound;  // HKEY_USERS itself
  const Value* value = cursor.key->FindValue(name);
  if (value == nullptr) return RegStatus::NotFound;
  const auto stored = static_cast<std::uint32_t>(value->data.size());
  if (type != nullptr) *type = value->type;
  if (data != nullptr && *size < stored) {
    *size = stored;
    return RegStatus::MoreData;
  }
  if (data != nullptr && stored > 0) std::memcpy(data, value->data.data(), stored);
  if (size != nullptr) *size = stored;
  return RegStatus::Ok;
}

RegStatus FileRegistry::SetValue(RegKey key, std::string_view name,
                                 RegType type, const void* data,
                                 std::uint32_t size) {
  if ((data == nullptr && size > 0) || name.size() > kMaxValueNameLength ||
      HasControlCharacter(name))
    return RegStatus::InvalidArg;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> content(bytes, bytes + (data != nullptr ? size : 0));
  if (type == RegType::String &&
      !IsValidUtf8(std::string_view(reinterpret_cast<const char*>(content.data()),
                                    content.size())))
    return RegStatus::InvalidArg;

  std::lock_guard<std::mutex> lock(state->mutex);
  state->RefreshAll();
  State::Cursor cursor;
  RegStatus status = state->Locate(key, &cursor);
  if (status != RegStatus::Ok) return status;
  if (cursor.key == nullptr) return RegStatus::InvalidArg;  // HKEY_USERS itself
  State::HiveFile& file = state->FileOf(cursor.hive);
  if (file.status == State::HiveFile::Status::Absent && !file.creatable)
    return RegStatus::WriteFailed;

  Key& target = *cursor.key;
  Value* existing = target.FindValue(name);
  if (existing != nullptr && existing->type == type && existing->data == content)
    return RegStatus::Ok;
  std::optional<Value> previous;
  if (existing != nullptr) {
    previous = *existing;
    existing->type = type;
    existing->data = std::move(content);
  } else {
    target.values.push_back({std::string(name), type, std::move(content)});
  }
  if (target.isVolatile) return RegStatus::Ok;
  status = state->Save(file);
  if (status != RegStatus::Ok) {
    // Keep memory as the file is.
    if (previous) {
      *target.FindValue(name) = std::move(*previous);
    } else {
      target.values.pop_back();
    }
  }
  return status;
}

bool FileRegistry::CurrentUserSid(SecurityId* out) {
  if (out == nullptr || !state->userSid.valid) return false;
  *out = state->userSid;
  return true;
}

}  // namespace palvo
