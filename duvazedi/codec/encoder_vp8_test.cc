#include "duvazedi/codec/encoder_vp8.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/testing/scoped_log_capture.h"
#include "duvazedi/codec/testing/codec_test_util.h"
#include "duvazedi/codec/yuv_convert.h"

namespace duvazedi {
namespace {

constexpr int kAllFlags =
    VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET | VideoPacket::END_OF_FRAME;

// libvpx's own decoder, as a client would use it.
class Vp8Decoder {
 public:
  Vp8Decoder() {
    EXPECT_EQ(VPX_CODEC_OK, vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), nullptr, 0));
  }
  ~Vp8Decoder() { vpx_codec_destroy(&codec_); }

  // The decoded frame, or null.
  const vpx_image_t* Decode(const std::string& data) {
    if (vpx_codec_decode(&codec_, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                         nullptr, 0) != VPX_CODEC_OK) {
      ADD_FAILURE() << "decode failed: " << vpx_codec_error(&codec_);
      return nullptr;
    }
    vpx_codec_iter_t iter = nullptr;
    return vpx_codec_get_frame(&codec_, &iter);
  }

 private:
  vpx_codec_ctx_t codec_;
};

double Psnr(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, int w, int h) {
  double sse = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double d = double(a[y * a_stride + x]) - double(b[y * b_stride + x]);
      sse += d * d;
    }
  if (sse == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * w * h / sse);
}

// PSNR of the Y, U and V planes of |image| against the conversion of |frame|.
std::vector<double> PlanePsnr(TestFrame& frame, const vpx_image_t* image) {
  const int w = frame.width & ~1, h = frame.height & ~1;
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  SelectedRgb32ToYuvFunction()(frame.pixels.data(), y.data(), u.data(), v.data(), w, h,
                               frame.stride, w, w / 2);
  return {Psnr(y.data(), w, image->planes[0], image->stride[0], w, h),
          Psnr(u.data(), w / 2, image->planes[1], image->stride[1], w / 2, h / 2),
          Psnr(v.data(), w / 2, image->planes[2], image->stride[2], w / 2, h / 2)};
}

std::vector<ScreenRect> DirtyRects(const VideoPacket& p) {
  std::vector<ScreenRect> rects;
  for (const Rect& r : p.dirty_rects())
    rects.push_back(ScreenRect::MakeXYWH(r.x(), r.y(), r.width(), r.height()));
  return rects;
}

// Collects the encoder's error lines while a test runs.
using LogCapture = logging::ScopedLogCapture;

class EncoderVp8Test : public testing::Test {
 protected:
  // Encodes one frame and returns its only packet.
  const VideoPacket& EncodeOne(scoped_refptr<CaptureData> data) {
    out_.packets.clear();
    encoder_.Encode(data, false, out_.callback());
    EXPECT_EQ(1u, out_.packets.size());
    if (out_.packets.empty()) out_.packets.emplace_back(new VideoPacket());
    return *out_.packets[0];
  }

  EncoderVp8 encoder_;
  PacketCollector out_;
};

TEST_F(EncoderVp8Test, StreamDecodesCloseToSource) {
  TestFrame frame(320, 240);
  Vp8Decoder decoder;
  for (int i = 0; i < 5; ++i) {
    frame.FillScene(i * 7);
    auto data = frame.MakeCaptureData({ScreenRect::MakeSize(ScreenSize(320, 240))});
    data->set_capture_time_ms(11 + i);
    data->set_client_sequence_number(1000 + i);
    const VideoPacket& p = EncodeOne(data);
    EXPECT_EQ(kAllFlags, p.flags());
    EXPECT_EQ(VideoPacketFormat::ENCODING_VP8, p.format().encoding());
    EXPECT_EQ(320, p.format().screen_width());
    EXPECT_EQ(240, p.format().screen_height());
    EXPECT_EQ(11 + i, p.capture_time_ms());
    EXPECT_EQ(1000 + i, p.client_sequence_number());
    ASSERT_FALSE(p.data().empty());
    const vpx_image_t* image = decoder.Decode(p.data());
    ASSERT_TRUE(image);
    EXPECT_EQ(320u, image->d_w);
    EXPECT_EQ(240u, image->d_h);
    std::vector<double> psnr = PlanePsnr(frame, image);
    RecordProperty("psnr_y_frame" + std::to_string(i), std::to_string(psnr[0]));
    std::cout << "frame " << i << " PSNR Y " << psnr[0] << " U " << psnr[1] << " V " << psnr[2]
              << " dB, " << p.data().size() << " bytes\n";
    EXPECT_GT(psnr[0], 30.0);
    EXPECT_GT(psnr[1], 30.0);
    EXPECT_GT(psnr[2], 30.0);
  }
}

// Only the changed rectangles are converted: the rest of the decoded picture keeps the
// earlier content even though every source pixel has changed.
TEST_F(EncoderVp8Test, OnlyDirtyRectanglesAreTaken) {
  TestFrame first(64, 64), second(64, 64);
  first.FillScene(0);
  Vp8Decoder decoder;
  decoder.Decode(EncodeOne(first.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 64, 64)})).data());
  // Second frame: white everywhere, but only the top-left block is reported.
  std::fill(second.pixels.begin(), second.pixels.end(), 255);
  const vpx_image_t* image = decoder.Decode(
      EncodeOne(second.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 16, 16)})).data());
  ASSERT_TRUE(image);
  EXPECT_GT(image->planes[0][5 * image->stride[0] + 5], 220);  // inside: white (235)
  // The bottom half still shows the first frame.
  std::vector<uint8_t> y(64 * 64), u(32 * 32), v(32 * 32);
  SelectedRgb32ToYuvFunction()(first.pixels.data(), y.data(), u.data(), v.data(), 64, 64,
                               first.stride, 64, 32);
  EXPECT_GT(Psnr(y.data() + 32 * 64, 64, image->planes[0] + 32 * image->stride[0], image->stride[0],
                 64, 32),
            30.0);
}

// Rectangles become even-aligned and clipped to the even part of the image, in order.
TEST_F(EncoderVp8Test, DirtyRectsAreAlignedAndClipped) {
  const struct {
    ScreenSize size;
    std::vector<ScreenRect> in;
    std::vector<ScreenRect> out;
  } kCases[] = {
      {{64, 64}, {ScreenRect::MakeLTRB(3, 5, 10, 11)}, {ScreenRect::MakeLTRB(2, 4, 10, 12)}},
      {{64, 64}, {ScreenRect::MakeLTRB(31, 0, 33, 2)}, {ScreenRect::MakeLTRB(30, 0, 34, 2)}},
      {{33, 17}, {ScreenRect::MakeLTRB(0, 0, 33, 17)}, {ScreenRect::MakeLTRB(0, 0, 32, 16)}},
      {{64, 64}, {ScreenRect::MakeLTRB(-10, -10, 5, 5)}, {ScreenRect::MakeLTRB(0, 0, 6, 6)}},
      {{64, 64}, {ScreenRect::MakeLTRB(70, 0, 90, 10)}, {}},
      {{64, 64}, {}, {}},
      {{64, 64},
       {ScreenRect::MakeLTRB(40, 0, 50, 4), ScreenRect::MakeLTRB(0, 20, 8, 30)},
       {ScreenRect::MakeLTRB(40, 0, 50, 4), ScreenRect::MakeLTRB(0, 20, 8, 30)}},
  };
  for (const auto& c : kCases) {
    TestFrame frame(c.size.width(), c.size.height());
    frame.FillNoise(9);
    const VideoPacket& p = EncodeOne(frame.MakeCaptureData(c.in));
    EXPECT_EQ(kAllFlags, p.flags());
    EXPECT_FALSE(p.data().empty());
    EXPECT_EQ(c.out, DirtyRects(p)) << c.size << " " << (c.in.empty() ? ScreenRect() : c.in[0]);
  }
}

TEST_F(EncoderVp8Test, ActiveMapMarksChangedMacroblocks) {
  TestFrame frame(100, 40);  // 7 x 3 macroblocks
  EncodeOne(frame.MakeCaptureData(
      {ScreenRect::MakeLTRB(31, 0, 33, 2), ScreenRect::MakeLTRB(96, 33, 100, 40)}));
  ASSERT_EQ(7, encoder_.active_map_width());
  ASSERT_EQ(3, encoder_.active_map_height());
  const std::string expected =
      "0110000"
      "0000000"
      "0000001";
  std::string map;
  for (int i = 0; i < 21; ++i) map += char('0' + encoder_.active_map_for_testing()[i]);
  EXPECT_EQ(expected, map);
}

TEST_F(EncoderVp8Test, NewSizeReinitialises) {
  Vp8Decoder decoder;
  const ScreenSize kSizes[] = {{64, 48}, {64, 48}, {128, 96}, {34, 18}, {64, 48}};
  for (const ScreenSize& size : kSizes) {
    TestFrame frame(size.width(), size.height());
    frame.FillScene(size.width());
    const VideoPacket& p = EncodeOne(frame.MakeCaptureData({ScreenRect::MakeSize(size)}));
    EXPECT_EQ(size.width(), p.format().screen_width());
    EXPECT_EQ(size.height(), p.format().screen_height());
    const vpx_image_t* image = decoder.Decode(p.data());
    ASSERT_TRUE(image);
    EXPECT_EQ(static_cast<unsigned>(size.width()), image->d_w);
    EXPECT_EQ(static_cast<unsigned>(size.height()), image->d_h);
    EXPECT_GT(PlanePsnr(frame, image)[0], 30.0) << size;
  }
}

// Odd sizes: libvpx reads chroma for the half-covered last column and row, so those must
// exist in the image buffer (the sanitizer build catches reads past it).
TEST_F(EncoderVp8Test, OddSizesEncode) {
  for (const ScreenSize size :
       {ScreenSize(33, 17), ScreenSize(101, 51), ScreenSize(3, 3), ScreenSize(1, 1)}) {
    TestFrame frame(size.width(), size.height());
    frame.FillNoise(size.width());
    Vp8Decoder decoder;
    const vpx_image_t* image = nullptr;
    const VideoPacket& p = EncodeOne(frame.MakeCaptureData({ScreenRect::MakeSize(size)}));
    EXPECT_EQ(kAllFlags, p.flags()) << size;
    image = decoder.Decode(p.data());
    ASSERT_TRUE(image) << size;
    EXPECT_EQ(static_cast<unsigned>(size.width()), image->d_w);
    EXPECT_EQ(static_cast<unsigned>(size.height()), image->d_h);
  }
}

TEST(EncoderVp8BitrateTest, ScalesWithArea) {
  EXPECT_EQ(256u, EncoderVp8::TargetBitrateKbps(320, 240));
  EXPECT_EQ(4369u, EncoderVp8::TargetBitrateKbps(1280, 1024));
  EXPECT_EQ(6912u, EncoderVp8::TargetBitrateKbps(1920, 1080));
  // Tiny screens still get a rate the codec produces frames at.
  EXPECT_EQ(1u, EncoderVp8::TargetBitrateKbps(3, 3));
  EXPECT_EQ(1u, EncoderVp8::TargetBitrateKbps(1, 1));
  // The product is taken in unsigned 32 bits before dividing.
  EXPECT_EQ(static_cast<uint32_t>(16383u * 16383u * 256u) / 320u / 240u,
            EncoderVp8::TargetBitrateKbps(16383, 16383));
}

// A size the codec cannot take still ends every frame, with the "nothing changed" packet,
// and says so once; the next frame that encodes carries the whole screen, so nothing the
// failed frames changed is lost.
TEST_F(EncoderVp8Test, InitialisationFailureStillEndsFrames) {
  LogCapture log;
  TestFrame huge(16384, 2, 0);
  for (int i = 0; i < 3; ++i) {
    const VideoPacket& p = EncodeOne(huge.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 16, 2)}));
    EXPECT_EQ(VideoPacket::END_OF_FRAME, p.flags());
    EXPECT_FALSE(p.has_data());
  }
  EXPECT_EQ(1, log.Count("Check failed: ret. Initialization of encoder failed"));

  TestFrame empty(0, 0);
  EXPECT_EQ(VideoPacket::END_OF_FRAME, EncodeOne(empty.MakeCaptureData({})).flags());
  EXPECT_EQ(2, log.Count("Check failed: ret. Initialization of encoder failed"));

  TestFrame frame(64, 32);
  frame.FillScene(1);
  const VideoPacket& p = EncodeOne(frame.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 4, 4)}));
  EXPECT_EQ(kAllFlags, p.flags());
  EXPECT_EQ(std::vector<ScreenRect>({ScreenRect::MakeLTRB(0, 0, 64, 32)}), DirtyRects(p));
  Vp8Decoder decoder;
  const vpx_image_t* image = decoder.Decode(p.data());
  ASSERT_TRUE(image);
  EXPECT_GT(PlanePsnr(frame, image)[0], 30.0);
  // Owed once only.
  EXPECT_EQ(std::vector<ScreenRect>({ScreenRect::MakeLTRB(0, 0, 4, 4)}),
            DirtyRects(EncodeOne(frame.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 4, 4)}))));
}

// A frame in another pixel format is logged and nothing of it is converted; the codec
// still encodes the image it has.
TEST_F(EncoderVp8Test, OtherPixelFormatConvertsNothing) {
  LogCapture log;
  TestFrame frame(32, 32);
  const VideoPacket& p = EncodeOne(
      frame.MakeCaptureData({ScreenRect::MakeLTRB(0, 0, 32, 32)}, media::VideoFrame::INVALID));
  EXPECT_EQ(kAllFlags, p.flags());
  EXPECT_EQ(0, p.dirty_rects_size());
  EXPECT_FALSE(p.data().empty());
  EXPECT_EQ(1, log.Count("Only RGB32 is supported"));
  EXPECT_EQ(1, log.Count("Check failed: false. Can't image data for encoding"));
}

}  // namespace
}  // namespace duvazedi
