/*
 * Stands in for a real video encoder and ignores the captured picture, building packets whose
 * content depends on the chosen kind and on whether this is the first call. A name is parsed into
 * a kind, and the factory makes an encoder fixed to it. A call counter carries the state between
 * frames, so an encoder instance plays its sequence once.
 */
#include "tests/test_host/hostile_video.h"

#include <memory>
#include <string>
#include <utility>

#include "duvazedi/base/capture_data.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/codec/testing/screen_frames.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

class HostileEncoder : public Encoder {
 public:
  explicit HostileEncoder(HostileVideo kind) : kind_(kind) {}

  void Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
              const DataAvailableCallback& callback) override {
    const bool first = frames_++ == 0;
    // Only the first VP8 call falls through to the forged header; the real encoder's first input
    // is therefore the second capture.
    if (kind_ == HostileVideo::kVp8Header && !first) {
      real_vp8_.Encode(capture_data, key_frame, callback);
      return;
    }
    auto packet = std::make_unique<VideoPacket>();
    VideoPacketFormat* format = packet->mutable_format();
    switch (kind_) {
      case HostileVideo::kCopies: {
        std::string commands;
        if (first) {
          for (int i = 0; i < 300; ++i) commands += ScreenCopy(0, 0, kWidth, kHeight, 0, 0);
        } else {
          // Passes the low byte first: 0x204080 gives 0x80, 0x40, 0x20.
          commands = ScreenFill(0, 0, kWidth, kHeight, kHostileFill & 0xff,
                                (kHostileFill >> 8) & 0xff, kHostileFill >> 16);
        }
        ScreenFrame(first, format);
        packet->set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET |
                          VideoPacket::END_OF_FRAME);
        packet->set_data(writer_.Frame(commands));
        break;
      }
      case HostileVideo::kVp8Header:
        format->set_encoding(VideoPacketFormat::ENCODING_VP8);
        packet->set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET |
                          VideoPacket::END_OF_FRAME);
        // 16383 is the largest size that VP8's 14-bit width and height fields can hold.
        packet->set_data(Vp8KeyFrameHeader(16383, 16383) + std::string(32, '\x55'));
        break;
      default:
        // Each packet ends the recorder's frame, never the client's.
        ScreenFrame(first, format);
        // LAST_PACKET is never set, so the client keeps waiting for more of the same frame.
        packet->set_flags((first ? VideoPacket::FIRST_PACKET : 0) | VideoPacket::END_OF_FRAME);
        // The counter has already advanced, so the first packet is filled with byte 1, the next
        // with 2.
        packet->set_data(std::string(1 << 20, static_cast<char>(frames_)));
        break;
    }
    callback.Run(std::move(packet));
  }

 private:
  static void ScreenFrame(bool first, VideoPacketFormat* format) {
    format->set_content_encoding(VideoPacketFormat::CONTENT_ENCODING_SCREEN);
    if (!first) return;
    format->set_screen_width(kWidth);
    format->set_screen_height(kHeight);
  }

  const HostileVideo kind_;
  int frames_ = 0;
  ScreenFrameWriter writer_;
  EncoderVp8 real_vp8_;
};

}  // namespace

// On false, the caller's kind is left unchanged.
bool ParseHostileVideo(const std::string& name, HostileVideo* kind) {
  if (name == "copies") {
    *kind = HostileVideo::kCopies;
  } else if (name == "vp8-header") {
    *kind = HostileVideo::kVp8Header;
  } else if (name == "unfinished") {
    *kind = HostileVideo::kUnfinished;
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<Encoder> CreateHostileEncoder(HostileVideo kind) {
  return std::make_unique<HostileEncoder>(kind);
}

}  // namespace duvazedi
