#include "platform/file_lock.h"

#include <algorithm>
#include <thread>

namespace palvo {

FileLock::~FileLock() { Release(); }

bool FileLock::Acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                       std::string* error) {
  return Take(path, true, timeout, error);
}

bool FileLock::AcquireShared(const std::filesystem::path& path, std::chrono::milliseconds timeout,
                             std::string* error) {
  return Take(path, false, timeout, error);
}

bool FileLock::Take(const std::filesystem::path& path, bool exclusive,
                    std::chrono::milliseconds timeout, std::string* error) {
  Release();
  std::string why;
  const std::intptr_t file = OpenLockFile(path, exclusive, &why);
  if (file == kNoHandle) {
    if (error != nullptr) *error = why;
    return false;
  }
  // The systems' locks that can time out are not the ones that exclude
  // holders within one process, so the wait polls, with short pauses that
  // grow a little: a hive is held only for one read and one write of it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::microseconds pause{200};
  for (;;) {
    switch (TryLock(file, exclusive, &why)) {
      case Attempt::Taken:
        handle = file;
        return true;
      case Attempt::Failed:
        CloseLockFile(file);
        if (error != nullptr) *error = why;
        return false;
      case Attempt::Busy:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      CloseLockFile(file);
      if (error != nullptr)
        *error = "the lock file was held by another for longer than " +
                 std::to_string(timeout.count()) + " ms";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

void FileLock::Release() {
  if (handle == kNoHandle) return;
  CloseLockFile(handle);
  handle = kNoHandle;
}

}  // namespace palvo
