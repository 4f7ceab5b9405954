#include "model/mixer_lock.h"

#include <chrono>

namespace palvo {

namespace {

// How long a thread waits awake for its turn before it sleeps: longer than
// the tree's usual holds (an edit, a frame step), far shorter than a frame.
constexpr std::chrono::microseconds kAwakeWait{50};

// The waits for a turn pending on this thread, innermost first. Only waits
// that serve calls are entered: only they can run code that asks again.
struct PendingTurn {
  const MixerLock* lock;
  std::uint64_t ticket;
  PendingTurn* outer;
};
thread_local PendingTurn* pendingTurns = nullptr;

const PendingTurn* FindPendingTurn(const MixerLock* lock) {
  for (const PendingTurn* p = pendingTurns; p; p = p->outer)
    if (p->lock == lock) return p;
  return nullptr;
}

}  // namespace

void MixerLock::Acquire(std::unique_lock<std::mutex>& guard, int levels) {
  // A call served while this thread waits for its turn asks again: it uses
  // that turn rather than drawing one behind it.
  const PendingTurn* pending = pendingTurns ? FindPendingTurn(this) : nullptr;
  const std::uint64_t ticket = pending ? pending->ticket : nextTicket++;
  auto turn = [&] { return depth == 0 && serving == ticket; };
  if (!turn()) {
    ++waiters;
    const auto awakeUntil = std::chrono::steady_clock::now() + kAwakeWait;
    while (!turn() && std::chrono::steady_clock::now() < awakeUntil) {
      guard.unlock();
      std::this_thread::yield();
      guard.lock();
    }
    if (!pending && CurrentThreadServesCalls()) {
      PendingTurn entry{this, ticket, pendingTurns};
      pendingTurns = &entry;
      released.wait(guard, turn);
      pendingTurns = entry.outer;
    } else {
      released.wait(guard, turn);
    }
    --waiters;
  }
  holder = std::this_thread::get_id();
  depth = levels;
  turnBorrowed = pending != nullptr;
}

void MixerLock::Release() {
  depth = 0;
  holder = std::thread::id();
  if (turnBorrowed)
    turnBorrowed = false;  // the turn stays with the wait that lent it
  else
    ++serving;
  // Every sleeper looks; only the one whose turn it is goes on.
  released.notify_all();
}

void MixerLock::lock() {
  std::unique_lock<std::mutex> guard(mutex);
  if (depth > 0 && holder == std::this_thread::get_id()) {
    ++depth;
    return;
  }
  Acquire(guard, 1);
}

void MixerLock::unlock() {
  std::lock_guard<std::mutex> guard(mutex);
  if (depth == 0 || holder != std::this_thread::get_id()) return;
  if (depth == 1) {
    Release();
  } else {
    --depth;
  }
}

std::size_t MixerLock::Waiters() const {
  std::lock_guard<std::mutex> guard(mutex);
  return waiters;
}

MixerLock::Suspend::Suspend(MixerLock& l) : lock(l) {
  std::lock_guard<std::mutex> guard(lock.mutex);
  if (lock.depth == 0 || lock.holder != std::this_thread::get_id()) return;
  depth = lock.depth;
  lock.Release();
}

MixerLock::Suspend::~Suspend() {
  if (depth == 0) return;
  std::unique_lock<std::mutex> guard(lock.mutex);
  lock.Acquire(guard, depth);
}

}  // namespace palvo
