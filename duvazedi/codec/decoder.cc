/*
 * Holds what the decoders share: the choice of decoder for an encoding, and the picture with its
 * size. SetSize allocates the picture after CheckSize has limited its dimensions, and PixelAt
 * indexes it by that size.
 */
#include "duvazedi/codec/decoder.h"

#include <algorithm>
#include <cstring>

#include "duvazedi/codec/decoder_row_based.h"
#include "duvazedi/codec/decoder_vp8.h"

namespace duvazedi {

std::unique_ptr<Decoder> Decoder::Create(VideoPacketFormat::Encoding encoding) {
  switch (encoding) {
    case VideoPacketFormat::ENCODING_VERBATIM:
      return DecoderRowBased::CreateVerbatimDecoder();
    case VideoPacketFormat::ENCODING_ZLIB:
      return DecoderRowBased::CreateZlibDecoder();
    case VideoPacketFormat::ENCODING_VP8:
      return std::make_unique<DecoderVp8>();
    default:
      return nullptr;
  }
}

Decoder::~Decoder() = default;

uint32_t Decoder::PixelAt(int x, int y) const {
  uint32_t pixel;
  // On a little-endian machine the bytes 01 02 03 FF read as 0xFF030201, and the mask leaves
  // 0x030201.
  std::memcpy(&pixel, &picture_[(static_cast<size_t>(y) * size_.width() + x) * 4], 4);
  return pixel & 0xFFFFFF;
}

bool Decoder::CheckSize(const ScreenSize& size, std::string* error) {
  if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxDimension ||
      size.height() > kMaxDimension) {
    *error = "unusable screen size " + std::to_string(size.width()) + "x" +
             std::to_string(size.height());
    return false;
  }
  return true;
}

bool Decoder::SetSize(const ScreenSize& size, std::string* error) {
  if (!CheckSize(size, error)) return false;
  // Repeating the current size must not wipe the picture or the updated region.
  if (size == size_) return true;
  size_ = size;
  picture_.assign(static_cast<size_t>(size.width()) * size.height() * 4, 0);
  largest_picture_bytes_ = std::max(largest_picture_bytes_, picture_.size());
  // The old region described a picture that is now gone.
  updated_region_.Clear();
  return true;
}

}  // namespace duvazedi
