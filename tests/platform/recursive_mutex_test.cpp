#include "platform/recursive_mutex.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace palvo {
namespace {

// Whether another thread can take the lock now (and gives it back if so).
bool OtherThreadGets(RecursiveMutex& mutex) {
  return std::async(std::launch::async, [&mutex] {
           if (!mutex.try_lock()) return false;
           mutex.unlock();
           return true;
         }).get();
}

// The holder locks again as often as it likes; the lock is free for others
// only after as many unlocks as locks, whichever way it was taken.
TEST(RecursiveMutex, FreeForOthersOnlyAfterTheLastUnlock) {
  struct Case {
    const char* name;
    bool firstByTryLock;
    int depth;
  };
  for (const Case& c : {Case{"lock once", false, 1}, Case{"lock three times", false, 3},
                        Case{"try_lock, then lock twice", true, 3}}) {
    SCOPED_TRACE(c.name);
    RecursiveMutex mutex;
    if (c.firstByTryLock) {
      ASSERT_TRUE(mutex.try_lock());
    } else {
      mutex.lock();
    }
    for (int i = 1; i < c.depth; ++i) {
      if (i % 2) {
        mutex.lock();
      } else {
        ASSERT_TRUE(mutex.try_lock());  // the holder's try_lock succeeds
      }
    }
    for (int i = 0; i < c.depth; ++i) {
      EXPECT_FALSE(OtherThreadGets(mutex)) << "after " << i << " unlocks";
      mutex.unlock();
    }
    EXPECT_TRUE(OtherThreadGets(mutex));
    // And it can be taken again here after it went round another thread.
    std::unique_lock<RecursiveMutex> again(mutex);
    EXPECT_FALSE(OtherThreadGets(mutex));
  }
}

// Threads that each take the lock twice over never overlap: increments of a
// plain counter made under it are all kept.
TEST(RecursiveMutex, ExcludesOtherThreadsAtEveryDepth) {
  RecursiveMutex mutex;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<RecursiveMutex> outer(mutex);
        const long seen = counter;
        std::lock_guard<RecursiveMutex> inner(mutex);
        counter = seen + 1;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace palvo
