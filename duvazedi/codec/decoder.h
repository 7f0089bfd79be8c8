// The client's half of an Encoder: turns the host's video packets back into the screen.
#ifndef DUVAZEDI_CODEC_DECODER_H_
#define DUVAZEDI_CODEC_DECODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

// Contract: one thread; DecodePacket gets every packet of one video stream, in the order
// sent. The picture is RGB32 as captured (4 bytes per pixel: blue, green, red, unused; rows
// top to bottom, 4 x width bytes per row), empty until a packet gives the screen size. A
// packet the decoder cannot use is refused: DecodePacket answers false with the reason, the
// picture keeps what it had, and later packets are still decoded (a broken rectangle is
// skipped to its end). Hostile input costs at most the announced screen's memory.
class Decoder {
 public:
  // The decoder for |encoding|, or null for ENCODING_INVALID and unknown values.
  static std::unique_ptr<Decoder> Create(VideoPacketFormat::Encoding encoding);

  virtual ~Decoder();

  virtual bool DecodePacket(const VideoPacket& packet, std::string* error) = 0;

  const ScreenSize& size() const { return size_; }
  const std::vector<uint8_t>& picture() const { return picture_; }
  // The pixel at (x, y) as 0xRRGGBB; the point must lie on the screen.
  uint32_t PixelAt(int x, int y) const;
  // What the packets decoded so far have painted, until the caller clears it.
  ScreenRegion* updated_region() { return &updated_region_; }
  // Frames completed: END_OF_FRAME packets for the row-based encodings, pictures decoded
  // for VP8.
  int frames() const { return frames_; }

 protected:
  Decoder() = default;

  // Gives the picture |size| (zero-filled) unless it has that size already. False, with
  // the picture left as it was, when the size is empty or larger than a client accepts.
  bool SetSize(const ScreenSize& size, std::string* error);
  uint8_t* Row(int y) { return picture_.data() + static_cast<size_t>(y) * 4 * size_.width(); }
  void FrameDone() { ++frames_; }

 private:
  ScreenSize size_;
  std::vector<uint8_t> picture_;
  ScreenRegion updated_region_;
  int frames_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECODER_H_
