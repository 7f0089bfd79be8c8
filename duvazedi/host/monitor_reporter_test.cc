#include "duvazedi/host/monitor_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/proto/control.pb.h"
#include "duvazedi/protocol/client_stub.h"

namespace duvazedi {
namespace {

class FakeMonitorSource : public MonitorSource {
 public:
  bool Start(Delegate* delegate, std::string* error) override {
    if (fail) {
      *error = "no RandR";
      return false;
    }
    delegate_ = delegate;
    return true;
  }
  void Stop() override { delegate_ = nullptr; }
  Delegate* delegate_ = nullptr;
  bool fail = false;
};

class RecordingClient : public protocol::ClientStub {
 public:
  void SetCursorShape(const protocol::CursorShape&) override {}
  void SetCursorPosition(const protocol::CursorPosition&) override {}
  void InjectClipboardEvent(const protocol::ClipboardEvent&) override {}
  void SetMonitorLayout(const protocol::MonitorLayout& layout) override {
    layouts.push_back(layout);
  }
  void SetHostState(const protocol::HostState&) override {}
  std::vector<protocol::MonitorLayout> layouts;
};

Monitor At(int x, int width, const char* name) {
  return {ScreenRect::MakeXYWH(x, 0, width, 600), name, x == 0};
}

TEST(MonitorReporterTest, TheClientHearsEachChangeOnceAndNothingAfterTheEnd) {
  base::MessageLoop loop;
  FakeMonitorSource source;
  RecordingClient client;
  {
    MonitorReporter reporter(&source, &client);
    ASSERT_TRUE(reporter.Start());
    source.delegate_->OnMonitorsChanged({At(0, 1024, "A"), At(1024, 800, "B")});
    source.delegate_->OnMonitorsChanged({At(0, 1024, "A"), At(1024, 800, "B")});
    loop.RunUntilIdle();
    ASSERT_EQ(1u, client.layouts.size());
    ASSERT_EQ(2, client.layouts[0].monitors_size());
    const protocol::MonitorRect& b = client.layouts[0].monitors(1);
    EXPECT_EQ((std::vector<int>{1024, 0, 800, 600}),
              (std::vector<int>{b.x(), b.y(), b.width(), b.height()}));
    EXPECT_EQ("B", b.name());
    EXPECT_TRUE(client.layouts[0].monitors(0).primary());

    // One monitor left: nothing to choose from, so an empty layout.
    source.delegate_->OnMonitorsChanged({At(0, 1024, "A")});
    loop.RunUntilIdle();
    ASSERT_EQ(2u, client.layouts.size());
    EXPECT_EQ(0, client.layouts[1].monitors_size());
    source.delegate_->OnMonitorsChanged({At(0, 1024, "A"), At(1024, 640, "C")});
  }
  EXPECT_EQ(nullptr, source.delegate_);
  loop.RunUntilIdle();  // a report posted before the end goes nowhere
  EXPECT_EQ(2u, client.layouts.size());

  source.fail = true;
  MonitorReporter failing(&source, &client);
  EXPECT_FALSE(failing.Start());
}

}  // namespace
}  // namespace duvazedi
