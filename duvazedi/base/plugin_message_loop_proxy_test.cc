#include "duvazedi/base/plugin_message_loop_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/death_test.h"
#include "base/testing/run_on_and_wait.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace duvazedi {
namespace {

// Bounds the waits, so that a lost task fails the test instead of hanging it.
constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

// Plays the browser: a thread whose loop stands for the plug-in thread. Calls are either
// handed to that loop at once (like NPN_PluginThreadAsyncCall / NPN_ScheduleTimer) or held
// until the test releases them, to let Detach come between scheduling and the call.
class FakeBrowser : public PluginMessageLoopProxy::Delegate {
 public:
  FakeBrowser() : plugin_thread_("plugin") { CHECK(plugin_thread_.Start()); }
  ~FakeBrowser() override { plugin_thread_.Stop(); }

  bool RunOnPluginThread(base::TimeDelta delay, void (*function)(void*), void* data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the refusal check, so the list counts refused requests too, and an empty
    // list proves the delegate was never asked.
    delays_.push_back(delay);
    if (refuse_) return false;
    if (hold_) {
      held_.push_back({function, data});
      return true;
    }
    return plugin_thread_.message_loop_proxy()->PostDelayedTask(
        "FakeBrowser::Call", base::Closure([function, data] { function(data); }), delay);
  }

  // Runs |task| on the plug-in thread and waits for it.
  void RunOnPluginThreadAndWait(std::function<void()> task) {
    // A timeout fails the test but returns only from this helper, as gtest's fatal assertions do;
    // the caller carries on.
    ASSERT_TRUE(base::RunOnAndWait(plugin_thread_.message_loop_proxy().get(),
                                   base::Closure(std::move(task)), kTimeout));
  }

  // Makes the held calls on the plug-in thread.
  void ReleaseHeld() {
    std::deque<std::pair<void (*)(void*), void*>> held;
    {
      // The calls are taken out under the lock but made without it: a task that posts again enters
      // RunOnPluginThread, which locks mutex_ itself.
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    RunOnPluginThreadAndWait([&] {
      for (auto& [function, data] : held) function(data);
    });
  }

  void set_hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  void set_refuse(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = refuse;
  }
  std::vector<base::TimeDelta> delays() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_;
  }
  base::Thread& plugin_thread() { return plugin_thread_; }

 private:
  base::Thread plugin_thread_;
  std::mutex mutex_;
  bool hold_ = false;
  bool refuse_ = false;
  std::deque<std::pair<void (*)(void*), void*>> held_;
  std::vector<base::TimeDelta> delays_;
};

struct Flag {
  explicit Flag(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
  ~Flag() { *flag = true; }
  std::shared_ptr<std::atomic<bool>> flag;
};

class PluginMessageLoopProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The constructor records the calling thread as the plug-in thread, so it has to run there.
    browser_.RunOnPluginThreadAndWait([&] { proxy_ = new PluginMessageLoopProxy(&browser_); });
  }
  void TearDown() override {
    // Detach needs the plug-in thread, so it comes before Stop. A test that gave up its reference
    // has left proxy_ null and must have detached already.
    if (proxy_) browser_.RunOnPluginThreadAndWait([&] { proxy_->Detach(); });
    browser_.plugin_thread().Stop();
    proxy_ = nullptr;
  }

  // A task that counts its runs and records its destruction in |freed|.
  base::Closure CountingTask(std::shared_ptr<std::atomic<bool>> freed) {
    // Copies of the closure share one Flag, so copying or dropping a copy sets nothing; the flag
    // turns true when the last copy is gone.
    auto flag = std::make_shared<Flag>(std::move(freed));
    return base::Closure([this, flag] {
      ++runs_;
      if (browser_.plugin_thread().message_loop_proxy()->BelongsToCurrentThread()) ++on_plugin_;
    });
  }

  FakeBrowser browser_;
  scoped_refptr<PluginMessageLoopProxy> proxy_;
  std::atomic<int> runs_{0};
  std::atomic<int> on_plugin_{0};
};

TEST_F(PluginMessageLoopProxyTest, TasksFromHostThreadsRunOnThePluginThread) {
  base::Thread host("ZevodederiMainThread");
  ASSERT_TRUE(host.Start());
  base::WaitableEvent last_ran(true, false);
  bool belongs_on_host = true;
  host.message_loop_proxy()->PostTask(
      "t", base::Closure([&] {
        belongs_on_host = proxy_->BelongsToCurrentThread();
        for (int i = 0; i < 10; ++i) {
          EXPECT_TRUE(proxy_->PostTask("duvazedi::Test::Task",
                                       CountingTask(std::make_shared<std::atomic<bool>>())));
        }
        // Posted last and with a delay, so the ten immediate tasks have run by the time this one
        // signals.
        EXPECT_TRUE(proxy_->PostDelayedTask("duvazedi::Test::Delayed",
                                            base::Closure([&] { last_ran.Signal(); }), 20));
      }));
  ASSERT_TRUE(last_ran.TimedWait(kTimeout));
  host.Stop();
  EXPECT_FALSE(belongs_on_host);
  EXPECT_FALSE(proxy_->BelongsToCurrentThread());  // the test's own thread
  bool belongs_on_plugin = false;
  browser_.RunOnPluginThreadAndWait([&] { belongs_on_plugin = proxy_->BelongsToCurrentThread(); });
  EXPECT_TRUE(belongs_on_plugin);
  EXPECT_EQ(runs_, 10);
  EXPECT_EQ(on_plugin_, 10);
  // Milliseconds become a time interval for the browser.
  std::vector<base::TimeDelta> delays = browser_.delays();
  // Ten immediate posts at indexes 0 to 9 and the delayed one at 10. RunOnPluginThreadAndWait
  // posts to the loop directly and adds no entry.
  ASSERT_EQ(delays.size(), 11u);
  EXPECT_EQ(delays[0], base::TimeDelta());
  EXPECT_EQ(delays[10], base::TimeDelta::FromMilliseconds(20));
}

TEST_F(PluginMessageLoopProxyTest, PostAfterDetachIsRefusedAndNeverRuns) {
  browser_.RunOnPluginThreadAndWait([&] { proxy_->Detach(); });
  auto freed = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(proxy_->PostTask("t", CountingTask(freed)));
  EXPECT_TRUE(*freed);
  EXPECT_FALSE(
      proxy_->PostDelayedTask("t", CountingTask(std::make_shared<std::atomic<bool>>()), 5));
  EXPECT_TRUE(browser_.delays().empty()) << "the browser was asked after Detach";
  // An empty round trip through the plug-in thread: an immediate task queued by mistake would have
  // run before it, so the zero below is meaningful.
  browser_.RunOnPluginThreadAndWait([] {});
  EXPECT_EQ(runs_, 0);
}

TEST_F(PluginMessageLoopProxyTest, CallThatComesBackAfterDetachDoesNothingAndFreesTheTask) {
  browser_.set_hold(true);
  auto freed_before = std::make_shared<std::atomic<bool>>(false);
  auto freed_after = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(proxy_->PostTask("t", CountingTask(freed_before)));
  browser_.ReleaseHeld();  // Still attached: runs.
  EXPECT_EQ(runs_, 1);
  EXPECT_TRUE(*freed_before);

  // While calls are held the delay is only recorded, so the test does not wait out the 1000 ms.
  ASSERT_TRUE(proxy_->PostDelayedTask("t", CountingTask(freed_after), 1000));
  browser_.RunOnPluginThreadAndWait([&] { proxy_->Detach(); });
  EXPECT_FALSE(*freed_after);  // The browser still holds the call.
  browser_.ReleaseHeld();
  EXPECT_EQ(runs_, 1);
  EXPECT_TRUE(*freed_after);
}

TEST_F(PluginMessageLoopProxyTest, RefusedScheduleReportsFalseAndFreesTheTask) {
  browser_.set_refuse(true);
  auto freed = std::make_shared<std::atomic<bool>>(false);
  // The flag is read straight after the post, so the refused task has to be freed before PostTask
  // returns.
  EXPECT_FALSE(proxy_->PostTask("t", CountingTask(freed)));
  EXPECT_TRUE(*freed);
  EXPECT_EQ(runs_, 0);
}

// The refused task owns an object whose destructor posts again. If the proxy freed the task while
// holding its lock, the nested post would wait for that lock on the thread that already has it.
// The post is made on a separate thread so that a deadlock shows up as a timeout.
TEST_F(PluginMessageLoopProxyTest, RefusedTaskWhoseDestructorPostsAgainDoesNotDeadlock) {
  browser_.set_refuse(true);
  struct PostsWhenFreed {
    scoped_refptr<PluginMessageLoopProxy> proxy;
    ~PostsWhenFreed() {
      proxy->PostTask("t", base::Closure([] {}));
    }
  };
  base::WaitableEvent returned(true, false);
  std::thread poster([&] {
    auto p = std::make_shared<PostsWhenFreed>(PostsWhenFreed{proxy_});
    base::Closure task([p] {});
    // Leaves the closure as the sole owner, so that dropping the refused task runs the destructor.
    p.reset();
    EXPECT_FALSE(proxy_->PostTask("t", std::move(task)));
    returned.Signal();
  });
  bool ok = returned.TimedWait(kTimeout);
  if (ok)
    poster.join();
  else
    poster.detach();  // a deadlocked poster cannot be joined
  ASSERT_TRUE(ok) << "post deadlocked on the proxy's own lock";
}

TEST_F(PluginMessageLoopProxyTest, ProxyLivesWhileACallIsInFlight) {
  browser_.set_hold(true);
  ASSERT_TRUE(proxy_->PostTask("t", CountingTask(std::make_shared<std::atomic<bool>>())));
  browser_.RunOnPluginThreadAndWait([&] { proxy_->Detach(); });
  proxy_ = nullptr;  // Only the held call keeps it alive now (ASan sees a use after free).
  browser_.ReleaseHeld();
  EXPECT_EQ(runs_, 0);
}

TEST(PluginMessageLoopProxyDeathTest, DetachOffThePluginThreadIsADebugFailure) {
  EXPECT_DCHECK_DEATH(
      {
        FakeBrowser browser;
        scoped_refptr<PluginMessageLoopProxy> proxy;
        browser.RunOnPluginThreadAndWait([&] { proxy = new PluginMessageLoopProxy(&browser); });
        proxy->Detach();
      },
      "Check failed: BelongsToCurrentThread\\(\\)\\. ");
}

}  // namespace
}  // namespace duvazedi
