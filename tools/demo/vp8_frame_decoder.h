// The client's VP8 decoder: feeds each packet's compressed frame to libvpx and keeps the
// last decoded picture as RGB. One thread.
#ifndef TOOLS_DEMO_VP8_FRAME_DECODER_H_
#define TOOLS_DEMO_VP8_FRAME_DECODER_H_

#include <memory>
#include <string>

#include "tools/demo/png_file.h"

struct vpx_codec_ctx;

namespace duvazedi {

class Vp8FrameDecoder {
 public:
  Vp8FrameDecoder();
  ~Vp8FrameDecoder();
  Vp8FrameDecoder(const Vp8FrameDecoder&) = delete;
  Vp8FrameDecoder& operator=(const Vp8FrameDecoder&) = delete;

  // Decodes one compressed frame. False with |error| when libvpx rejects it (the picture
  // stays as it was).
  bool Decode(const std::string& data, std::string* error);

  // The last picture, converted from YUV 4:2:0 (BT.601, limited range); empty before the
  // first one.
  const RgbImage& picture() const { return picture_; }
  int pictures() const { return pictures_; }

 private:
  struct CodecDeleter {
    void operator()(vpx_codec_ctx* codec) const;
  };
  std::unique_ptr<vpx_codec_ctx, CodecDeleter> codec_;
  RgbImage picture_;
  int pictures_ = 0;
};

}  // namespace duvazedi

#endif  // TOOLS_DEMO_VP8_FRAME_DECODER_H_
