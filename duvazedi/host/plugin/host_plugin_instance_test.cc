// The plug-in instance against a fake browser: where posted work goes (the asynchronous
// call, or a one-shot timer in whole milliseconds) and an object the host cannot start.
#include "duvazedi/host/plugin/host_plugin_instance.h"

#include <gtest/gtest.h>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/plugin/browser_functions.h"
#include "duvazedi/host/plugin/testing/fake_browser.h"

namespace duvazedi {
namespace {

class HostPluginInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBrowserFunctions(browser_.functions()); }
  void TearDown() override {
    instance_.reset();
    EXPECT_EQ(0, browser_.live_allocations());
    SetBrowserFunctions(nullptr);
  }

  void Make(HostNPScriptObject::Factories factories) {
    instance_ =
        std::make_unique<HostPluginInstance>(browser_.npp(), NP_EMBED, std::move(factories));
    browser_.npp()->pdata = instance_.get();
  }

  static void Count(void* data) { ++*static_cast<int*>(data); }

  base::MessageLoop loop_;
  FakeBrowser browser_;
  std::unique_ptr<HostPluginInstance> instance_;
};

TEST_F(HostPluginInstanceTest, NoDelayIsAnAsyncCallAndADelayAOneShotTimer) {
  Make(HostNPScriptObject::Factories());
  int runs = 0;
  ASSERT_TRUE(instance_->RunOnPluginThread(base::TimeDelta(), &Count, &runs));
  EXPECT_EQ(1, browser_.async_calls());
  EXPECT_TRUE(browser_.timer_intervals().empty());
  ASSERT_TRUE(instance_->RunOnPluginThread(base::TimeDelta::FromMicroseconds(1500), &Count, &runs));
  EXPECT_EQ(1, browser_.async_calls());
  EXPECT_EQ((std::vector<uint32_t>{1}), browser_.timer_intervals());
  ASSERT_TRUE(base::RunLoopUntil([&] { return runs == 2; }));
  // Each timer runs its function once.
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(20));
  EXPECT_EQ(2, runs);
}

// A call still waiting for its timer when the instance goes is made then, once: what it
// carries is freed with it.
TEST_F(HostPluginInstanceTest, CallsWaitingForTheirTimerAreMadeWhenTheInstanceGoes) {
  Make(HostNPScriptObject::Factories());
  int runs = 0;
  ASSERT_TRUE(instance_->RunOnPluginThread(base::TimeDelta::FromMinutes(60), &Count, &runs));
  EXPECT_EQ(0, runs);
  instance_.reset();
  EXPECT_EQ(1, runs);
}

TEST_F(HostPluginInstanceTest, NoScriptableObjectWhenTheHostCannotStart) {
  HostNPScriptObject::Factories factories;
  factories.context = [](scoped_refptr<base::MessageLoopProxy>) {
    return std::unique_ptr<HostContext>();
  };
  Make(std::move(factories));
  EXPECT_EQ(nullptr, instance_->GetScriptableObject());
}

}  // namespace
}  // namespace duvazedi
