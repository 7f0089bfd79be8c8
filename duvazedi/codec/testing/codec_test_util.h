// Frames and packet collection for the codec tests.
#ifndef DUVAZEDI_CODEC_TESTING_CODEC_TEST_UTIL_H_
#define DUVAZEDI_CODEC_TESTING_CODEC_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ref_counted.h"
#include "duvazedi/base/capture_data.h"
#include "duvazedi/codec/encoder.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

// An RGB32 frame that owns its pixels, with a row stride wider than the frame so that
// code using the width where it should use the stride shows up.
struct TestFrame {
  TestFrame(int width, int height, int extra_stride_pixels = 3)
      : width(width),
        height(height),
        stride((width + extra_stride_pixels) * 4),
        pixels(static_cast<size_t>(stride) * (height > 0 ? height : 0), 0) {}

  uint8_t* pixel(int x, int y) { return pixels.data() + y * stride + 4 * x; }

  // Pseudo-random noise: every byte differs, so any misplaced byte is caught.
  void FillNoise(uint32_t seed) {
    for (auto& b : pixels) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
  }

  // Smooth gradients with a few sharp-edged boxes: something like a desktop.
  void FillScene(int phase) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = pixel(x, y);
        p[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
        p[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1));
        p[2] = static_cast<uint8_t>((x + y + phase) & 0xff);
        p[3] = 0;
        if (((x + phase) / 24 + y / 24) % 5 == 0) p[0] = p[1] = p[2] = 250;
      }
    }
  }

  scoped_refptr<CaptureData> MakeCaptureData(
      const std::vector<ScreenRect>& dirty,
      media::VideoFrame::Format format = media::VideoFrame::RGB32) {
    DataPlanes planes;
    planes.data[0] = pixels.empty() ? nullptr : pixels.data();
    planes.strides[0] = stride;
    auto data = base::MakeRefCounted<CaptureData>(planes, ScreenSize(width, height), format);
    for (const ScreenRect& r : dirty) data->mutable_dirty_region().Union(r);
    return data;
  }

  int width;
  int height;
  int stride;
  std::vector<uint8_t> pixels;
};

// Collects the packets an encoder hands out.
struct PacketCollector {
  Encoder::DataAvailableCallback callback() {
    return [this](std::unique_ptr<VideoPacket> packet) { packets.push_back(std::move(packet)); };
  }
  std::vector<std::unique_ptr<VideoPacket>> packets;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_TESTING_CODEC_TEST_UTIL_H_
