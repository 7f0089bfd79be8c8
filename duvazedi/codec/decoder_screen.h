// Decoder for the screen-content encoding (screen_format.h): undoes EncoderScreen.
#ifndef DUVAZEDI_CODEC_DECODER_SCREEN_H_
#define DUVAZEDI_CODEC_DECODER_SCREEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/codec/decoder.h"

typedef struct z_stream_s z_stream;

namespace duvazedi {

class DecoderVp8;

// A frame is decoded when its LAST_PACKET is in; packets without data (nothing changed)
// leave the picture as it is. Unlike the other decoders, a frame that cannot be decoded
// breaks the stream for good: its commands come from one zlib stream kept for the whole
// session, which cannot be resynchronised, so every later frame is refused too and the
// client needs a new session. The refused frame may have painted part of the picture.
class DecoderScreen : public Decoder {
 public:
  DecoderScreen();
  ~DecoderScreen() override;
  DecoderScreen(const DecoderScreen&) = delete;
  DecoderScreen& operator=(const DecoderScreen&) = delete;

  bool DecodePacket(const VideoPacket& packet, std::string* error) override;

 private:
  struct ZStreamDeleter {
    void operator()(z_stream* stream) const;
  };

  bool DecodeFrame(const std::string& data, std::string* error);
  bool Inflate(const uint8_t* data, size_t size, std::string* error);
  bool Paint(bool have_video, std::string* error);

  std::string pending_;
  bool broken_ = false;
  std::unique_ptr<z_stream, ZStreamDeleter> inflate_;
  // The VP8 part paints the whole screen here; VIDEO commands copy from it.
  std::unique_ptr<DecoderVp8> video_;
  std::vector<uint8_t> commands_;
  std::vector<uint8_t> copy_scratch_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECODER_SCREEN_H_
