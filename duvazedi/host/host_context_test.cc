/*
 * Runs HostContext with real threads and checks the loops it hands out, the order in which its
 * threads start and end, and what is left when a start fails. The order tests inject threads that
 * write to a shared Journal when they are started and again from CleanUp, then compare the whole
 * list with the expected one. The other tests use the context's default threads. A context lives
 * in an inner scope, so its destructor has stopped the threads before the final expectations are
 * read.
 */
#include "duvazedi/host/host_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/waitable_event.h"
#include "duvazedi/base/plugin_message_loop_proxy.h"

namespace duvazedi {
namespace {

// Bounds each wait on another thread, so a task that never runs fails the test instead of hanging
// it.
constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(10);

// Where the substituted threads record their starts and their ends.
class Journal {
 public:
  // Needs the lock because start entries come from the thread that calls Start, while end entries
  // come from the threads that are ending.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Returns a copy made under the lock, so a test can compare it while other threads may still be
  // adding entries.
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class RecordingThread : public base::Thread {
 public:
  RecordingThread(const std::string& name, Journal* journal, bool fail)
      : base::Thread(name), journal_(journal), fail_(fail) {}
  // Must stop the thread here and not leave it to the base destructor. By then this class's part
  // is gone, so CleanUp would no longer reach the override and the end entry would be missing.
  ~RecordingThread() override { Stop(); }
  bool StartWithOptions(const Options& options) override {
    // Recorded before the failure check, so a refused start still leaves a start entry. It has no
    // matching end entry, because no thread ever ran.
    journal_->Add("start " + thread_name());
    if (fail_) return false;
    return base::Thread::StartWithOptions(options);
  }

 protected:
  void CleanUp() override { journal_->Add("end " + thread_name()); }

 private:
  Journal* journal_;
  bool fail_;
};

class RecordingJingleThread : public JingleThread {
 public:
  explicit RecordingJingleThread(Journal* journal) : journal_(journal) {}
  // Stops here for the same reason as RecordingThread: the CleanUp override and journal_ must
  // still exist while the thread ends.
  ~RecordingJingleThread() override { Stop(); }
  bool StartWithOptions(const Options& options) override {
    journal_->Add("start network");
    return JingleThread::StartWithOptions(options);
  }

 protected:
  void CleanUp() override { journal_->Add("end network"); }

 private:
  Journal* journal_;
};

class TestHostContext : public HostContext {
 public:
  // The value of failing selects a thread by name: "encode" makes only the encode thread refuse to
  // start. The network thread has no such switch. The threads are passed network first, which is
  // not the order in which they start.
  TestHostContext(Journal* journal, const std::string& failing)
      : HostContext(nullptr, nullptr, std::make_unique<RecordingJingleThread>(journal),
                    std::make_unique<RecordingThread>("main", journal, failing == "main"),
                    std::make_unique<RecordingThread>("encode", journal, failing == "encode"),
                    std::make_unique<RecordingThread>("desktop", journal, failing == "desktop")) {}
};

// Reads the OS name of the thread behind |loop| by running a task there.
std::string OsThreadName(base::MessageLoopProxy* proxy) {
  std::string name;
  base::WaitableEvent done(true, false);
  // The task writes name before it signals, and name is read only after a successful wait, so the
  // string needs no lock.
  proxy->PostTask("t", base::Closure([&] {
                    char buf[32] = {};
                    // Linux keeps at most 15 characters of a thread name, so the names expected
                    // below are cut: "ZevodederiEncod" is 10 characters plus 5.
                    pthread_getname_np(pthread_self(), buf, sizeof(buf));
                    name = buf;
                    done.Signal();
                  }));
  if (!done.TimedWait(kTimeout)) return "<timed out>";
  return name;
}

class NullBrowser : public PluginMessageLoopProxy::Delegate {
 public:
  // Refuses every request to run something on the plug-in thread. The test needs only the proxy's
  // identity and its thread check.
  bool RunOnPluginThread(base::TimeDelta, void (*)(void*), void*) override { return false; }
};

TEST(HostContextTest, StartsFourNamedThreadsAndHandsOutTheirLoops) {
  // The test thread plays the plug-in thread.
  NullBrowser browser;
  scoped_refptr<PluginMessageLoopProxy> ui = new PluginMessageLoopProxy(&browser);
  {
    // Declared after ui and in an inner scope, so the context and its threads are gone before the
    // proxy is detached below.
    HostContext context(nullptr, ui);
    ASSERT_TRUE(context.Start());
    EXPECT_EQ(context.io_message_loop(), nullptr);
    ASSERT_EQ(context.ui_message_loop(), ui.get());
    EXPECT_TRUE(context.ui_message_loop()->BelongsToCurrentThread());

    ASSERT_NE(context.main_message_loop(), nullptr);
    ASSERT_NE(context.encode_message_loop(), nullptr);
    ASSERT_NE(context.desktop_message_loop(), nullptr);
    ASSERT_NE(context.network_message_loop(), nullptr);
    ASSERT_NE(context.jingle_thread(), nullptr);
    // Both accessors must lead to the same proxy object, so that work posted through either
    // reaches one queue.
    EXPECT_EQ(context.network_message_loop(), context.jingle_thread()->message_loop_proxy().get());
    EXPECT_NE(context.jingle_thread()->context(), nullptr);

    EXPECT_EQ(OsThreadName(context.main_message_loop()->message_loop_proxy().get()),
              "ZevodederiMainT");
    EXPECT_EQ(OsThreadName(context.encode_message_loop()->message_loop_proxy().get()),
              "ZevodederiEncod");
    EXPECT_EQ(OsThreadName(context.desktop_message_loop()->message_loop_proxy().get()),
              "ZevodederiDeskt");
    EXPECT_EQ(OsThreadName(context.network_message_loop()), "ZevodederiNetwo");

    // The UI runner is the plug-in thread's, not any host thread's.
    bool ui_on_main = true;
    base::WaitableEvent done(true, false);
    context.main_message_loop()->PostTask("t", base::Closure([&] {
                                            // The flag starts out true, so the expectation below
                                            // passes only if this task really ran and wrote false.
                                            ui_on_main =
                                                context.ui_message_loop()->BelongsToCurrentThread();
                                            done.Signal();
                                          }));
    ASSERT_TRUE(done.TimedWait(kTimeout));
    EXPECT_FALSE(ui_on_main);
  }
  // The proxy holds a pointer to browser, so it is detached while browser still exists.
  ui->Detach();
}

TEST(HostContextTest, StartsInOrderAndStopsNetworkLast) {
  Journal journal;
  {
    TestHostContext context(&journal, "");
    ASSERT_TRUE(context.Start());
    EXPECT_EQ(journal.entries(), std::vector<std::string>({"start main", "start encode",
                                                           "start network", "start desktop"}));
  }
  // The end order is not the reverse of the start order. Network starts third but ends last, after
  // desktop, encode and main, so its loop is still there for whatever those threads post while
  // they stop.
  EXPECT_EQ(journal.entries(), std::vector<std::string>(
                                   {"start main", "start encode", "start network", "start desktop",
                                    "end desktop", "end encode", "end main", "end network"}));
}

TEST(HostContextTest, EncodeThreadFailingStopsTheStart) {
  Journal journal;
  {
    TestHostContext context(&journal, "encode");
    EXPECT_FALSE(context.Start());
    // A failed Start does not undo what it began: main keeps running and keeps its loop until the
    // context is destroyed. The threads from the failing one onwards have no loop.
    EXPECT_NE(context.main_message_loop(), nullptr);
    EXPECT_EQ(context.encode_message_loop(), nullptr);
    EXPECT_EQ(context.desktop_message_loop(), nullptr);
    EXPECT_EQ(context.network_message_loop(), nullptr);
  }
  // The network and desktop threads were never started; destruction stopped main.
  EXPECT_EQ(journal.entries(),
            std::vector<std::string>({"start main", "start encode", "end main"}));
}

TEST(HostContextTest, WorkPostedToTheNetworkThreadWhileOthersStopStillRuns) {
  std::atomic<bool> ran{false};
  base::WaitableEvent started(true, false);
  {
    HostContext context(nullptr, nullptr);
    ASSERT_TRUE(context.Start());
    scoped_refptr<base::MessageLoopProxy> network = context.network_message_loop();
    // A desktop-thread task that, as the thread stops, hands work to the network thread.
    struct PostOnDestroy {
      scoped_refptr<base::MessageLoopProxy> network;
      std::atomic<bool>* ran;
      ~PostOnDestroy() {
        network->PostTask("t", base::Closure([r = ran] { *r = true; }));
      }
    };
    auto poster = std::make_shared<PostOnDestroy>(PostOnDestroy{network, &ran});
    // The delay of 60000 ms is far longer than the test, so the closure is discarded with the
    // desktop thread's queue and does not run.
    context.desktop_message_loop()->PostDelayedTask("t", base::Closure([poster] {}), 60000);
    poster.reset();
  }
  EXPECT_TRUE(ran);
}

TEST(HostContextTest, DestroyingAContextThatNeverStartedReturnsAtOnce) {
  base::TimeTicks start = base::TimeTicks::Now();
  {
    HostContext context(nullptr, nullptr);
    EXPECT_EQ(context.main_message_loop(), nullptr);
    EXPECT_EQ(context.network_message_loop(), nullptr);
  }
  // One second is a generous limit. It only has to show that the destructor does not wait for
  // threads that were never started.
  EXPECT_LT(base::TimeTicks::Now() - start, base::TimeDelta::FromSeconds(1));
}

}  // namespace
}  // namespace duvazedi
