// The whole video pipeline on a real display: the X11 capturer on the capture thread, the
// zlib row-based encoder on the encode thread, a client-side decoder behind the video stub
// on the network thread. What the client assembles must be what was drawn, and after a
// change only the changed blocks travel.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/lock.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/codec/decoder_row_based.h"
#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/screen_recorder.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "gtest/gtest.h"
#include "tests/capture/model_painter.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Decodes zlib row-based packets into a client-side screen, as a client would.
class DecodingVideoStub : public protocol::VideoStub {
 public:
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override {
    {
      base::AutoLock lock(lock_);
      std::string error;
      if (!decoder_->DecodePacket(*packet, &error)) {
        ADD_FAILURE() << error;
        failed_ = true;
      }
      if (packet->flags() & VideoPacket::END_OF_FRAME) frame_event_.Signal();
    }
    done.Run();
  }
  int GetPendingPackets() override { return 0; }

  // Waits until |frames| more frames have ended than when |since| was taken.
  int frames() {
    base::AutoLock lock(lock_);
    return decoder_->frames();
  }
  bool WaitForFrames(int since, int frames) {
    for (;;) {
      {
        base::AutoLock lock(lock_);
        if (decoder_->frames() >= since + frames) return true;
        frame_event_.Reset();
      }
      if (!frame_event_.TimedWait(base::TimeDelta::FromSeconds(10))) return false;
    }
  }
  // The screen as 0xRRGGBB pixels; black where nothing was received.
  std::vector<uint32_t> screen() {
    base::AutoLock lock(lock_);
    std::vector<uint32_t> pixels(kWidth * kHeight, 0);
    const ScreenSize size = decoder_->size();
    for (int y = 0; y < kHeight && y < size.height(); ++y) {
      for (int x = 0; x < kWidth && x < size.width(); ++x) {
        pixels[y * kWidth + x] = decoder_->PixelAt(x, y);
      }
    }
    return pixels;
  }
  // Waits until the client's screen is |expected|; false after |timeout|.
  bool WaitForScreen(const std::vector<uint32_t>& expected,
                     base::TimeDelta timeout = base::TimeDelta::FromSeconds(10)) {
    const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
    for (;;) {
      {
        base::AutoLock lock(lock_);
        frame_event_.Reset();
      }
      if (screen() == expected) return true;
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta() || !frame_event_.TimedWait(left)) return screen() == expected;
    }
  }
  // The rectangles received since the last call.
  ScreenRegion TakeReceivedRegion() {
    base::AutoLock lock(lock_);
    ScreenRegion region;
    region.Swap(decoder_->updated_region());
    return region;
  }
  bool failed() {
    base::AutoLock lock(lock_);
    return failed_ || decoder_->size() != ScreenSize(kWidth, kHeight);
  }

 private:
  base::Lock lock_;
  base::WaitableEvent frame_event_{true, false};
  std::unique_ptr<DecoderRowBased> decoder_ = DecoderRowBased::CreateZlibDecoder();
  bool failed_ = false;
};

class StubConnection : public protocol::ConnectionToClient {
 public:
  protocol::Session* session() override { return nullptr; }
  void Disconnect() override {}
  void UpdateSequenceNumber(int64_t) override {}
  protocol::VideoStub* video_stub() override { return &stub_; }
  protocol::ClientStub* client_stub() override { return nullptr; }
  void set_clipboard_stub(protocol::ClipboardStub*) override {}
  void set_host_stub(protocol::HostStub*) override {}
  void set_input_stub(protocol::InputStub*) override {}
  DecodingVideoStub* stub() { return &stub_; }

 private:
  DecodingVideoStub stub_;
};

int CountMismatches(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

// Counts the captures the recorder asks for; everything else goes to the real capturer.
class CountingCapturer : public Capturer {
 public:
  explicit CountingCapturer(std::unique_ptr<Capturer> capturer) : capturer_(std::move(capturer)) {}
  int captures() const { return captures_; }

  void OnScreenConfigurationChanged() override { capturer_->OnScreenConfigurationChanged(); }
  media::VideoFrame::Format pixel_format() const override { return capturer_->pixel_format(); }
  void ClearInvalidRegion() override { capturer_->ClearInvalidRegion(); }
  void InvalidateRegion(const ScreenRegion& region) override {
    capturer_->InvalidateRegion(region);
  }
  void InvalidateScreen(const ScreenSize& size) override { capturer_->InvalidateScreen(size); }
  void InvalidateFullScreen() override { capturer_->InvalidateFullScreen(); }
  void CaptureInvalidRegion(const CaptureCompletedCallback& callback) override {
    ++captures_;
    capturer_->CaptureInvalidRegion(callback);
  }
  ScreenSize size_most_recent() const override { return capturer_->size_most_recent(); }
  bool WatchChanges(const base::Closure& on_change) override {
    return capturer_->WatchChanges(on_change);
  }
  base::TimeDelta TimeUntilCaptureNeeded() override { return capturer_->TimeUntilCaptureNeeded(); }

 private:
  std::unique_ptr<Capturer> capturer_;
  std::atomic<int> captures_{0};
};

struct PipelineCase {
  const char* name;
  bool damage;  // whether the display has the DAMAGE extension
};

// The pipeline on a private display, with and without the DAMAGE extension: with it the
// capturer reads what the server reports changed, without it captures poll.
class CapturePipelineTest : public testing::TestWithParam<PipelineCase> {
 protected:
  void SetUp() override {
    std::vector<std::string> args;
    if (!GetParam().damage) args = {"-extension", "DAMAGE"};
    ASSERT_TRUE(xvfb_.Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", args))
        << "cannot start Xvfb: " << xvfb_.error();
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ASSERT_TRUE(painter_.Connect(xvfb_.display()));
    painter_.Fill(ScreenRect::MakeXYWH(0, 0, kWidth, kHeight), 0x102030);
    painter_.Fill(ScreenRect::MakeXYWH(10, 10, 100, 60), 0xFFEE00);
    painter_.Sync();

    ASSERT_TRUE(capture_.Start() && encode_.Start() && network_.Start());
    std::unique_ptr<Capturer> capturer = Capturer::Create();
    ASSERT_TRUE(capturer);
    capturer_ = std::make_unique<CountingCapturer>(std::move(capturer));
    recorder_ = base::MakeRefCounted<ScreenRecorder>(
        capture_.message_loop(), encode_.message_loop(), network_.message_loop_proxy(),
        capturer_.get(), EncoderRowBased::CreateZlibEncoder());
    // As the host does: the connection, then the start, on the network thread.
    network_.message_loop_proxy()->PostTask("duvazedi::CapturePipelineTest::Start", [this] {
      recorder_->AddConnection(&connection_);
      recorder_->Start();
    });
  }

  void TearDown() override {
    if (recorder_) {
      base::WaitableEvent stopped(true, false);
      recorder_->Stop([&stopped] { stopped.Signal(); });
      EXPECT_TRUE(stopped.TimedWait(base::TimeDelta::FromSeconds(10)));
      recorder_ = nullptr;
    }
    capture_.Stop();
    encode_.Stop();
    network_.Stop();
    capturer_.reset();
  }

  DecodingVideoStub* client() { return connection_.stub(); }

  XvfbProcess xvfb_;
  ModelPainter painter_;
  base::Thread capture_{"ZevodederiMainThread"}, encode_{"ZevodederiEncodeThread"},
      network_{"ZevodederiNetworkThread"};
  std::unique_ptr<CountingCapturer> capturer_;
  StubConnection connection_;
  scoped_refptr<ScreenRecorder> recorder_;
};

TEST_P(CapturePipelineTest, ClientSeesWhatWasDrawnAndOnlyChangesTravel) {
  // Both buffers are new at first: the whole screen goes out twice.
  ASSERT_TRUE(client()->WaitForFrames(0, 2));
  ASSERT_TRUE(client()->WaitForScreen(painter_.model()))
      << CountMismatches(painter_.model(), client()->screen()) << " pixels differ";
  EXPECT_FALSE(client()->failed());

  client()->TakeReceivedRegion();
  painter_.Fill(ScreenRect::MakeXYWH(200, 150, 20, 20), 0x00FF00);  // blocks (192,128)-(224,192)
  painter_.Sync();
  ASSERT_TRUE(client()->WaitForScreen(painter_.model()))
      << CountMismatches(painter_.model(), client()->screen()) << " pixels differ";
  ScreenRegion received = client()->TakeReceivedRegion();
  ScreenRegion outside_change = received;
  outside_change.Subtract(ScreenRect::MakeLTRB(192, 128, 224, 192));
  EXPECT_TRUE(outside_change.is_empty()) << "sent beyond the change: " << outside_change;
  EXPECT_FALSE(received.is_empty());
  EXPECT_FALSE(client()->failed());
}

// A still screen sends nothing. With damage it is not even captured, and a change drawn
// then is captured and sent at once, long before the next full-screen check would have
// found it; without damage captures go on polling.
TEST_P(CapturePipelineTest, StillScreenSendsNothingAndAChangeIsSentAtOnce) {
  ASSERT_TRUE(client()->WaitForFrames(0, 2));
  ASSERT_TRUE(client()->WaitForScreen(painter_.model()));
  const int frames = client()->frames();
  const int captures = capturer_->captures();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(frames, client()->frames());
  if (GetParam().damage) {
    EXPECT_EQ(captures, capturer_->captures());
  } else {
    EXPECT_GE(capturer_->captures() - captures, 4);
  }

  const base::TimeTicks drawn = base::TimeTicks::Now();
  painter_.Fill(ScreenRect::MakeXYWH(40, 150, 30, 10), 0xFF00FF);
  painter_.Sync();
  ASSERT_TRUE(client()->WaitForScreen(painter_.model(), base::TimeDelta::FromSeconds(2)));
  // The full-screen check comes every 3 s; far below that, the damage report was used.
  EXPECT_LT((base::TimeTicks::Now() - drawn).InMilliseconds(), 1500);
  EXPECT_GT(client()->frames(), frames);
}

INSTANTIATE_TEST_SUITE_P(Displays, CapturePipelineTest,
                         testing::Values(PipelineCase{"Damage", true},
                                         PipelineCase{"WithoutDamage", false}),
                         [](const testing::TestParamInfo<PipelineCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace duvazedi
