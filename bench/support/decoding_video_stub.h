// The client's end of the video channel in benchmarks: decodes VP8 packets with libvpx as
// they arrive and shows each decoded picture to a probe.
#ifndef BENCH_SUPPORT_DECODING_VIDEO_STUB_H_
#define BENCH_SUPPORT_DECODING_VIDEO_STUB_H_

#include <cstdint>
#include <functional>

#include "duvazedi/protocol/video/video_stub.h"

struct vpx_codec_ctx;
struct vpx_image;

namespace duvazedi {

class DecodingVideoStub : public protocol::VideoStub {
 public:
  DecodingVideoStub();
  DecodingVideoStub(const DecodingVideoStub&) = delete;
  DecodingVideoStub& operator=(const DecodingVideoStub&) = delete;
  ~DecodingVideoStub() override;

  // Runs after each picture is decoded, with the I420 picture.
  void set_picture_probe(std::function<void(const vpx_image&)> probe) { probe_ = std::move(probe); }

  int64_t packets() const { return packets_; }
  int64_t frames() const { return frames_; }
  int64_t bytes() const { return bytes_; }
  int64_t pictures() const { return pictures_; }
  int64_t errors() const { return errors_; }

  // protocol::VideoStub:
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override;
  int GetPendingPackets() override { return 0; }

 private:
  vpx_codec_ctx* codec_ = nullptr;
  std::function<void(const vpx_image&)> probe_;
  int64_t packets_ = 0;
  int64_t frames_ = 0;
  int64_t bytes_ = 0;
  int64_t pictures_ = 0;
  int64_t errors_ = 0;
};

}  // namespace duvazedi

#endif  // BENCH_SUPPORT_DECODING_VIDEO_STUB_H_
