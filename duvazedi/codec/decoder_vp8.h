// Decoder for the VP8 encoding: undoes EncoderVp8 with libvpx.
#ifndef DUVAZEDI_CODEC_DECODER_VP8_H_
#define DUVAZEDI_CODEC_DECODER_VP8_H_

#include <memory>
#include <string>

#include "duvazedi/codec/decoder.h"

struct vpx_codec_ctx;
struct vpx_image;

namespace duvazedi {

// Every packet with data carries one whole compressed frame; the decoded picture (YUV
// 4:2:0, BT.601 limited range, converted to RGB32 by libyuv) replaces the screen, its size
// taken from the frame. Packets without data (a frame in which nothing changed) leave it as
// it is.
//
// Only what changed is converted, and marked updated: the packet's dirty rectangles
// widened to the macroblocks the loop filter reaches (a macroblock on every side), or the
// whole picture for a key frame, a new size or a packet that names no rectangles.
//
// A key frame's size is read from its header before libvpx sees the frame, which would
// otherwise allocate for whatever size the header claims: a size beyond the bound (or other
// than the one required) is refused. After a refused frame libvpx's state is dropped, and
// decoding resumes with the next key frame.
class DecoderVp8 : public Decoder {
 public:
  DecoderVp8();
  ~DecoderVp8() override;
  DecoderVp8(const DecoderVp8&) = delete;
  DecoderVp8& operator=(const DecoderVp8&) = delete;

  bool DecodePacket(const VideoPacket& packet, std::string* error) override;

  // From now on only key frames of exactly |size| are decoded (the screen-content decoder's
  // VP8 part, which must match its screen).
  void RequireSize(const ScreenSize& size) { required_size_ = size; }

  // Inside the screen-content decoder, which takes only some rectangles of each frame:
  // frames are decoded but not converted into this decoder's picture; ConvertRect gives
  // the rectangles wanted.
  void set_converts_picture(bool converts) { converts_picture_ = converts; }
  // |rect| of the frame decoded last, as RGB32 at |out| (|stride| bytes a row). False when
  // no frame is decoded or |rect| is not within it.
  bool ConvertRect(const ScreenRect& rect, uint8_t* out, int stride);

 private:
  bool Decode(const VideoPacket& packet, std::string* error);
  // |rect| (even edges) of the decoded image into the picture.
  void Convert(const vpx_image& img, const ScreenRect& rect);

  struct CodecDeleter {
    void operator()(vpx_codec_ctx* codec) const;
  };
  std::unique_ptr<vpx_codec_ctx, CodecDeleter> codec_;
  ScreenSize required_size_;  // empty: any size up to the bound
  bool converts_picture_ = true;
  // The frame decoded last; libvpx keeps it until the next decode.
  const vpx_image* last_image_ = nullptr;
  std::vector<uint8_t> scratch_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECODER_VP8_H_
