// An exclusive advisory lock on a lock file, through which processes take
// turns at a file they share (the file registry's hives). Every FileLock is a
// holder of its own: two in one process exclude each other as two processes
// do. The lock is advisory: it binds only those who take it. It goes with its
// holder, so a process that dies lets go of it. One implementation per system
// (flock on POSIX, LockFileEx on Windows), chosen by the build.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace palvo {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens `path`, creating it empty when missing (its directory must exist),
  // and takes the lock for itself alone, waiting at most `timeout` while
  // another holder has it. False, holding nothing, when the file cannot be
  // opened or locked or the wait ran out; `error`, when given, then says why
  // (without the path). A FileLock that holds a lock lets go of it first.
  bool Acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout,
               std::string* error);
  // The same, but the lock is shared with other shared holders (readers) and
  // excludes only a holder that has it alone; and a missing lock file is not
  // created (false, as nobody locks it then).
  bool AcquireShared(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                     std::string* error);
  // Lets go of the lock and closes the file; nothing when none is held.
  void Release();
  bool Held() const { return handle != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  enum class Attempt { Taken, Busy, Failed };

  bool Take(const std::filesystem::path& path, bool exclusive, std::chrono::milliseconds timeout,
            std::string* error);

  // The system's part, one file per system: open the lock file (creating it
  // when `create`), try once to lock it without waiting, close it (which lets
  // go of it).
  static std::intptr_t OpenLockFile(const std::filesystem::path& path, bool create,
                                    std::string* error);
  static Attempt TryLock(std::intptr_t file, bool exclusive, std::string* error);
  static void CloseLockFile(std::intptr_t file);

  std::intptr_t handle = kNoHandle;
};

// What tells one version of a shared file from another without reading it:
// the file's identity on its volume (where the system tells it without
// opening the file), its size and the times it was last written and last
// changed (nanoseconds since 1970). A file replaced by a rename gets another
// identity and write time; one rewritten in place keeps its stamp only if
// rewritten with the same size within one tick of the file system's clock.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t identity = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` names (links followed); false when it cannot
// be examined, a missing file included.
bool StampOfFile(const std::filesystem::path& path, FileStamp* out);

// Makes a new file in the folder of `beside`, named after it with ".tmp" and
// random letters that nobody can foresee, holding `bytes`. Only a file this
// call creates is ever written (never one that someone made first, nor a
// link's target): a name that exists is passed over for another. Its path
// in `created`; false with the reason in `error` (the file is then gone).
bool WriteNewFileBeside(const std::filesystem::path& beside, const std::string& bytes,
                        std::filesystem::path* created, std::string* error);

// The system's part of WriteNewFileBeside: creates `path` only if nothing is
// there (never a link's target), writes `bytes`, closes it. Exists when the
// name is taken. A file for its owner alone (a secret) is created readable
// by nobody else (mode 0600; on Windows an access list naming the current
// user only, nothing inherited) and is on the disk before the call returns;
// one that fails is removed.
enum class NewFile { Written, Exists, Failed };
enum class NewFileReaders { AsUsual, OwnerOnly };
NewFile WriteNewFile(const std::filesystem::path& path, const std::string& bytes,
                     std::string* error, NewFileReaders readers = NewFileReaders::AsUsual);

}  // namespace palvo
