// Decoder for the screen-content encoding (screen_format.h): undoes EncoderScreen.
#ifndef DUVAZEDI_CODEC_DECODER_SCREEN_H_
#define DUVAZEDI_CODEC_DECODER_SCREEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/codec/decoder.h"
#include "duvazedi/codec/zlib_stream.h"

namespace duvazedi {

class DecoderVp8;

// A frame is decoded when its LAST_PACKET is in; packets without data (nothing changed)
// leave the picture as it is. A frame whose commands cannot be inflated breaks the stream
// for good: they come from one zlib stream kept for the whole session, which cannot be
// resynchronised, so every later frame is refused too (broken()) and the client needs a new
// session. So does a frame that grows beyond what a screen can need before its last packet
// (kMaxFrameFactor screens plus 1 MiB), since its commands are then lost. A frame whose
// commands inflated but do not make sense (outside the screen, copies of more than a screen
// in all, a VP8 part the bound refuses) is refused alone: the stream goes on with the next
// frame. The refused frame may have painted part of the picture.
class DecoderScreen : public Decoder {
 public:
  DecoderScreen();
  ~DecoderScreen() override;
  DecoderScreen(const DecoderScreen&) = delete;
  DecoderScreen& operator=(const DecoderScreen&) = delete;

  bool DecodePacket(const VideoPacket& packet, std::string* error) override;
  bool broken() const override { return broken_; }

  // Bounds in screens (the picture's bytes) plus 1 MiB: the data of one frame, and its
  // inflated commands.
  static constexpr size_t kMaxFrameFactor = 2;
  // The copies of one frame may take the screen's bytes and this much more.
  static constexpr size_t kCopyOverheadAllowance = 64 * 1024;

 private:
  // The most a frame's data, and its inflated commands, may take.
  size_t FrameLimit() const;
  // False with |*breaks| set when the stream cannot go on after this frame.
  bool DecodeFrame(const std::string& data, bool* breaks, std::string* error);
  bool Inflate(const uint8_t* data, size_t size, std::string* error);
  bool Paint(bool have_video, std::string* error);

  std::string pending_;
  bool broken_ = false;
  ZlibStream inflate_;
  // The VP8 part paints the whole screen here; VIDEO commands copy from it.
  std::unique_ptr<DecoderVp8> video_;
  std::vector<uint8_t> commands_;
  std::vector<uint8_t> copy_scratch_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECODER_SCREEN_H_
