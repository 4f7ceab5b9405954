/*
 * Takes a thread object through starting, resuming and quitting, and checks that a swapped-in
 * warning box receives warnings and can be swapped out again. Start-up callbacks fulfil promises,
 * so the tests learn from the new thread itself that it ran. The installed warning box is state
 * shared beyond one test, so the last test has to put the previous box back.
 */
#include "platform/message_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "platform/warning_box.h"

namespace palvo {
namespace {

TEST(MessageThread, RunsUntilQuitAndEndsWithinTheWait) {
  MessageThread thread;
  EXPECT_FALSE(thread.IsRunning());
  ASSERT_TRUE(thread.Start(false));
  EXPECT_FALSE(thread.Start(false));  // one thread per object
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.IsCurrentThread());
  EXPECT_TRUE(thread.Quit(MessageThread::kNoTimeLimit));
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(thread.Quit(0));  // already ended
}

TEST(MessageThread, SuspendedThreadStartsOnlyWhenResumed) {
  // Declared before the thread object and so destroyed after it: the callback holds them by
  // reference, and the thread must have ended before they go.
  std::promise<void> started;
  std::future<void> startedSignal = started.get_future();
  MessageThread thread;
  ASSERT_TRUE(thread.Start(true, [&] { started.set_value(); }));
  // A suspended thread never gets to its start-up, however long one waits;
  // a short look is enough to catch one that runs at once.
  EXPECT_EQ(startedSignal.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(thread.Resume());
  startedSignal.wait();
  EXPECT_TRUE(thread.Quit(MessageThread::kNoTimeLimit));
}

TEST(MessageThread, QuitOnItsOwnThreadIsRefused) {
  std::promise<std::vector<bool>> seen;
  std::future<std::vector<bool>> result = seen.get_future();
  MessageThread thread;
  // Waiting without a limit on the thread that is doing the waiting could never end, so the
  // refusal has to come before any wait.
  ASSERT_TRUE(thread.Start(false, [&] {
    seen.set_value({thread.IsCurrentThread(), thread.Quit(MessageThread::kNoTimeLimit)});
  }));
  EXPECT_EQ(result.get(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(thread.IsRunning());  // the refused quit asked nothing
  EXPECT_TRUE(thread.Quit(MessageThread::kNoTimeLimit));
}

TEST(MessageThread, QuittingASuspendedThreadOrDestroyingOneEndsIt) {
  MessageThread suspended;
  ASSERT_TRUE(suspended.Start(true));
  EXPECT_TRUE(suspended.Quit(MessageThread::kNoTimeLimit));
  EXPECT_FALSE(suspended.IsRunning());
  {
    MessageThread running;
    ASSERT_TRUE(running.Start(false));
  }  // the destructor quits and waits
  MessageThread neverStarted;
  EXPECT_TRUE(neverStarted.Quit(0));
}

TEST(WarningBox, InstalledBoxSeesTheWarningAndTheOldOneComesBack) {
  struct Recording : WarningBox {
    std::vector<std::string> texts;
    void ShowWarning(const std::string& text) override { texts.push_back(text); }
  } recording;
  WarningBox* previous = InstallWarningBox(&recording);
  SystemWarningBox().ShowWarning("Triggering invisible mix");
  EXPECT_EQ(recording.texts, std::vector<std::string>{"Triggering invisible mix"});
  // Installing returns the box being replaced, here the recorder. This must happen before the
  // recorder leaves scope, or the installed pointer would dangle.
  EXPECT_EQ(InstallWarningBox(previous), &recording);
  EXPECT_EQ(&SystemWarningBox(), previous ? previous : &PlatformWarningBox());
}

}  // namespace
}  // namespace palvo
