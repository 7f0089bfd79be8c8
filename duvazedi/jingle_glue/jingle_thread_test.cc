/*
 * Runs a real JingleThread in each test and checks, from the owner's side, how it starts, takes
 * work and stops. Work goes in through message_loop_proxy() or as GLib sources attached to
 * context(), and results come back through atomics, events, or plain locals read once an event or
 * Stop has ordered the accesses. Tasks capture the tests' locals by reference, so those locals
 * have to live until the thread has run or dropped the tasks. Timed waits end after kTimeout, so a
 * lost wake-up shows as a failure.
 */
#include "duvazedi/jingle_glue/jingle_thread.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/waitable_event.h"

namespace duvazedi {
namespace {

constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

// Counts the calls of one-shot or repeating GLib sources attached to a context.
struct SourceCounter {
  // Atomic because the callbacks count on the network thread while the test reads on its own.
  std::atomic<int> calls{0};
  static gboolean OneShot(gpointer data) {
    ++static_cast<SourceCounter*>(data)->calls;
    // GLib destroys the source after this, so the count equals the number of sources that ran.
    return G_SOURCE_REMOVE;
  }
  static gboolean Forever(gpointer data) {
    ++static_cast<SourceCounter*>(data)->calls;
    return G_SOURCE_CONTINUE;
  }
  // The counter is the callback's data and there is no destroy notify, so it must outlive every
  // source attached through it.
  void Attach(GSource* source, GMainContext* context, GSourceFunc func) {
    g_source_set_callback(source, func, this, nullptr);
    g_source_attach(source, context);
    // The context took its own reference in g_source_attach; dropping the creating one leaves the
    // context as the owner.
    g_source_unref(source);
  }
};

TEST(JingleThreadTest, StartGivesALoopOnTheNetworkThreadRunningItsContext) {
  JingleThread thread;
  EXPECT_EQ(thread.message_loop(), nullptr);
  EXPECT_EQ(thread.context(), nullptr);
  ASSERT_TRUE(thread.Start());
  ASSERT_NE(thread.message_loop(), nullptr);
  ASSERT_NE(thread.context(), nullptr);
  // Start() names no loop type here, so TYPE_GLIB has to come from the StartWithOptions override.
  EXPECT_EQ(thread.message_loop()->type(), base::MessageLoop::TYPE_GLIB);

  // The task writes these plain locals and the test reads them only after done is signalled, so
  // they need no lock.
  GMainContext* thread_default = nullptr;
  bool on_thread = false;
  char name[32] = {};
  base::WaitableEvent done(true, false);
  thread.message_loop_proxy()->PostTask(
      "duvazedi::JingleThreadTest::Probe", base::Closure([&] {
        thread_default = g_main_context_get_thread_default();
        on_thread = thread.message_loop_proxy()->BelongsToCurrentThread() &&
                    base::MessageLoop::current() == thread.message_loop();
        pthread_getname_np(pthread_self(), name, sizeof(name));
        done.Signal();
      }));
  ASSERT_TRUE(done.TimedWait(kTimeout));
  // Sockets and agents created in tasks land on the thread's own context.
  EXPECT_EQ(thread_default, thread.context());
  EXPECT_TRUE(on_thread);
  // Linux keeps at most 15 characters of a thread name, so "ZevodederiNetworkThread" is cut after
  // "Netwo".
  EXPECT_EQ(std::string(name), "ZevodederiNetwo");
  EXPECT_FALSE(thread.message_loop_proxy()->BelongsToCurrentThread());
  thread.Stop();
  EXPECT_EQ(thread.message_loop(), nullptr);
  EXPECT_FALSE(thread.message_loop_proxy()->PostTask("t", base::Closure([] {})));
}

// Only the order within one producer is checked; how the three producers' tasks interleave is left
// open.
TEST(JingleThreadTest, TasksFromSeveralThreadsRunInEachThreadsOrder) {
  constexpr int kProducers = 3;
  constexpr int kTasksEach = 500;
  JingleThread thread;
  ASSERT_TRUE(thread.Start());
  scoped_refptr<base::MessageLoopProxy> proxy = thread.message_loop_proxy();
  std::vector<std::vector<int>> seen(kProducers);  // network thread only
  std::atomic<int> off_thread{0};
  // Starts at 3 * 500 = 1500; whichever task brings it to 0 signals, no matter which producer
  // posted it.
  std::atomic<int> remaining{kProducers * kTasksEach};
  base::WaitableEvent done(true, false);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        // Posts land while the thread sleeps in its poll, too: each must wake it.
        if (i % 100 == 0) std::this_thread::yield();
        // p and i are copied because both change or go away before the task runs.
        proxy->PostTask("t", base::Closure([&, p, i] {
                          if (!proxy->BelongsToCurrentThread()) ++off_thread;
                          seen[p].push_back(i);
                          if (--remaining == 0) done.Signal();
                        }));
      }
    });
  }
  // Join before the first ASSERT: a failed one returns, and destroying a joinable std::thread ends
  // the process.
  for (auto& t : producers) t.join();
  ASSERT_TRUE(done.TimedWait(kTimeout));
  // Joining the network thread makes it fine to read seen here without a lock.
  thread.Stop();
  EXPECT_EQ(off_thread, 0);
  for (int p = 0; p < kProducers; ++p) {
    // Checked first, so that the indexing below stays within the vector.
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kTasksEach));
    for (int i = 0; i < kTasksEach; ++i) ASSERT_EQ(seen[p][i], i);
  }
}

TEST(JingleThreadTest, DelayedTaskDueNowOrInThePastRunsAtOnce) {
  JingleThread thread;
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent done(false, false);
  for (int64_t delay : {int64_t{0}, int64_t{-1000}}) {
    base::TimeTicks posted = base::TimeTicks::Now();
    thread.message_loop_proxy()->PostDelayedTask("t", base::Closure([&] { done.Signal(); }), delay);
    ASSERT_TRUE(done.TimedWait(kTimeout));
    // The bound is far below kTimeout, so a task that runs, but late, fails too.
    EXPECT_LT(base::TimeTicks::Now() - posted, base::TimeDelta::FromSeconds(1)) << delay;
  }
}

// What Stop relies on: once the loop is asked to quit when idle, tasks and GLib sources
// that are due still run; a GLib timeout and a task not due yet do not.
TEST(JingleThreadTest, QuitRunsEverythingDueAndDropsWhatIsNot) {
  JingleThread thread;
  ASSERT_TRUE(thread.Start());
  SourceCounter idle, zero_timeout, later_timeout;
  std::atomic<int> tasks{0};
  std::atomic<bool> late_task_ran{false};
  // Tells whether the closure of the late task was destroyed: the closures hold the only strong
  // references once the test drops its own.
  auto late_guard = std::make_shared<int>(0);
  std::weak_ptr<int> late_alive = late_guard;
  base::WaitableEvent queued(true, false);
  thread.message_loop_proxy()->PostTask(
      "t", base::Closure([&, late_guard] {
        GMainContext* context = thread.context();
        for (int i = 0; i < 20; ++i) {
          idle.Attach(g_idle_source_new(), context, &SourceCounter::OneShot);
          zero_timeout.Attach(g_timeout_source_new(0), context, &SourceCounter::OneShot);
          base::MessageLoop::current()->PostTask("t", base::Closure([&] { ++tasks; }));
        }
        // Due 30 seconds from now, long after the loop should have ended.
        later_timeout.Attach(g_timeout_source_new(30000), context, &SourceCounter::OneShot);
        base::MessageLoop::current()->PostDelayedTask(
            "t", base::Closure([&late_task_ran, late_guard] { late_task_ran = true; }), 30000);
        // This task still occupies the thread, so none of the work queued above has run when the
        // quit is requested.
        base::MessageLoop::current()->QuitWhenIdle();
        queued.Signal();
      }));
  // From here late_alive expires only when both the outer closure and the delayed one are gone.
  late_guard.reset();
  ASSERT_TRUE(queued.TimedWait(kTimeout));
  base::TimeTicks start = base::TimeTicks::Now();
  thread.Stop();
  // A Stop that waited for the 30000 ms timeout would break this bound.
  EXPECT_LT(base::TimeTicks::Now() - start, base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(idle.calls, 20);
  EXPECT_EQ(zero_timeout.calls, 20);
  EXPECT_EQ(tasks, 20);
  EXPECT_EQ(later_timeout.calls, 0);
  EXPECT_FALSE(late_task_ran);
  // The dropped task was destroyed by the time Stop returned, not merely left unrun, so whatever
  // it captured is released.
  EXPECT_TRUE(late_alive.expired());
}

TEST(JingleThreadTest, StopFromOwnerRunsQueuedWorkAndSourcesAttachedFromOutside) {
  JingleThread thread;
  ASSERT_TRUE(thread.Start());
  // Made before the first post, so that the network thread's use of them is ordered after
  // their construction (TSan does not see GLib's own locking).
  SourceCounter idle;
  std::atomic<int> tasks{0};
  // Hold the thread in a task while work piles up behind it.
  base::WaitableEvent running(true, false), release(true, false);
  // Waits without a timeout: the thread stays in this task until releaser signals.
  thread.message_loop_proxy()->PostTask("t", base::Closure([&] {
                                          running.Signal();
                                          release.Wait();
                                        }));
  ASSERT_TRUE(running.TimedWait(kTimeout));
  // Nothing here can run yet, so 20 sources and 20 tasks are queued behind the held task.
  for (int i = 0; i < 20; ++i) {
    // Attaching to a context from another thread is allowed by GLib.
    idle.Attach(g_idle_source_new(), thread.context(), &SourceCounter::OneShot);
    thread.message_loop_proxy()->PostTask("t", base::Closure([&] { ++tasks; }));
  }
  // Stop blocks until the held task returns, so the release comes from another thread; it may land
  // before or after Stop begins.
  std::thread releaser([&] { release.Signal(); });
  thread.Stop();
  releaser.join();
  EXPECT_EQ(idle.calls, 20);
  EXPECT_EQ(tasks, 20);
}

TEST(JingleThreadTest, StopReturnsEvenWithASourceThatIsAlwaysReady) {
  JingleThread thread;
  ASSERT_TRUE(thread.Start());
  SourceCounter forever;
  base::WaitableEvent ran(true, false);
  thread.message_loop_proxy()->PostTask("t", base::Closure([&] {
                                          GSource* source = g_idle_source_new();
                                          // Idle sources start at a lower priority; at the default
                                          // one, this source is not held back by ordinary sources.
                                          g_source_set_priority(source, G_PRIORITY_DEFAULT);
                                          forever.Attach(source, thread.context(),
                                                         &SourceCounter::Forever);
                                          ran.Signal();
                                        }));
  ASSERT_TRUE(ran.TimedWait(kTimeout));
  thread.Stop();
  // ran is signalled before the source can be dispatched, so its first call may come only after
  // Stop was asked for.
  EXPECT_GT(forever.calls, 0);
}

TEST(JingleThreadTest, DestroyingAnUnstartedOrRunningThreadIsClean) {
  { JingleThread unstarted; }
  auto running = std::make_unique<JingleThread>();
  ASSERT_TRUE(running->Start());
  // Declared after the thread, yet still alive for its tasks, because reset() below ends the
  // thread first.
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i)
    running->message_loop_proxy()->PostTask("t", base::Closure([&] { ++ran; }));
  running.reset();  // stops as Stop does
  // Tasks posted before the destruction count as due, so the destructor runs all 10.
  EXPECT_EQ(ran, 10);
}

TEST(JingleThreadTest, StopTaskCarriesItsNameIntoTheVerboseLog) {
  // Static so that the handler can reach it without a capture; it is cleared below because a
  // repeated run in the same process would find it still true.
  static std::atomic<bool> seen{false};
  seen = false;
  logging::SetLogMessageHandler(
      [](logging::LogSeverity, const char*, int, size_t, const std::string& str) {
        // The name after "Running task" is what stop_task_name() returns.
        if (str.find("Running task duvazedi::JingleThread::Stop") != std::string::npos) seen = true;
        return true;
      });
  int old_level = logging::GetVlogLevel();
  logging::SetVlogLevel(3);
  {
    // The inner scope destroys the thread before the log level and the handler are put back.
    JingleThread thread;
    ASSERT_TRUE(thread.Start());
    thread.Stop();
  }
  logging::SetVlogLevel(old_level);
  logging::SetLogMessageHandler(nullptr);
  EXPECT_TRUE(seen);
}

// Stop joins the thread, which a thread cannot do to itself, so a check ends the process. The
// event is never signalled; waiting on it keeps the child process alive until the task gets there.
TEST(JingleThreadDeathTest, StopOnTheNetworkThreadIsFatal) {
  EXPECT_DEATH(
      {
        JingleThread thread;
        thread.Start();
        base::WaitableEvent never(true, false);
        thread.message_loop_proxy()->PostTask("t", base::Closure([&] { thread.Stop(); }));
        never.TimedWait(kTimeout);
      },
      "Check failed: ");
}

}  // namespace
}  // namespace duvazedi
