#include "platform/file_lock.h"

#include <algorithm>
#include <random>
#include <system_error>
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

namespace {

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

bool WriteNewFileBeside(const std::filesystem::path& beside, const std::string& bytes,
                        std::filesystem::path* created, std::string* error) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, int(sizeof kLetters) - 2);
  std::string why;
  // A few names taken in a row is someone making them on purpose; twelve
  // letters leave nothing to guess.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string tail = ".tmp";
    for (int i = 0; i < 12; ++i) tail += kLetters[pick(source)];
    std::filesystem::path path = beside;
    path += tail;
    switch (WriteNewFile(path, bytes, &why)) {
      case NewFile::Written:
        *created = std::move(path);
        return true;
      case NewFile::Exists:
        continue;
      case NewFile::Failed: {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        *error = "cannot write " + PathText(path) + ": " + why;
        return false;
      }
    }
  }
  *error = "every temporary name tried beside " + PathText(beside) + " was taken";
  return false;
}

}  // namespace palvo
