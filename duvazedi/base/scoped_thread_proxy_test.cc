#include "duvazedi/base/scoped_thread_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/message_loop.h"
#include "base/testing/death_test.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace duvazedi {
namespace {

struct Flag {
  explicit Flag(std::shared_ptr<bool> f) : flag(std::move(f)) {}
  ~Flag() { *flag = true; }
  std::shared_ptr<bool> flag;
};

class ScopedThreadProxyTest : public ::testing::Test {
 protected:
  base::Closure Task(int* runs) {
    return base::Closure([runs] { ++*runs; });
  }
  // Runs the loop until a Quit posted here comes due, so tasks due well before that have run on
  // return.
  void RunFor(int64_t ms) {
    loop_.PostDelayedTask("t", base::Closure([this] { loop_.Quit(); }), ms);
    loop_.Run();
  }
  base::MessageLoop loop_;
};

TEST_F(ScopedThreadProxyTest, PostedTasksRunWhileActive) {
  ScopedThreadProxy proxy(loop_.message_loop_proxy());
  int runs = 0;
  proxy.PostTask("t", Task(&runs));
  proxy.PostDelayedTask("t", Task(&runs), 5);
  RunFor(30);
  EXPECT_EQ(runs, 2);
}

TEST_F(ScopedThreadProxyTest, DetachCancelsQueuedAndDelayedTasks) {
  // A 200 ms post, detached after 100 ms: nothing runs (the pattern of a UI timer that is
  // torn down before it fires).
  ScopedThreadProxy proxy(loop_.message_loop_proxy());
  int runs = 0;
  auto freed = std::make_shared<bool>(false);
  auto flag = std::make_shared<Flag>(freed);
  proxy.PostDelayedTask("t", base::Closure([&runs, flag] { ++runs; }), 200);
  // Leaves the closure as the sole owner of the Flag, so freed turns true only when the closure
  // itself is destroyed.
  flag.reset();
  proxy.PostTask("t", Task(&runs));
  loop_.PostDelayedTask("t", base::Closure([&] { proxy.Detach(); }), 100);
  // Queued behind the Detach: also cancelled.
  loop_.PostDelayedTask("t", base::Closure([&] { proxy.PostTask("t", Task(&runs)); }), 120);
  // Long enough for the cancelled 200 ms task to come due, which is when it is freed.
  RunFor(300);
  EXPECT_EQ(runs, 1);  // only the immediate task, which ran before Detach
  EXPECT_TRUE(*freed) << "the cancelled task was not freed when its time came";
}

TEST_F(ScopedThreadProxyTest, DestroyingTheWrapperCancelsAndTheCoreLivesOn) {
  int runs = 0;
  {
    // Destroyed before the loop has run at all, so even the immediate task is cancelled.
    ScopedThreadProxy proxy(loop_.message_loop_proxy());
    proxy.PostTask("t", Task(&runs));
    proxy.PostDelayedTask("t", Task(&runs), 10);
  }
  RunFor(30);
  EXPECT_EQ(runs, 0);
}

TEST_F(ScopedThreadProxyTest, WorksOnAnotherThreadsRunner) {
  base::Thread thread("ZevodederiMainThread");
  ASSERT_TRUE(thread.Start());
  base::WaitableEvent done(true, false);
  std::atomic<int> runs{0};
  thread.message_loop_proxy()->PostTask(
      "t", base::Closure([&] {
        auto* proxy = new ScopedThreadProxy(thread.message_loop_proxy());
        proxy->PostTask("t", base::Closure([&] { ++runs; }));
        proxy->PostDelayedTask("t", base::Closure([&] { ++runs; }), 1000);
        base::MessageLoop::current()->PostTask(
            "t", base::Closure([&, proxy] {
              delete proxy;  // the delayed task is still queued; it must do nothing later
              done.Signal();
            }));
      }));
  ASSERT_TRUE(done.TimedWait(base::TimeDelta::FromSeconds(10)));
  thread.Stop();
  EXPECT_EQ(runs, 1);
}

TEST(ScopedThreadProxyDeathTest, DetachOffTheRunnersThreadIsADebugFailure) {
  EXPECT_DCHECK_DEATH(
      {
        base::Thread thread("other");
        thread.Start();
        ScopedThreadProxy proxy(thread.message_loop_proxy());
      },
      "Check failed: message_loop_->BelongsToCurrentThread\\(\\)\\. ");
}

}  // namespace
}  // namespace duvazedi
