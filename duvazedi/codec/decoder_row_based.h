// Decoder for the row-based encodings (verbatim and zlib): undoes EncoderRowBased.
#ifndef DUVAZEDI_CODEC_DECODER_ROW_BASED_H_
#define DUVAZEDI_CODEC_DECODER_ROW_BASED_H_

#include <memory>
#include <vector>

#include "duvazedi/codec/decoder.h"

namespace duvazedi {

class Decompressor;

// A rectangle opens with FIRST_PACKET (which carries its format, and the screen size when
// it changed), its rows arrive compressed as one stream over its packets, and LAST_PACKET
// closes it: only then are the rows painted, so a broken rectangle leaves the picture
// untouched. A rectangle must lie on the screen and decode to exactly its rows.
class DecoderRowBased : public Decoder {
 public:
  static std::unique_ptr<DecoderRowBased> CreateVerbatimDecoder();
  static std::unique_ptr<DecoderRowBased> CreateZlibDecoder();

  ~DecoderRowBased() override;

  bool DecodePacket(const VideoPacket& packet, std::string* error) override;

 private:
  DecoderRowBased(VideoPacketFormat::Encoding encoding, std::unique_ptr<Decompressor> decompressor);

  // Checks the first packet's format and opens its rectangle.
  bool StartRectangle(const VideoPacketFormat& format, std::string* error);
  // Paints the rectangle's rows once all have arrived.
  bool FinishRectangle(std::string* error);

  const VideoPacketFormat::Encoding encoding_;
  std::unique_ptr<Decompressor> decompressor_;
  bool in_rectangle_ = false;
  ScreenRect rect_;
  size_t rect_bytes_ = 0;  // what the open rectangle's rows take: its stream decodes to this
  std::vector<uint8_t> rows_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECODER_ROW_BASED_H_
