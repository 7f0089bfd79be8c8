/*
 * Runs real loops and checks posting order, delays, quitting, nesting, destruction and
 * clock-driven timing. Most cases take the pump type as a parameter, so they run once on the
 * default pump and once on the GLib pump; the rest cover GLib sources, wakeup counts and the
 * one-loop-per-thread check. Single-thread cases build a loop on the test thread, queue closures
 * that record into locals, run the loop and compare the record. Cases with a worker thread pass
 * results back through atomics and waitable events.
 */
#include "base/message_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/message_pump_glib.h"
#include "base/testing/test_tick_clock.h"
#include "base/thread.h"
#include "base/timer.h"
#include "base/waitable_event.h"
#include "base/weak_ptr.h"

namespace base {
namespace {

// Upper bound for waits on another thread: a lost task or wakeup turns into a failed check after
// ten seconds instead of a hang.
constexpr TimeDelta kTimeout = TimeDelta::FromSeconds(10);

// Sets a flag when destroyed; carried inside closures to see whether they were freed.
struct DestructionFlag {
  // The flag is shared so that the test can still read it after the closure and this object are
  // gone.
  explicit DestructionFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~DestructionFlag() { *flag_ = true; }
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The guard sits behind a shared_ptr, so copying the closure does not set the flag; it is set when
// the last copy is freed. A nonzero count in runs tells a task that ran from one that was merely
// dropped.
Closure ClosureWithFlag(std::shared_ptr<std::atomic<bool>> destroyed, std::atomic<int>* runs) {
  auto guard = std::make_shared<DestructionFlag>(std::move(destroyed));
  return Closure([guard, runs] { ++*runs; });
}

class MessageLoopTest : public ::testing::TestWithParam<MessageLoop::Type> {};

// Order is promised per producer, not across producers, so each task records into its own
// producer's list.
TEST_P(MessageLoopTest, TasksFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int kProducers = 4;
  constexpr int kTasksEach = 2000;
  Thread consumer("consumer");
  Thread::Options options;
  options.message_loop_type = GetParam();
  ASSERT_TRUE(consumer.StartWithOptions(options));
  scoped_refptr<MessageLoopProxy> proxy = consumer.message_loop_proxy();

  // Touched on the consumer thread only.
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> off_thread{0};
  // Starts at 4 * 2000 = 8000; the task that brings it to zero signals the test thread.
  std::atomic<int> remaining{kProducers * kTasksEach};
  WaitableEvent done(true, false);

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // p is captured by value because the loop changes it while earlier threads are still running.
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        // A failed ASSERT inside this lambda returns from the lambda alone and ends that producer.
        // The countdown then never reaches zero, and the timed wait below fails the test.
        ASSERT_TRUE(proxy->PostTask("base::MessageLoopTest::Record", Closure([&, p, i] {
                                      if (!proxy->BelongsToCurrentThread()) ++off_thread;
                                      // Needs no lock, since these tasks run one at a time on the
                                      // consumer thread.
                                      seen[p].push_back(i);
                                      if (--remaining == 0) done.Signal();
                                    })));
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(done.TimedWait(kTimeout));
  // The thread is stopped before the lists are read, so no task can be using them at the same
  // time.
  consumer.Stop();

  EXPECT_EQ(off_thread, 0);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kTasksEach)) << "producer " << p;
    // Finding value i at index i, together with the size check, rules out lost, repeated and
    // reordered tasks at once.
    for (int i = 0; i < kTasksEach; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

// Tasks are posted out of due order on purpose: the expected list sorts them by due time, and by
// posting order where nothing separates them.
TEST_P(MessageLoopTest, DelayedTasksRunByDueTimeThenPostOrder) {
  MessageLoop loop(GetParam());
  std::vector<std::string> order;
  // Keeps the bare pointer, which is fine for the string literals passed here because they live as
  // long as the program.
  auto record = [&](const char* what) {
    return Closure([&order, what] { order.push_back(what); });
  };

  loop.PostDelayedTask("t", record("late"), TimeDelta::FromMilliseconds(60));
  loop.PostDelayedTask("t", record("early"), TimeDelta::FromMilliseconds(20));
  loop.PostTask("t", record("now1"));
  // Zero and negative delays count as immediate, so these two keep their place between now1 and
  // now2 instead of going behind or ahead of them.
  loop.PostDelayedTask("t", record("zero"), 0);
  loop.PostDelayedTask("t", record("past"), TimeDelta::FromMilliseconds(-50));
  loop.PostTask("t", record("now2"));
  // Many tasks with one delay, posted back to back: many share a due time.
  for (int i = 0; i < 50; ++i) {
    // At 40 ms these fall between early (20) and late (60). Where two due times are equal, the
    // sequence number decides, so same0 to same49 must come out in counting order.
    loop.PostDelayedTask("t", Closure([&order, i] { order.push_back("same" + std::to_string(i)); }),
                         TimeDelta::FromMilliseconds(40));
  }
  // Falls due at 80 ms, after the last recorded task at 60 ms, so Run returns with the list
  // complete.
  loop.PostDelayedTask("t", loop.QuitClosure(), TimeDelta::FromMilliseconds(80));
  loop.Run();

  std::vector<std::string> expected = {"now1", "zero", "past", "now2", "early"};
  for (int i = 0; i < 50; ++i) expected.push_back("same" + std::to_string(i));
  expected.push_back("late");
  EXPECT_EQ(order, expected);
}

TEST_P(MessageLoopTest, ZeroAndPastDelaysRunWithoutWaiting) {
  MessageLoop loop(GetParam());
  int runs = 0;
  loop.PostDelayedTask("t", Closure([&] { ++runs; }), 0);
  loop.PostDelayedTask("t", Closure([&] { ++runs; }), -1000);
  // Must stay queued: it is not due when the loop goes idle, so the count below stops at 2.
  loop.PostDelayedTask("t", Closure([&] { ++runs; }), TimeDelta::FromSeconds(30));
  TimeTicks start = TimeTicks::Now();
  loop.RunUntilIdle();
  EXPECT_EQ(runs, 2);
  // Five seconds is far above normal scheduling noise and far below the 30-second delay, so the
  // check fails if the loop waited for that task.
  EXPECT_LT(TimeTicks::Now() - start, TimeDelta::FromSeconds(5));
}

// The second call checks that returning from an idle run leaves the loop fit to run again.
TEST_P(MessageLoopTest, RunUntilIdleOnEmptyLoopReturns) {
  MessageLoop loop(GetParam());
  loop.RunUntilIdle();
  loop.RunUntilIdle();
  SUCCEED();
}

TEST_P(MessageLoopTest, HugeDelayIsNotDueNow) {
  MessageLoop loop(GetParam());
  int runs = 0;
  // Adding such a delay to the present without a limit would overflow; a sum that wrapped into the
  // past would make the task due at once.
  loop.PostDelayedTask("t", Closure([&] { ++runs; }), TimeDelta::Max());
  // Goes through the millisecond overload, where converting to a finer unit can overflow even
  // before the present time is added.
  loop.PostDelayedTask("t", Closure([&] { ++runs; }), INT64_MAX);
  loop.RunUntilIdle();
  EXPECT_EQ(runs, 0);
}

TEST_P(MessageLoopTest, QuitStopsAfterTheCurrentTask) {
  MessageLoop loop(GetParam());
  std::vector<int> order;
  loop.PostTask("t", Closure([&] {
                  order.push_back(1);
                  // Takes effect when this task returns; tasks 2 to 4 stay queued, although they
                  // are already due.
                  MessageLoop::current()->Quit();
                }));
  loop.PostTask("t", Closure([&] { order.push_back(2); }));
  loop.PostTask("t", Closure([&] {
                  order.push_back(3);
                  MessageLoop::current()->Quit();
                }));
  loop.PostTask("t", Closure([&] { order.push_back(4); }));
  loop.Run();
  EXPECT_EQ(order, std::vector<int>({1}));
  // The rest is still queued; running again picks it up without any new post.
  loop.Run();
  EXPECT_EQ(order, std::vector<int>({1, 2, 3}));
  // Picks up task 4, which also shows that an earlier Quit does not carry over into the next run.
  loop.RunUntilIdle();
  EXPECT_EQ(order, std::vector<int>({1, 2, 3, 4}));
}

TEST_P(MessageLoopTest, QuitWhenIdleRunsWhatIsDueAndLeavesLaterTasks) {
  MessageLoop loop(GetParam());
  std::vector<int> order;
  loop.PostTask("t", Closure([&] {
                  order.push_back(1);
                  MessageLoop::current()->QuitWhenIdle();
                  // Posted after the quit request, still before idle: runs.
                  MessageLoop::current()->PostTask("t", Closure([&] { order.push_back(2); }));
                }));
  // Not due for 30 seconds, so it must neither run nor hold up the quit; it is dropped with the
  // loop.
  loop.PostDelayedTask("t", Closure([&] { order.push_back(3); }), TimeDelta::FromSeconds(30));
  TimeTicks start = TimeTicks::Now();
  loop.Run();
  EXPECT_EQ(order, std::vector<int>({1, 2}));
  EXPECT_LT(TimeTicks::Now() - start, TimeDelta::FromSeconds(5));
}

TEST_P(MessageLoopTest, TaskMayRunANestedLoopUntilIdle) {
  MessageLoop loop(GetParam());
  std::vector<int> order;
  loop.PostTask("t", Closure([&] {
                  order.push_back(1);
                  MessageLoop::current()->PostTask("t", Closure([&] { order.push_back(2); }));
                  // The nested run drains what is queued, 4 and then 2, and returns into this
                  // task. That is why 3 is recorded last, and why the outer run then finds nothing
                  // left.
                  MessageLoop::current()->RunUntilIdle();
                  order.push_back(3);
                }));
  loop.PostTask("t", Closure([&] { order.push_back(4); }));
  loop.RunUntilIdle();
  // Posting order holds across the nesting: 4 was posted before 2.
  EXPECT_EQ(order, std::vector<int>({1, 4, 2, 3}));
}

class Counter {
 public:
  void Increment() { ++count_; }
  int count() const { return count_; }
  WeakPtr<Counter> GetWeakPtr() { return weak_factory_.GetWeakPtr(); }

 private:
  int count_ = 0;
  // Declared last so that it is destroyed first, which cuts off the weak pointers before the other
  // member goes.
  WeakPtrFactory<Counter> weak_factory_{this};
};

TEST_P(MessageLoopTest, QueuedCallbackOnDeadWeakPointerDoesNothing) {
  MessageLoop loop(GetParam());
  auto live = std::make_unique<Counter>();
  auto dead = std::make_unique<Counter>();
  Closure to_live = Bind(&Counter::Increment, live->GetWeakPtr());
  Closure to_dead = Bind(&Counter::Increment, dead->GetWeakPtr());
  // The closure is copied into the queue, as the test calls the original directly further down.
  loop.PostTask("t", to_live);
  loop.PostTask("t", to_dead);
  // The object dies between posting and running, so the weak pointer has to be tested when the
  // call is made, not when it is bound or posted.
  dead.reset();
  loop.RunUntilIdle();
  EXPECT_EQ(live->count(), 1);
  to_dead.Run();  // Also a direct call does nothing.
  live.reset();
  // There is no counter left to read here; getting through the call without touching the freed
  // object is the check.
  to_live.Run();
}

TEST_P(MessageLoopTest, ProxyRefusesAndFreesTasksOnceTheLoopIsGone) {
  scoped_refptr<MessageLoopProxy> proxy;
  auto destroyed_pending = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> runs{0};
  {
    MessageLoop loop(GetParam());
    // This reference keeps the proxy alive past the end of the block, where the loop is destroyed.
    proxy = loop.message_loop_proxy();
    EXPECT_TRUE(proxy->BelongsToCurrentThread());
    EXPECT_EQ(MessageLoopProxy::current(), proxy);
    // Still queued when the loop goes: freed, never run.
    EXPECT_TRUE(proxy->PostTask("t", ClosureWithFlag(destroyed_pending, &runs)));
  }
  EXPECT_TRUE(*destroyed_pending);
  EXPECT_EQ(MessageLoop::current(), nullptr);

  auto destroyed_late = std::make_shared<std::atomic<bool>>(false);
  // The refused closure must be freed by the time the call has finished, since the flag is read on
  // the very next line.
  EXPECT_FALSE(proxy->PostTask("t", ClosureWithFlag(destroyed_late, &runs)));
  EXPECT_TRUE(*destroyed_late);
  auto destroyed_delayed = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(proxy->PostDelayedTask("t", ClosureWithFlag(destroyed_delayed, &runs), 10));
  EXPECT_TRUE(*destroyed_delayed);
  // The calling thread is still the one the loop lived on, yet the answer is false because nothing
  // posted here can run any more.
  EXPECT_FALSE(proxy->BelongsToCurrentThread());
  EXPECT_EQ(runs, 0);
}

// Records the thread it is destroyed on.
struct ThreadRecorder {
  explicit ThreadRecorder(std::thread::id* destroyed_on) : destroyed_on(destroyed_on) {}
  // A default-constructed id stands for "not destroyed yet", which lets the test tell that apart
  // from destruction on the wrong thread.
  ~ThreadRecorder() { *destroyed_on = std::this_thread::get_id(); }
  std::thread::id* destroyed_on;
};

TEST_P(MessageLoopTest, AMoveOnlyTaskFromAnotherThreadRunsAndFreesItsValueOnTheLoop) {
  MessageLoop loop(GetParam());
  scoped_refptr<MessageLoopProxy> proxy = loop.message_loop_proxy();
  std::thread::id destroyed_on;
  std::thread::id ran_on;
  // The thread is joined straight away, so the post is complete and the poster gone before the
  // loop runs.
  std::thread([&] {
    auto value = std::make_unique<ThreadRecorder>(&destroyed_on);
    // The captured unique_ptr makes the lambda move-only, so it has to be moved all the way into
    // the queue; a copy anywhere on that path would not compile.
    EXPECT_TRUE(proxy->PostTask(
        "t", [&ran_on, value = std::move(value)] { ran_on = std::this_thread::get_id(); }));
  }).join();
  // Still the default id: posting moved the value along without destroying it on the posting
  // thread.
  EXPECT_EQ(destroyed_on, std::thread::id());
  loop.RunUntilIdle();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

// A task whose destruction posts more work, as an object releasing itself would.
struct PostsOnDestruction {
  // Posts by both routes, the loop itself and its proxy. The new tasks are empty, so freeing them
  // posts nothing further and the chain ends.
  ~PostsOnDestruction() {
    if (MessageLoop* loop = MessageLoop::current()) {
      loop->PostTask("t", Closure([] {}));
      proxy->PostTask("t", Closure([] {}));
    }
  }
  scoped_refptr<MessageLoopProxy> proxy;
};

// The delays are 0, 1000 and 2000 ms, so the loop is destroyed holding both an immediate task and
// delayed ones.
TEST_P(MessageLoopTest, DestroyingLoopWithTasksThatPostWhileFreed) {
  auto loop = std::make_unique<MessageLoop>(GetParam());
  for (int i = 0; i < 3; ++i) {
    auto poster = std::make_shared<PostsOnDestruction>();
    poster->proxy = loop->message_loop_proxy();
    // Once this iteration ends the queued closure holds the last reference, so the destructor
    // above runs while the loop is freeing its tasks.
    loop->PostDelayedTask("t", Closure([poster] {}), i * 1000);
  }
  loop.reset();
  EXPECT_EQ(MessageLoop::current(), nullptr);
}

TEST_P(MessageLoopTest, TaskNamesAppearInVerboseLog) {
  // These are static because the log handler below is a lambda without captures and can reach no
  // ordinary locals.
  static std::mutex mutex;
  static std::vector<std::string>* lines = new std::vector<std::string>();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The list outlives the test body, so lines from the run with the other pump have to be
    // cleared first.
    lines->clear();
  }
  logging::SetLogMessageHandler(
      [](logging::LogSeverity, const char*, int, size_t, const std::string& str) {
        std::lock_guard<std::mutex> lock(mutex);
        lines->push_back(str);
        return true;
      });
  int old_level = logging::GetVlogLevel();
  // Task names are logged at level 3; the old level is put back below so that later tests are not
  // affected.
  logging::SetVlogLevel(3);
  {
    MessageLoop loop(GetParam());
    const char* seen_name = nullptr;
    loop.PostTask("duvazedi::Sample::DoThing",
                  Closure([&] { seen_name = MessageLoop::current()->current_task_name(); }));
    loop.RunUntilIdle();
    EXPECT_STREQ(seen_name, "duvazedi::Sample::DoThing");
    EXPECT_EQ(loop.current_task_name(), nullptr);
  }
  logging::SetVlogLevel(old_level);
  logging::SetLogMessageHandler(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  bool found = false;
  for (const std::string& line : *lines) {
    // Asks for the level, the source file and the task name in one line, so a name logged from
    // elsewhere does not count.
    if (line.find(":VERBOSE3:message_loop.cc(") != std::string::npos &&
        line.find("duvazedi::Sample::DoThing") != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << "lines logged: " << lines->size();
}

// On a test clock, delays pass only when the test advances the clock, to the microsecond,
// and tasks due together still run in the order posted.
TEST_P(MessageLoopTest, DelaysPassOnTheLoopsClockOnly) {
  // Declared before the loop and therefore destroyed after it, as a loop's clock must outlive the
  // loop.
  TestTickClock clock;
  MessageLoop loop(GetParam(), &clock);
  EXPECT_EQ(loop.tick_clock(), &clock);
  std::vector<std::string> order;
  auto record = [&](const char* what) {
    return Closure([&order, what] { order.push_back(what); });
  };
  loop.PostDelayedTask("t", record("ten-minutes"), TimeDelta::FromMinutes(10));
  loop.PostDelayedTask("t", record("one-minute-a"), TimeDelta::FromMinutes(1));
  loop.PostDelayedTask("t", record("one-minute-b"), TimeDelta::FromMinutes(1));
  loop.RunUntilIdle();
  EXPECT_TRUE(order.empty());

  // The clock now stands at 59,999,999 microseconds, one short of the first due time; the next
  // step brings it to exactly 60,000,000, which must be enough.
  clock.Advance(TimeDelta::FromMinutes(1) - TimeDelta::FromMicroseconds(1));
  loop.RunUntilIdle();
  EXPECT_TRUE(order.empty());
  clock.Advance(TimeDelta::FromMicroseconds(1));
  loop.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"one-minute-a", "one-minute-b"}));

  // 1 + 9 minutes reaches the ten-minute mark exactly, counted from when the task was posted.
  clock.Advance(TimeDelta::FromMinutes(9));
  loop.RunUntilIdle();
  EXPECT_EQ(order.back(), "ten-minutes");
}

// Timers schedule through the loop, so they follow its clock too; Reset restarts the
// countdown from the clock's present.
TEST_P(MessageLoopTest, TimersFollowTheLoopsClock) {
  TestTickClock clock;
  MessageLoop loop(GetParam(), &clock);
  int ticks = 0;
  int prompts = 0;
  RepeatingTimer repeating;
  repeating.Start(TimeDelta::FromMinutes(1), Closure([&] { ++ticks; }));
  OneShotTimer prompt;
  prompt.Start(TimeDelta::FromMinutes(10), Closure([&] { ++prompts; }));

  // Advances one period at a time and drains the loop after each step, so the repeating timer can
  // set its next tick from the new time.
  for (int minute = 1; minute <= 5; ++minute) {
    clock.Advance(TimeDelta::FromMinutes(1));
    loop.RunUntilIdle();
    EXPECT_EQ(ticks, minute);
  }
  // Five minutes have passed, so the prompt moves from minute 10 to minute 15. At minute 14, past
  // the old due time, it must still be silent; one more minute fires it.
  prompt.Reset();
  clock.Advance(TimeDelta::FromMinutes(9));
  loop.RunUntilIdle();
  EXPECT_EQ(prompts, 0);
  clock.Advance(TimeDelta::FromMinutes(1));
  loop.RunUntilIdle();
  EXPECT_EQ(prompts, 1);
  EXPECT_FALSE(prompt.IsRunning());
}

// A loop on another thread wakes when the clock moves and runs what became due, without
// being asked.
TEST_P(MessageLoopTest, AdvancingTheClockWakesALoopOnAnotherThread) {
  TestTickClock clock;
  Thread worker("worker");
  Thread::Options options;
  options.message_loop_type = GetParam();
  // The worker's loop measures its delays on the test's clock, so the ten minutes below cost no
  // real waiting.
  options.tick_clock = &clock;
  ASSERT_TRUE(worker.StartWithOptions(options));
  std::atomic<bool> ran{false};
  WaitableEvent done(true, false);
  ASSERT_TRUE(worker.message_loop_proxy()->PostDelayedTask("t", Closure([&] {
                                                             ran = true;
                                                             done.Signal();
                                                           }),
                                                           TimeDelta::FromMinutes(10)));
  // A round trip through the worker: the delayed task is queued and not yet due.
  WaitableEvent round_trip(true, false);
  ASSERT_TRUE(worker.message_loop_proxy()->PostTask("t", Closure([&] { round_trip.Signal(); })));
  ASSERT_TRUE(round_trip.TimedWait(kTimeout));
  EXPECT_FALSE(ran);

  // The clock notifies the loop from this thread, and the loop's observer method schedules work on
  // its pump. Without that wakeup the worker would sleep on and the wait below would time out.
  clock.Advance(TimeDelta::FromMinutes(10));
  EXPECT_TRUE(done.TimedWait(kTimeout));
  worker.Stop();
}

INSTANTIATE_TEST_SUITE_P(BothPumps, MessageLoopTest,
                         ::testing::Values(MessageLoop::TYPE_DEFAULT, MessageLoop::TYPE_GLIB),
                         [](const auto& info) {
                           // Gives the two runs readable suffixes, so a failure shows which pump
                           // it came from.
                           return info.param == MessageLoop::TYPE_GLIB ? "Glib" : "Default";
                         });

TEST(MessageLoopGlibTest, GlibSourcesAndPostedTasksInterleave) {
  MessageLoop loop(MessageLoop::TYPE_GLIB);
  ASSERT_NE(loop.glib_context(), nullptr);
  std::string trace;
  int chain = 0;
  // A GLib source at the default priority, attached to the loop's context.
  GSource* idle = g_idle_source_new();
  // Idle sources start at a lower priority, and GLib dispatches just the highest ready priority in
  // an iteration; left there, this source could be starved by the loop's own.
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  struct IdleState {
    std::string* trace;
    int runs = 0;
  } state{&trace};
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<IdleState*>(data);
        s->trace->push_back('g');
        // A GLib callback sees the loop as the current one and can post to it.
        EXPECT_NE(MessageLoop::current(), nullptr);
        EXPECT_EQ(g_main_context_get_thread_default(), MessageLoop::current()->glib_context());
        // Removes itself after 1000 runs, which bounds the trace if the posted tasks are slow to
        // finish.
        return ++s->runs < 1000 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &state, nullptr);
  g_source_attach(idle, loop.glib_context());

  // The function captures itself by reference to post its successor, so it must stay in scope
  // until Run returns. The hundredth step quits instead of posting.
  std::function<void()> step = [&] {
    trace.push_back('t');
    if (++chain < 100) {
      MessageLoop::current()->PostTask("t", Closure(step));
    } else {
      MessageLoop::current()->Quit();
    }
  };
  loop.PostTask("t", Closure(step));
  loop.Run();
  // The source may still be attached if it ran fewer than 1000 times. Destroying detaches it
  // before its state leaves the stack, and the unref drops the reference from creation.
  g_source_destroy(idle);
  g_source_unref(idle);

  EXPECT_EQ(chain, 100);
  // Each posted task yields to the GLib source and back: neither starves the other.
  size_t first_t = trace.find('t');
  size_t last_t = trace.rfind('t');
  int glib_between = 0;
  for (size_t i = first_t; i < last_t; ++i) glib_between += trace[i] == 'g';
  // A hundred tasks leave 99 gaps; asking for 50 GLib runs tolerates some uneven turns but not
  // starvation.
  EXPECT_GE(glib_between, 50) << trace;
}

TEST(MessageLoopGlibTest, BurstOfPostsCostsOneWakeup) {
  Thread thread("burst");
  Thread::Options options;
  options.message_loop_type = MessageLoop::TYPE_GLIB;
  ASSERT_TRUE(thread.StartWithOptions(options));
  // The cast is valid because the thread was started with TYPE_GLIB.
  auto* pump = static_cast<MessagePumpGlib*>(thread.message_loop()->pump());

  // Hold the loop busy inside a task so that the burst lands in an empty incoming queue.
  WaitableEvent running(true, false), release(true, false), done(true, false);
  thread.message_loop_proxy()->PostTask("t", Closure([&] {
                                          running.Signal();
                                          release.Wait();
                                        }));
  ASSERT_TRUE(running.TimedWait(kTimeout));
  // Read once the blocking task is running, so the wakeup that delivered that task is already
  // counted.
  int before = pump->wakeups();
  std::atomic<int> runs{0};
  for (int i = 0; i < 1000; ++i)
    thread.message_loop_proxy()->PostTask("t", Closure([&] { ++runs; }));
  // The first post finds the incoming queue empty and wakes the pump. The loop cannot empty the
  // queue while it is held in the task, so the other 999 add no wakeup.
  EXPECT_EQ(pump->wakeups() - before, 1);
  // Queued behind the burst, so by posting order its signal means that all 1000 tasks have run.
  thread.message_loop_proxy()->PostTask("t", Closure([&] { done.Signal(); }));
  release.Signal();
  ASSERT_TRUE(done.TimedWait(kTimeout));
  EXPECT_EQ(runs, 1000);
  thread.Stop();
}

TEST(MessageLoopGlibTest, QuitWhenIdleFromGlibCallbackReturns) {
  MessageLoop loop(MessageLoop::TYPE_GLIB);
  GSource* source = g_timeout_source_new(5);
  g_source_set_callback(
      source,
      [](gpointer) -> gboolean {
        // Called from a GLib callback with no task posted, so the pump has to notice the request
        // after dispatching a source, not just after running a task.
        MessageLoop::current()->QuitWhenIdle();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_source_attach(source, loop.glib_context());
  // The context holds its own reference after attaching, so the source lives on until its callback
  // returns G_SOURCE_REMOVE.
  g_source_unref(source);
  loop.Run();  // Would sleep forever if the quit request went unnoticed.
  SUCCEED();
}

// A delayed task that starts a timer leaves that timer's task behind in the loop's own
// queue; a task posted from a GLib callback just after must still run at once, not when
// the next delayed task falls due (here a minute later, in the wild often about a second).
TEST(MessageLoopGlibTest, TaskPostedAfterADelayedTaskRestartsATimerRunsAtOnce) {
  MessageLoop loop(MessageLoop::TYPE_GLIB);
  struct State {
    bool timer_restarted = false;
    TimeTicks posted;
    TimeTicks ran;
  } state;
  loop.PostDelayedTask("restart", Closure([&state] {
                         MessageLoop::current()->PostDelayedTask("later", Closure([] {}),
                                                                 TimeDelta::FromSeconds(60));
                         state.timer_restarted = true;
                       }),
                       TimeDelta::FromMilliseconds(1));
  // Ready in every iteration and dispatched after the loop's own source (same priority,
  // attached later): it posts in the same iteration as the delayed task ran.
  GSourceFuncs funcs = {
      [](GSource*, gint* timeout) -> gboolean {
        *timeout = 0;
        // Ready with a zero timeout, so GLib does not sleep while this source is attached; once it
        // is removed, the posted task depends on the loop's own wakeup.
        return TRUE;
      },
      [](GSource*) -> gboolean { return TRUE; },
      [](GSource*, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
      nullptr,
      nullptr,
      nullptr};
  GSource* poster = g_source_new(&funcs, sizeof(GSource));
  g_source_set_priority(poster, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      poster,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        // Spins until the delayed task has run, then posts a single time and removes itself.
        if (!s->timer_restarted) return G_SOURCE_CONTINUE;
        s->posted = TimeTicks::Now();
        MessageLoop::current()->PostTask("posted", Closure([s] {
                                           s->ran = TimeTicks::Now();
                                           MessageLoop::current()->Quit();
                                         }));
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  g_source_attach(poster, loop.glib_context());
  g_source_unref(poster);
  // Ends the run if the posted task stalls; ran then stays null and the check below reports it.
  loop.PostDelayedTask("give up", Closure([] { MessageLoop::current()->Quit(); }),
                       TimeDelta::FromMilliseconds(500));
  loop.Run();
  ASSERT_FALSE(state.ran.is_null()) << "the posted task did not run";
  // The limit lies well under the 500 ms of the fallback, so a task that ran merely because the
  // fallback woke the loop fails too.
  EXPECT_LT((state.ran - state.posted).InMilliseconds(), 100);
}

TEST(MessageLoopDeathTest, SecondLoopOnOneThreadIsFatal) {
  // The statement runs in a child process, so the fatal check ends that process and not the test
  // program; the pattern is matched against its error output.
  EXPECT_DEATH(
      {
        MessageLoop first;
        MessageLoop second;
      },
      "Check failed: !g_current_loop\\. ");
}

}  // namespace
}  // namespace base
