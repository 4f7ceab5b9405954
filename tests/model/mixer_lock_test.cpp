// The mixer lock: recursion, hand-over in the order asked, and Suspend.
#include "model/mixer_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace palvo {
namespace {

// Waits, without a fixed sleep, until `count` threads wait for `lock`; false
// after a generous bound.
bool AwaitWaiters(const MixerLock& lock, std::size_t count) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lock.Waiters() != count) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

// Who held the lock, in order; only written with the lock held.
struct Order {
  std::vector<std::string> holders;
  void Note(const std::string& who) { holders.push_back(who); }
};

TEST(MixerLockTest, AThreadThatLetsGoAndAsksAgainQueuesBehindAWaitingOne) {
  MixerLock lock;
  Order order;
  lock.lock();
  std::thread watcher([&] {
    std::lock_guard<MixerLock> guard(lock);
    order.Note("watcher");
  });
  ASSERT_TRUE(AwaitWaiters(lock, 1));
  // The host's thread lets go and asks again at once, as between two edits.
  lock.unlock();
  lock.lock();
  order.Note("host");
  lock.unlock();
  watcher.join();
  EXPECT_EQ(order.holders, (std::vector<std::string>{"watcher", "host"}));
  EXPECT_EQ(lock.Waiters(), 0u);
}

TEST(MixerLockTest, SuspendLetsTheNextInAndTakesBackEveryLevel) {
  MixerLock lock;
  Order order;
  lock.lock();
  lock.lock();  // an entry that calls another entry
  std::thread other([&] {
    std::lock_guard<MixerLock> guard(lock);
    order.Note("other");
  });
  ASSERT_TRUE(AwaitWaiters(lock, 1));
  {
    MixerLock::Suspend unlocked(lock);
    other.join();  // it got the lock while this thread waited for it to end
  }
  order.Note("back");
  // Both levels came back: one unlock keeps the lock held.
  lock.unlock();
  std::thread late([&] {
    std::lock_guard<MixerLock> guard(lock);
    order.Note("late");
  });
  ASSERT_TRUE(AwaitWaiters(lock, 1));
  lock.unlock();
  late.join();
  EXPECT_EQ(order.holders, (std::vector<std::string>{"other", "back", "late"}));
}

}  // namespace
}  // namespace palvo
