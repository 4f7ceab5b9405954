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

}  // namespace palvo
