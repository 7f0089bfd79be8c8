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
// skipped to its end).
//
// Memory: after any packet a decoder holds at most kMemoryFactor times the largest picture
// it has accepted (4 bytes a pixel) plus kMemoryConstant, whatever the packets say. A packet
// that would need more (copies or unfinished frames beyond what one screen can use, a codec
// header announcing a larger picture than the stream may have) is refused like any other bad
// packet, before the memory is taken or, where the codec took it first, giving it back.
class Decoder {
 public:
  // An 8K screen fits; a hostile size costs at most 256 MiB of picture.
  static constexpr int kMaxDimension = 8192;
  static constexpr size_t kMemoryFactor = 8;
  // libvpx's frame borders make a narrow picture cost far more than its pixels.
  static constexpr size_t kMemoryConstant = size_t{16} << 20;
  // The most a decoder may hold once it has accepted pictures of at most
  // |largest_picture_bytes|.
  static constexpr size_t MemoryBound(size_t largest_picture_bytes) {
    return kMemoryFactor * largest_picture_bytes + kMemoryConstant;
  }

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
  // The bytes of the largest picture accepted so far (what the memory bound is counted in).
  size_t largest_picture_bytes() const { return largest_picture_bytes_; }
  // True once the stream cannot be decoded any more (a later packet cannot repair it), so
  // that the client needs a new session. Only the screen-content decoder breaks so.
  virtual bool broken() const { return false; }

 protected:
  Decoder() = default;

  // Gives the picture |size| (zero-filled) unless it has that size already. False, with
  // the picture left as it was, when the size is empty or larger than a client accepts.
  bool SetSize(const ScreenSize& size, std::string* error);
  // False, with the reason, when a picture of |size| is empty or larger than a client
  // accepts.
  static bool CheckSize(const ScreenSize& size, std::string* error);
  uint8_t* Row(int y) { return picture_.data() + static_cast<size_t>(y) * 4 * size_.width(); }
  void FrameDone() { ++frames_; }

 private:
  ScreenSize size_;
  std::vector<uint8_t> picture_;
  ScreenRegion updated_region_;
  int frames_ = 0;
  size_t largest_picture_bytes_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECODER_H_
