/*
 * Exercises threads that run a message loop, using real OS threads: start-up and naming, which
 * queued work survives a stop, repeated stop and restart, and the fatal check against a thread
 * stopping itself. The parameterised cases run once per loop type, so both pumps must behave
 * alike. Tasks report back through locals captured by reference, so a test waits on an event or
 * joins the thread before it reads them.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "base/waitable_event.h"

namespace base {
namespace {

// A limit for failure, not a delay: a wait that succeeds returns as soon as the signal comes.
constexpr TimeDelta kTimeout = TimeDelta::FromSeconds(10);

class ThreadTest : public ::testing::TestWithParam<MessageLoop::Type> {
 protected:
  Thread::Options options() const {
    Thread::Options o;
    o.message_loop_type = GetParam();
    return o;
  }
};

// The buffer is larger than the 16 bytes Linux needs (15 characters and the NUL), so a shortened
// name comes from setting it, not from reading it here.
std::string CurrentThreadName() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST_P(ThreadTest, RunsTasksOnANamedThreadWithTheLoopTypeAsked) {
  Thread thread("ZevodederiEncodeThread");
  ASSERT_TRUE(thread.StartWithOptions(options()));
  ASSERT_NE(thread.message_loop(), nullptr);
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_EQ(thread.message_loop()->type(), GetParam());
  EXPECT_FALSE(thread.message_loop_proxy()->BelongsToCurrentThread());

  std::string name;
  bool belongs = false;
  WaitableEvent done(true, false);
  thread.message_loop_proxy()->PostTask(
      "t", Closure([&] {
        name = CurrentThreadName();
        belongs = thread.message_loop_proxy()->BelongsToCurrentThread() &&
                  MessageLoop::current() == thread.message_loop();
        // Signalled last, so both results are written before the test thread gets past TimedWait
        // and reads them.
        done.Signal();
      }));
  ASSERT_TRUE(done.TimedWait(kTimeout));
  // Linux keeps 15 characters of a thread name.
  EXPECT_EQ(name, "ZevodederiEncod");
  EXPECT_TRUE(belongs);
  EXPECT_GT(thread.thread_id(), 0);
  thread.Stop();
  // Stop has joined the thread, and ThreadMain clears the loop pointer before it returns, so these
  // reads cannot race with it.
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.message_loop(), nullptr);
}

TEST_P(ThreadTest, StopRunsDueTasksAndDropsLaterOnes) {
  Thread thread("stopper");
  ASSERT_TRUE(thread.StartWithOptions(options()));
  scoped_refptr<MessageLoopProxy> proxy = thread.message_loop_proxy();

  // Keep the thread busy so every post below is queued when Stop is called.
  WaitableEvent release(true, false);
  proxy->PostTask("t", Closure([&] { release.Wait(); }));
  std::vector<int> ran;  // Written on the thread, read after the join.
  for (int i = 0; i < 100; ++i) proxy->PostTask("t", Closure([&ran, i] { ran.push_back(i); }));
  std::atomic<bool> late_ran{false};
  auto late_guard = std::make_shared<int>(0);
  std::weak_ptr<int> late_alive = late_guard;
  proxy->PostDelayedTask("t", Closure([&late_ran, late_guard] { late_ran = true; }),
                         TimeDelta::FromSeconds(30));
  // From here only the queued closure keeps the int alive, so late_alive expires when the loop
  // discards the delayed task.
  late_guard.reset();

  std::thread releaser([&] {
    // Stop posts its quit request behind the tasks queued above.
    release.Signal();
  });
  TimeTicks start = TimeTicks::Now();
  thread.Stop();
  releaser.join();
  // The delayed task is due after 30 seconds, so a Stop that waited for it would break this bound.
  EXPECT_LT(TimeTicks::Now() - start, TimeDelta::FromSeconds(5));
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_FALSE(late_ran);
  EXPECT_TRUE(late_alive.expired()) << "the dropped task's closure was not freed";
  // The proxy outlives the thread and refuses work.
  EXPECT_FALSE(proxy->PostTask("t", Closure([] {})));
}

TEST_P(ThreadTest, StopTwiceAndDestroyUnstarted) {
  Thread unstarted("idle");
  // There is no thread to join yet, so Stop returns before it touches the proxy, which is still
  // null.
  unstarted.Stop();
  EXPECT_FALSE(unstarted.IsRunning());
  Thread thread("twice");
  ASSERT_TRUE(thread.StartWithOptions(options()));
  thread.Stop();
  thread.Stop();
  // A stopped thread can start again.
  ASSERT_TRUE(thread.StartWithOptions(options()));
  WaitableEvent done(true, false);
  // The proxy is fetched again because the restarted thread made a new loop with a new proxy; one
  // taken before the restart would refuse the task.
  thread.message_loop_proxy()->PostTask("t", Closure([&] { done.Signal(); }));
  EXPECT_TRUE(done.TimedWait(kTimeout));
}

INSTANTIATE_TEST_SUITE_P(BothPumps, ThreadTest,
                         ::testing::Values(MessageLoop::TYPE_DEFAULT, MessageLoop::TYPE_GLIB),
                         [](const auto& info) {
                           return info.param == MessageLoop::TYPE_GLIB ? "Glib" : "Default";
                         });

TEST(ThreadDeathTest, StopOnTheThreadItselfIsFatal) {
  EXPECT_DEATH(
      {
        Thread thread("self");
        thread.Start();
        WaitableEvent never(true, false);
        thread.message_loop_proxy()->PostTask("t", Closure([&] { thread.Stop(); }));
        never.TimedWait(kTimeout);
      },
      "Check failed: ");
}

}  // namespace
}  // namespace base
