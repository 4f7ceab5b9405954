#include "platform/file_registry.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/file_lock.h"
#include "platform/reg_file_format.h"
#include "platform/reg_text_codec.h"
#include "platform/reg_tree.h"
#include "platform/system_paths.h"

namespace palvo {

namespace fs = std::filesystem;

using regfile::Key;
using regfile::Roots;
using regfile::SplitKeyPath;
using regfile::Value;

namespace {

constexpr std::string_view kLinkValueName = "SymbolicLinkValue";
// Deeper chains of links are treated as a loop.
constexpr int kMaxLinkHops = 32;
// How long a change waits for another process's change of the same file.
constexpr std::chrono::milliseconds kLockTimeout{10000};
// A file written less than this long before it was read may still be
// rewritten in place within the same tick of the file system's clock (two
// seconds on FAT), leaving its stamp as it was; such a file is compared by
// content until it is older.
constexpr std::int64_t kStampSettleNanoseconds = 2'000'000'000;

// Whether a file of stamp `stamp`, read now, can be known unchanged from its
// stamp alone later.
bool StampSettled(const FileStamp& stamp) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  return now - stamp.written >= kStampSettleNanoseconds;
}

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The file `path` names: itself, or the file a symbolic link there points
// to; `path` itself, with `ec` set, when the link cannot be followed.
fs::path Resolved(const fs::path& path, std::error_code& ec) {
  ec.clear();
  if (!fs::is_symlink(path, ec)) {
    ec.clear();
    return path;
  }
  fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

// The lock file of the hive file `target` (the file itself, symbolic links
// resolved).
fs::path LockPathOf(const fs::path& target) {
  fs::path lock = target;
  lock += ".lock";
  return lock;
}

void MarkLinks(Key& root) {
  std::vector<Key*> pending{&root};
  while (!pending.empty()) {
    Key& key = *pending.back();
    pending.pop_back();
    const Value* target = key.FindValue(kLinkValueName);
    key.isLink = target != nullptr && target->type == RegType::Link;
    for (Key& child : key.children) pending.push_back(&child);
  }
}

// Moves the volatile keys of `from` into `to` wherever their parent still
// exists; a key the file now holds under the same name wins.
void GraftVolatile(Key& from, Key& to) {
  std::vector<std::pair<Key*, Key*>> pending{{&from, &to}};
  while (!pending.empty()) {
    auto [source, destination] = pending.back();
    pending.pop_back();
    for (auto child = source->children.begin(); child != source->children.end();) {
      const auto next = std::next(child);
      Key* same = destination->Child(child->name);
      if (child->isVolatile) {
        if (same == nullptr) destination->children.TakeFrom(source->children, child);
      } else if (same != nullptr) {
        pending.emplace_back(&*child, same);
      }
      child = next;
    }
  }
}

// Writes `bytes` to `target` through a temporary file beside it and a rename,
// so that readers see the old file or the new one, never a part. The
// temporary file's name cannot be foreseen and only a file made for this
// write is used, so nobody can make the write fail or divert it by making
// that file first. The new file keeps the old one's permissions. False with
// the reason in `error`.
bool ReplaceFile(const fs::path& target, const std::string& bytes, std::string* error) {
  std::error_code ec;
  fs::path temp;
  if (!WriteNewFileBeside(target, bytes, &temp, error)) return false;
  const fs::file_status old = fs::status(target, ec);
  if (fs::exists(old)) fs::permissions(temp, old.permissions(), ec);
  fs::rename(temp, target, ec);
  if (ec) {
    *error = "cannot replace the file: " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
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
    regfile::ParseError problem;  // why the file is Unreadable
    bool locked = false;  // this object holds the file's lock for a change
    // The file's stamp when `bytes` were read, and whether it tells a change
    // by itself (StampSettled); none: compare the content at the next look.
    std::optional<FileStamp> stamp;
    bool stampSettled = false;
    // A turn (BeginWrites): the lock held once a change needed it, and
    // whether the tree holds changes not written yet.
    FileLock turnLock;
    bool dirty = false;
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

  // Why the call under way fails, noted where the failure is found.
  struct Problem {
    std::string reason;
    const HiveFile* file = nullptr;
    std::size_t line = 0;
  };

  // A change of a tree that must reach the hive's file, and how to take it
  // back (leaving the tree as the file is).
  struct Change {
    HiveFile* file = nullptr;  // null: nothing to write
    std::function<void()> undo;
  };

  std::mutex mutex;
  HiveFile user;
  HiveFile machine;
  SecurityId userSid;
  std::string userSidText;
  std::map<RegKey, Handle> handles;
  RegKey nextHandle = 0x1000;
  bool inTurn = false;  // between BeginWrites and EndWrites
  Problem problem;
  std::optional<RegFailure> lastFailure;

  HiveFile& FileOf(Hive hive) { return hive == Hive::Machine ? machine : user; }

  // Notes why the call fails, unless a closer reason was noted already.
  RegStatus Refuse(RegStatus status, std::string reason, const HiveFile* file = nullptr,
                   std::size_t line = 0) {
    if (problem.reason.empty()) problem = {std::move(reason), file, line};
    return status;
  }
  RegStatus RefuseUnreadable(const HiveFile& file) {
    return Refuse(RegStatus::Unreadable, file.problem.reason, &file, file.problem.line);
  }
  RegStatus RefuseAbsentMachineFile(RegStatus status) {
    return Refuse(status, "the machine file does not exist (the registry never creates it)",
                  &machine);
  }

  // Starts a call: nothing is noted yet.
  void Begin() { problem = {}; }
  // Ends a call about `key` (for CreateKey and OpenKey, their parent) with
  // `status`, recording it when it failed. The file is the one the failure
  // was found in, else the key's.
  RegStatus Finish(RegStatus status, RegCall call, RegKey key, std::string keyPath,
                   std::string_view valueName = {}) {
    if (status == RegStatus::Ok || status == RegStatus::MoreData) return status;
    RegFailure failure;
    failure.call = call;
    failure.status = status;
    failure.keyPath = std::move(keyPath);
    failure.valueName = std::string(valueName);
    const HiveFile* file = problem.file != nullptr ? problem.file : FileOfKey(key);
    if (file != nullptr) failure.file = file->path;
    failure.line = problem.line;
    failure.reason = problem.reason.empty() ? "the call failed" : problem.reason;
    lastFailure = std::move(failure);
    return status;
  }

  // The file of the hive a handle's key is in; null for HKEY_USERS and for
  // what is no handle.
  const HiveFile* FileOfKey(RegKey key) const {
    if (key == kHkeyCurrentUser) return &user;
    if (key == kHkeyLocalMachine) return &machine;
    auto it = handles.find(key);
    if (it == handles.end() || it->second.hive == Hive::Users) return nullptr;
    return it->second.hive == Hive::Machine ? &machine : &user;
  }

  // The name of the key a handle stands for, from its predefined root.
  std::string KeyPathOf(RegKey key) const {
    if (key == kHkeyCurrentUser) return "HKEY_CURRENT_USER";
    if (key == kHkeyLocalMachine) return "HKEY_LOCAL_MACHINE";
    if (key == kHkeyUsers) return "HKEY_USERS";
    auto it = handles.find(key);
    if (it == handles.end()) return {};
    std::string text = it->second.hive == Hive::Users   ? "HKEY_USERS"
                       : it->second.hive == Hive::User ? user.hiveName
                                                       : machine.hiveName;
    for (const std::string& part : it->second.path) {
      text += '\\';
      text += part;
    }
    return text;
  }

  // The name of the key `path` below `parent`, as a call gave them.
  std::string JoinKeyPath(RegKey parent, std::string_view path) const {
    std::string text = KeyPathOf(parent);
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (!path.empty()) {
      if (!text.empty()) text += '\\';
      text += path;
    }
    return text;
  }

  // Reads the file again when it changed since this object last read or
  // wrote it. Its stamp tells that without reading it, once the file is old
  // enough that a rewrite in place could not keep the stamp; until then the
  // content is compared: two writes within one tick of the file system's
  // clock must not hide each other. Only a changed content is parsed.
  void Refresh(HiveFile& file) {
    // Changes of a turn not written yet are what this object writes at its
    // end; writers that take turns have not touched the file meanwhile.
    if (file.dirty) return;
    FileStamp stamp;
    const bool stamped = StampOfFile(file.path, &stamp);
    if (stamped && file.checked && file.stampSettled && file.stamp == stamp) return;
    file.stamp.reset();
    file.stampSettled = false;
    std::error_code ec;
    const fs::file_status status = fs::status(file.path, ec);
    if (status.type() == fs::file_type::none) {
      // The system could not tell whether the file exists.
      file.status = HiveFile::Status::Unreadable;
      file.problem = {0, "cannot tell whether the file exists: " + ec.message()};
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
      // Shared with other readers, so that no writer replaces the file while
      // it is open here: Windows refuses to rename over an open file. Without
      // a lock file nobody has written with the lock yet; past the wait the
      // file is read all the same, as the rename keeps it whole.
      FileLock shared;
      std::error_code ignored;
      if (!file.locked)
        shared.AcquireShared(LockPathOf(Resolved(file.path, ignored)), kLockTimeout, nullptr);
      std::ifstream in(file.path, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      ok = in.is_open() && !in.bad();
      bytes = content.str();
    }
    if (!ok) {
      file.status = HiveFile::Status::Unreadable;
      file.problem = {0, fs::is_regular_file(status) ? "the file cannot be read"
                                                     : "not a regular file"};
      file.checked = false;
      return;
    }
    // Taken before the file was read: a file replaced meanwhile shows
    // another stamp at the next look.
    if (stamped) {
      file.stamp = stamp;
      file.stampSettled = StampSettled(stamp);
    }
    if (file.checked && file.status != HiveFile::Status::Absent &&
        bytes == file.bytes)
      return;
    file.checked = true;
    file.bytes = std::move(bytes);

    Roots roots;
    regfile::ParseError error;
    if (!regfile::ParseRegFile(file.bytes, &roots, &error)) {
      // The old tree stays so that volatile keys outlive a bad file.
      file.status = HiveFile::Status::Unreadable;
      file.problem = std::move(error);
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
    file.problem = {};
  }

  void RefreshAll() {
    Refresh(user);
    Refresh(machine);
  }

  // The file that `file` stands for: its path, or the file a symbolic link
  // there points to.
  RegStatus Target(HiveFile& file, fs::path* target) {
    std::error_code ec;
    *target = Resolved(file.path, ec);
    if (ec) return Refuse(RegStatus::WriteFailed, "cannot follow the link: " + ec.message(), &file);
    return RegStatus::Ok;
  }

  // Takes the lock of `file`, beside it; the user file's directory is made
  // first when it is missing.
  RegStatus Lock(HiveFile& file, FileLock* lock) {
    fs::path target;
    RegStatus status = Target(file, &target);
    if (status != RegStatus::Ok) return status;
    const fs::path dir = target.parent_path();
    std::error_code ec;
    if (file.creatable && !dir.empty() && !fs::create_directories(dir, ec) && ec)
      return Refuse(RegStatus::WriteFailed,
                    "cannot create the folder " + PathText(dir) + ": " + ec.message(), &file);
    const fs::path lockPath = LockPathOf(target);
    std::string why;
    if (!lock->Acquire(lockPath, kLockTimeout, &why))
      return Refuse(RegStatus::WriteFailed, PathText(lockPath) + ": " + why, &file);
    return RegStatus::Ok;
  }

  // Rewrites the file from the tree: a temporary file beside it, then a
  // rename over it.
  RegStatus Save(HiveFile& file) {
    if (file.status == HiveFile::Status::Unreadable) return RefuseUnreadable(file);
    if (file.status == HiveFile::Status::Absent && !file.creatable)
      return RefuseAbsentMachineFile(RegStatus::WriteFailed);
    const std::string bytes = regfile::FormatRegFile(file.hiveName, *file.root, file.others);
    fs::path target;
    RegStatus status = Target(file, &target);
    if (status != RegStatus::Ok) return status;
    std::string why;
    if (!ReplaceFile(target, bytes, &why))
      return Refuse(RegStatus::WriteFailed, why, &file);
    file.status = HiveFile::Status::Loaded;
    file.checked = true;
    file.bytes = bytes;
    // Its stamp is taken at the next look, which compares the content once.
    file.stamp.reset();
    file.stampSettled = false;
    return RegStatus::Ok;
  }

  // Runs `change` on fresh trees. A change that must reach a file is taken
  // back and made again with the file's lock held, on the file as it is then
  // (read again if another process changed it meanwhile), and written before
  // the lock is let go: concurrent writers of one file take turns, and each
  // keeps what the others wrote. `change` may thus run more than once; each
  // run starts from the trees as the files are.
  RegStatus Persisting(const std::function<RegStatus(Change*)>& change) {
    if (inTurn) return PersistingInTurn(change);
    FileLock lock;
    HiveFile* locked = nullptr;
    struct Unmark {
      HiveFile*& file;
      ~Unmark() {
        if (file != nullptr) file->locked = false;
      }
    } unmark{locked};
    // More than two runs only when the file changed hives between them
    // (another process made a link on the way).
    for (int run = 0; run < 4; ++run) {
      // With a lock held only its file is read again: waiting for another
      // file's lock meanwhile could wait for a writer that waits for this one.
      if (locked == nullptr) {
        RefreshAll();
      } else {
        Refresh(*locked);
      }
      Change made;
      const RegStatus status = change(&made);
      if (status != RegStatus::Ok || made.file == nullptr) return status;
      if (made.file == locked) {
        const RegStatus saved = Save(*locked);
        if (saved != RegStatus::Ok) made.undo();
        return saved;
      }
      made.undo();
      if (locked != nullptr) locked->locked = false;
      lock.Release();
      locked = nullptr;
      const RegStatus taken = Lock(*made.file, &lock);
      if (taken != RegStatus::Ok) return taken;
      locked = made.file;
      locked->locked = true;
    }
    return Refuse(RegStatus::WriteFailed, "the files kept changing while this change was made");
  }

  // Persisting within a turn: the first change that must reach a file takes
  // the locks of the files (TakeTurn) and is made again on them as they are
  // then; from there on changes are made on the trees as this object holds
  // them and written at the end of the turn (EndTurn).
  RegStatus PersistingInTurn(const std::function<RegStatus(Change*)>& change) {
    for (int run = 0; run < 4; ++run) {
      RefreshAll();
      Change made;
      const RegStatus status = change(&made);
      if (status != RegStatus::Ok || made.file == nullptr) return status;
      if (made.file->turnLock.Held()) {
        made.file->dirty = true;
        return RegStatus::Ok;
      }
      made.undo();
      const RegStatus taken = TakeTurn(*made.file);
      if (taken != RegStatus::Ok) return taken;
    }
    return Refuse(RegStatus::WriteFailed, "the files kept changing while this change was made");
  }

  // Takes the lock of `target` for the rest of the turn, and that of the
  // other hive's file when it exists: the machine file's first, in one order
  // for every holder of two, so that two turns never wait for each other.
  RegStatus TakeTurn(HiveFile& target) {
    // A lock of the user file alone that changed nothing yet is let go, to
    // be taken again in order.
    if (&target == &machine && user.turnLock.Held() && !user.dirty) {
      user.turnLock.Release();
      user.locked = false;
    }
    for (HiveFile* file : {&machine, &user}) {
      if (file->turnLock.Held()) continue;
      if (file != &target && file->status == HiveFile::Status::Absent) continue;
      const RegStatus status = Lock(*file, &file->turnLock);
      if (status != RegStatus::Ok) {
        if (file == &target) return status;
        problem = {};
        continue;
      }
      file->locked = true;
    }
    return RegStatus::Ok;
  }

  // Ends a turn: writes each file that the turn changed and lets go of its
  // lock. A file that cannot be written is read again at the next call, so
  // that the changes it did not take are gone from the trees too.
  RegStatus EndTurn() {
    RegStatus result = RegStatus::Ok;
    for (HiveFile* file : {&user, &machine}) {
      if (file->dirty) {
        file->dirty = false;
        const RegStatus saved = Save(*file);
        if (saved != RegStatus::Ok) {
          result = saved;
          file->checked = false;
          file->stamp.reset();
          file->stampSettled = false;
        }
      }
      file->turnLock.Release();
      file->locked = false;
    }
    inTurn = false;
    return result;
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
      if (it == handles.end()) return Refuse(RegStatus::InvalidArg, "not an open key handle");
      h = it->second;
    }
    if (h.hive == Hive::Users) {
      *out = {Hive::Users, {}, nullptr};
      return RegStatus::Ok;
    }
    HiveFile& file = FileOf(h.hive);
    if (file.status == HiveFile::Status::Unreadable) return RefuseUnreadable(file);
    Key* key = file.root.get();
    for (const std::string& part : h.path) {
      key = key->Child(part);
      if (key == nullptr)
        return Refuse(RegStatus::NotFound, "the handle's key is gone from the file", &file);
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
      return Refuse(RegStatus::NotFound, "the link key '" + link.name + "' names no target");
    const std::string unserved = "the target of link '" + link.name + "' is not served here";
    std::vector<std::string> parts;
    if (!StartsWithIgnoringAsciiCase(text, "\\Registry\\") ||
        !SplitKeyPath(std::string_view(text).substr(10), &parts) || parts.empty())
      return Refuse(RegStatus::NotFound, unserved);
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
        return Refuse(RegStatus::NotFound, unserved);
      *hive = Hive::User;
      skip = 2;
    } else {
      return Refuse(RegStatus::NotFound, unserved);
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
    if (file.status == HiveFile::Status::Unreadable) return RefuseUnreadable(file);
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
          return Refuse(RegStatus::NotFound, "HKEY_USERS holds only the current user's hive");
        if (last && createLink) return Refuse(RegStatus::AlreadyExists, "the key exists");
        RegStatus status = Enter(Hive::User, &cursor);
        if (status != RegStatus::Ok) return status;
        ++i;
        continue;
      }
      HiveFile& file = FileOf(cursor.hive);
      Key* child = cursor.key->Child(part);
      if (child != nullptr) {
        if (last && createLink) return Refuse(RegStatus::AlreadyExists, "the key exists", &file);
        if (child->isLink && !(last && openLink)) {
          if (++hops > kMaxLinkHops)
            return Refuse(RegStatus::NotFound,
                          "links lead on more than " + std::to_string(kMaxLinkHops) + " times");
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
      if (!create) return Refuse(RegStatus::NotFound, "no key '" + part + "' there", &file);
      // The machine file is never created, so while it is absent nothing can
      // be made under its hive.
      if (file.status == HiveFile::Status::Absent && !file.creatable)
        return RefuseAbsentMachineFile(RegStatus::NotFound);
      // What the reader refuses is never made.
      if (cursor.path.size() >= regfile::kMaxKeyDepth)
        return Refuse(RegStatus::InvalidArg, regfile::KeyDepthProblem(), &file);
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
    if (out == nullptr) return Refuse(RegStatus::InvalidArg, "no place for the handle was given");
    *out = kInvalidRegKey;
    const std::uint32_t allowed =
        create ? (kRegOptionVolatile | kRegOptionCreateLink | kRegOptionOpenLink)
               : kRegOptionOpenLink;
    if ((options & ~allowed) != 0) return Refuse(RegStatus::InvalidArg, "unknown option");
    if ((options & kRegOptionCreateLink) && (options & kRegOptionOpenLink))
      return Refuse(RegStatus::InvalidArg, "a link cannot be made and opened at once");
    // A trailing backslash is tolerated, as Windows does.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    std::vector<std::string> parts;
    std::string why;
    if (!SplitKeyPath(path, &parts, &why)) return Refuse(RegStatus::InvalidArg, why);
    if ((options & kRegOptionCreateLink) && parts.empty())
      return Refuse(RegStatus::InvalidArg, "a link needs a key name");

    Cursor cursor;
    bool made = false;
    const RegStatus status = Persisting([&](Change* change) {
      RegStatus result = Locate(parent, &cursor);
      if (result != RegStatus::Ok) return result;
      Creation creation;
      result = Walk(cursor, parts, create, options, &creation);
      if (result != RegStatus::Ok) {
        if (creation.key != nullptr) creation.parent->RemoveChild(creation.key);
        return result;
      }
      made = creation.key != nullptr;
      if (made && !creation.key->isVolatile) {
        change->file = &FileOf(creation.hive);
        change->undo = [creation] { creation.parent->RemoveChild(creation.key); };
      }
      return RegStatus::Ok;
    });
    if (status != RegStatus::Ok) return status;
    if (created != nullptr) *created = made;
    *out = NewHandle(std::move(cursor));
    return RegStatus::Ok;
  }

  // Sets a value; with `expected`, only while the value holds what it says
  // (SetValueIfUnchanged). `holds`, when given, says whether the value holds
  // `content` in the end.
  RegStatus Set(RegKey key, std::string_view name, RegType type,
                const std::vector<std::uint8_t>& content,
                const std::optional<RegValueContent>* expected = nullptr, bool* holds = nullptr) {
    return Persisting([&](Change* change) {
      if (holds != nullptr) *holds = false;
      Cursor cursor;
      RegStatus status = Locate(key, &cursor);
      if (status != RegStatus::Ok) return status;
      if (cursor.key == nullptr) return Refuse(RegStatus::InvalidArg, "HKEY_USERS holds no values");
      HiveFile& file = FileOf(cursor.hive);
      if (file.status == HiveFile::Status::Absent && !file.creatable)
        return RefuseAbsentMachineFile(RegStatus::WriteFailed);

      Key& target = *cursor.key;
      Value* existing = target.FindValue(name);
      if (existing != nullptr && existing->type == type && existing->data == content) {
        if (holds != nullptr) *holds = true;
        return RegStatus::Ok;
      }
      // Another writer's value since `expected` was read stands.
      if (expected != nullptr &&
          (*expected ? existing == nullptr || existing->type != (*expected)->type ||
                           existing->data != (*expected)->data
                     : existing != nullptr))
        return RegStatus::Ok;
      if (holds != nullptr) *holds = true;
      std::optional<Value> previous;
      if (existing != nullptr) {
        previous = *existing;
        existing->type = type;
        existing->data = content;
      } else {
        target.values.Add({std::string(name), type, content});
      }
      if (target.isVolatile) return RegStatus::Ok;
      change->file = &file;
      change->undo = [&target, name, previous = std::move(previous)] {
        if (previous) {
          *target.FindValue(name) = *previous;
        } else {
          target.values.Remove(name);
        }
      };
      return RegStatus::Ok;
    });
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

FileRegistry::~FileRegistry() {
  // A turn left open is ended: its changes are written.
  if (state->inTurn) EndWrites();
}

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

bool FileRegistry::CreateMachineFile(const fs::path& machineFile, const std::string& keyPath,
                                     std::string* error) {
  auto fail = [error](std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  if (machineFile.empty()) return fail("no machine file was named");
  std::string_view path = keyPath;
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  const std::string named = "HKEY_LOCAL_MACHINE" + std::string(path.empty() ? "" : "\\") +
                            std::string(path);
  std::vector<std::string> parts;
  std::string why;
  if (!SplitKeyPath(path, &parts, &why)) return fail(named + ": " + why);
  if (parts.size() > regfile::kMaxKeyDepth) return fail(named + ": " + regfile::KeyDepthProblem());
  Key root;
  Key* key = &root;
  for (const std::string& part : parts) key = key->AddChild(part);
  const std::string bytes = regfile::FormatRegFile("HKEY_LOCAL_MACHINE", root, {});

  const std::string shown = PathText(machineFile);
  std::error_code ec;
  const fs::path dir = machineFile.parent_path();
  if (!dir.empty() && !fs::create_directories(dir, ec) && ec)
    return fail("cannot create the folder " + PathText(dir) + ": " + ec.message());
  // Under the lock the registries take to write the file, so that a file
  // that appears meanwhile is never replaced by one of them.
  FileLock lock;
  if (!lock.Acquire(LockPathOf(machineFile), kLockTimeout, &why))
    return fail(PathText(LockPathOf(machineFile)) + ": " + why);
  const fs::file_status existing = fs::symlink_status(machineFile, ec);
  if (existing.type() == fs::file_type::none)
    return fail("cannot tell whether " + shown + " exists: " + ec.message());
  if (fs::exists(existing))
    return fail(shown + " already exists; it was left as it is");
  if (!ReplaceFile(machineFile, bytes, &why)) return fail(shown + ": " + why);
  return true;
}

RegStatus FileRegistry::CreateKey(RegKey parent, std::string_view path,
                                  std::uint32_t options, RegKey* out,
                                  bool* created) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->Begin();
  const RegStatus status = state->Open(parent, path, options, true, out, created);
  return state->Finish(status, RegCall::CreateKey, parent, state->JoinKeyPath(parent, path));
}

RegStatus FileRegistry::OpenKey(RegKey parent, std::string_view path,
                                std::uint32_t options, RegKey* out) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->Begin();
  const RegStatus status = state->Open(parent, path, options, false, out, nullptr);
  return state->Finish(status, RegCall::OpenKey, parent, state->JoinKeyPath(parent, path));
}

RegStatus FileRegistry::CloseKey(RegKey key) {
  if (key == kHkeyCurrentUser || key == kHkeyLocalMachine || key == kHkeyUsers)
    return RegStatus::Ok;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->Begin();
  if (state->handles.erase(key) == 1) return RegStatus::Ok;
  state->Refuse(RegStatus::InvalidArg, "not an open key handle");
  return state->Finish(RegStatus::InvalidArg, RegCall::CloseKey, key, {});
}

RegStatus FileRegistry::QueryValue(RegKey key, std::string_view name,
                                   RegType* type, void* data,
                                   std::uint32_t* size) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->Begin();
  auto finish = [&](RegStatus status) {
    return state->Finish(status, RegCall::QueryValue, key, state->KeyPathOf(key), name);
  };
  if (data != nullptr && size == nullptr)
    return finish(state->Refuse(RegStatus::InvalidArg, "a buffer was given without its size"));
  state->RefreshAll();
  State::Cursor cursor;
  RegStatus status = state->Locate(key, &cursor);
  if (status != RegStatus::Ok) return finish(status);
  if (cursor.key == nullptr)
    return finish(state->Refuse(RegStatus::NotFound, "HKEY_USERS holds no values"));
  const Value* value = cursor.key->FindValue(name);
  if (value == nullptr)
    return finish(state->Refuse(RegStatus::NotFound, "no such value", &state->FileOf(cursor.hive)));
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
  return SetValueOn(key, name, nullptr, type, data, size, nullptr);
}

RegStatus FileRegistry::SetValueIfUnchanged(RegKey key, std::string_view name,
                                            const std::optional<RegValueContent>& expected,
                                            RegType type, const void* data, std::uint32_t size,
                                            bool* written) {
  return SetValueOn(key, name, &expected, type, data, size, written);
}

RegStatus FileRegistry::SetValueOn(RegKey key, std::string_view name,
                                   const std::optional<RegValueContent>* expected, RegType type,
                                   const void* data, std::uint32_t size, bool* written) {
  std::lock_guard<std::mutex> lock(state->mutex);
  if (written != nullptr) *written = false;
  state->Begin();
  auto finish = [&](RegStatus status) {
    return state->Finish(status, RegCall::SetValue, key, state->KeyPathOf(key), name);
  };
  if (data == nullptr && size > 0)
    return finish(state->Refuse(RegStatus::InvalidArg, "no data was given for a size above 0"));
  // What the reader refuses is never written.
  const std::string why = regfile::ValueNameProblem(name);
  if (!why.empty()) return finish(state->Refuse(RegStatus::InvalidArg, why));
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::vector<std::uint8_t> content(bytes, bytes + (data != nullptr ? size : 0));
  if (type == RegType::String &&
      !IsValidUtf8(std::string_view(reinterpret_cast<const char*>(content.data()),
                                    content.size())))
    return finish(state->Refuse(RegStatus::InvalidArg, "REG_SZ text is not valid UTF-8"));
  return finish(state->Set(key, name, type, content, expected, written));
}

void FileRegistry::BeginWrites() {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->inTurn = true;
}

RegStatus FileRegistry::EndWrites() {
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->inTurn) return RegStatus::Ok;
  state->Begin();
  const RegStatus status = state->EndTurn();
  return state->Finish(status, RegCall::SetValue, kHkeyCurrentUser, {});
}

bool FileRegistry::CurrentUserSid(SecurityId* out) {
  if (out == nullptr || !state->userSid.valid) return false;
  *out = state->userSid;
  return true;
}

bool FileRegistry::LastFailure(RegFailure* out) {
  std::lock_guard<std::mutex> lock(state->mutex);
  if (out == nullptr || !state->lastFailure) return false;
  *out = *state->lastFailure;
  return true;
}

void FileRegistry::ClearLastFailure() {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->lastFailure.reset();
}

}  // namespace palvo
