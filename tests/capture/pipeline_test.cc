// The whole video pipeline on a real display: the X11 capturer on the capture thread, the
// zlib row-based encoder on the encode thread, a client-side decoder behind the video stub
// on the network thread. What the client assembles must be what was drawn, and after a
// change only the changed blocks travel.
#include <stdlib.h>
#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/lock.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/codec/decoder_row_based.h"
#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/host/capturer.h"
#include "duvazedi/host/screen_recorder.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "gtest/gtest.h"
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

// Draws filled rectangles on the root window and keeps the expected screen.
class RootPainter {
 public:
  explicit RootPainter(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~RootPainter() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  void Fill(const ScreenRect& r, uint32_t rgb) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_gcontext_t gc = xcb_generate_id(c_);
    uint32_t values[] = {rgb};
    xcb_create_gc(c_, gc, screen->root, XCB_GC_FOREGROUND, values);
    xcb_rectangle_t rect = {static_cast<int16_t>(r.left()), static_cast<int16_t>(r.top()),
                            static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())};
    xcb_poly_fill_rectangle(c_, screen->root, gc, 1, &rect);
    xcb_free_gc(c_, gc);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // wait for it
    for (int y = r.top(); y < r.bottom(); ++y) {
      for (int x = r.left(); x < r.right(); ++x) model_[y * kWidth + x] = rgb;
    }
  }
  const std::vector<uint32_t>& model() const { return model_; }

 private:
  xcb_connection_t* c_;
  std::vector<uint32_t> model_ = std::vector<uint32_t>(kWidth * kHeight, 0);
};

int CountMismatches(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

TEST(CapturePipelineTest, ClientSeesWhatWasDrawnAndOnlyChangesTravel) {
  XvfbProcess xvfb;
  ASSERT_TRUE(xvfb.Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"))
      << "cannot start Xvfb: " << xvfb.error();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  RootPainter painter(xvfb.display());
  ASSERT_TRUE(painter.ok());
  painter.Fill(ScreenRect::MakeXYWH(0, 0, kWidth, kHeight), 0x102030);
  painter.Fill(ScreenRect::MakeXYWH(10, 10, 100, 60), 0xFFEE00);

  base::Thread capture("ZevodederiMainThread"), encode("ZevodederiEncodeThread"),
      network("ZevodederiNetworkThread");
  ASSERT_TRUE(capture.Start() && encode.Start() && network.Start());
  std::unique_ptr<Capturer> capturer = Capturer::Create();
  ASSERT_TRUE(capturer);
  StubConnection connection;
  auto recorder = base::MakeRefCounted<ScreenRecorder>(
      capture.message_loop(), encode.message_loop(), network.message_loop_proxy(), capturer.get(),
      EncoderRowBased::CreateZlibEncoder());
  network.message_loop_proxy()->PostTask("duvazedi::CapturePipelineTest::Add",
                                         [&] { recorder->AddConnection(&connection); });
  recorder->Start();

  // With at most two frames in flight, the third frame to end after the drawing was
  // captured after it.
  DecodingVideoStub* client = connection.stub();
  ASSERT_TRUE(client->WaitForFrames(0, 3));
  EXPECT_EQ(0, CountMismatches(painter.model(), client->screen()));
  EXPECT_FALSE(client->failed());

  client->TakeReceivedRegion();
  int frames = client->frames();
  painter.Fill(ScreenRect::MakeXYWH(200, 150, 20, 20), 0x00FF00);  // blocks (192,128)-(224,192)
  ASSERT_TRUE(client->WaitForFrames(frames, 3));
  EXPECT_EQ(0, CountMismatches(painter.model(), client->screen()));
  ScreenRegion received = client->TakeReceivedRegion();
  ScreenRegion outside_change = received;
  outside_change.Subtract(ScreenRect::MakeLTRB(192, 128, 224, 192));
  EXPECT_TRUE(outside_change.is_empty()) << "sent beyond the change: " << outside_change;
  EXPECT_FALSE(received.is_empty());
  EXPECT_FALSE(client->failed());

  base::WaitableEvent stopped(true, false);
  recorder->Stop([&stopped] { stopped.Signal(); });
  ASSERT_TRUE(stopped.TimedWait(base::TimeDelta::FromSeconds(10)));
  recorder = nullptr;
  capture.Stop();
  encode.Stop();
  network.Stop();
  capturer.reset();
}

}  // namespace
}  // namespace duvazedi
