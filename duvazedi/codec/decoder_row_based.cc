/*
 * Rebuilds rectangles from packets and copies them into the picture. DecodePacket opens a
 * rectangle through StartRectangle, sends the data through the decompressor into rows_, and paints
 * through FinishRectangle on the last packet. in_rectangle_ links the packets: a failure clears
 * it, and later data is then refused until a new first packet arrives.
 */
#include "duvazedi/codec/decoder_row_based.h"

#include <cstring>

#include "duvazedi/codec/decompressor_verbatim.h"
#include "duvazedi/codec/decompressor_zlib.h"

namespace duvazedi {

std::unique_ptr<DecoderRowBased> DecoderRowBased::CreateVerbatimDecoder() {
  return std::unique_ptr<DecoderRowBased>(new DecoderRowBased(
      VideoPacketFormat::ENCODING_VERBATIM, std::make_unique<DecompressorVerbatim>()));
}

std::unique_ptr<DecoderRowBased> DecoderRowBased::CreateZlibDecoder() {
  return std::unique_ptr<DecoderRowBased>(
      new DecoderRowBased(VideoPacketFormat::ENCODING_ZLIB, std::make_unique<DecompressorZlib>()));
}

DecoderRowBased::DecoderRowBased(VideoPacketFormat::Encoding encoding,
                                 std::unique_ptr<Decompressor> decompressor)
    : encoding_(encoding), decompressor_(std::move(decompressor)) {}

DecoderRowBased::~DecoderRowBased() = default;

bool DecoderRowBased::DecodePacket(const VideoPacket& packet, std::string* error) {
  const int flags = packet.flags();
  bool ok = true;
  // A first packet also replaces a rectangle that is still open, whose rows are dropped unpainted.
  // Outside a rectangle, a packet with neither data nor LAST_PACKET passes, so a bare END_OF_FRAME
  // is accepted.
  if (flags & VideoPacket::FIRST_PACKET) {
    ok = StartRectangle(packet.format(), error);
  } else if (!in_rectangle_ && (!packet.data().empty() || (flags & VideoPacket::LAST_PACKET))) {
    *error = "rectangle data without its first packet";
    ok = false;
  }
  if (ok && in_rectangle_ && !packet.data().empty()) {
    if (!decompressor_->Process(reinterpret_cast<const uint8_t*>(packet.data().data()),
                                packet.data().size(), rect_bytes_, &rows_)) {
      *error = "rectangle data does not decode to its rows";
      ok = false;
    }
  }
  if (ok && in_rectangle_ && (flags & VideoPacket::LAST_PACKET)) ok = FinishRectangle(error);
  if (!ok) in_rectangle_ = false;  // Skip the rest of a broken rectangle.
  // Runs for refused packets too, so a broken rectangle does not change the frame count.
  if (flags & VideoPacket::END_OF_FRAME) FrameDone();
  return ok;
}

bool DecoderRowBased::StartRectangle(const VideoPacketFormat& format, std::string* error) {
  in_rectangle_ = false;
  if (format.encoding() != encoding_) {
    *error = "rectangle in encoding " + std::to_string(format.encoding()) + ", expected " +
             std::to_string(encoding_);
    return false;
  }
  // Both fields at zero mean the size is unchanged. If only one is set, SetSize refuses the other
  // as not positive.
  if (format.screen_width() > 0 || format.screen_height() > 0) {
    if (!SetSize(ScreenSize(format.screen_width(), format.screen_height()), error)) return false;
  }
  // In 64 bits: the fields come from the network and their sums must not overflow.
  const int64_t x = format.x(), y = format.y(), width = format.width(), height = format.height();
  // With x = 2147483647 and width 2, the sum is 2147483649 and fails the test; in 32 bits it would
  // overflow.
  if (size().is_empty() || x < 0 || y < 0 || width <= 0 || height <= 0 ||
      x + width > size().width() || y + height > size().height()) {
    *error = "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
             std::to_string(width) + "x" + std::to_string(height) + " does not lie on the screen";
    return false;
  }
  rect_ = ScreenRect::MakeXYWH(format.x(), format.y(), format.width(), format.height());
  // At most 8192 x 8192 x 4 = 268435456, because the rectangle lies within a size that SetSize
  // accepted.
  rect_bytes_ = static_cast<size_t>(width) * height * 4;
  rows_.clear();
  decompressor_->Reset();
  in_rectangle_ = true;
  return true;
}

bool DecoderRowBased::FinishRectangle(std::string* error) {
  in_rectangle_ = false;
  const size_t row_bytes = static_cast<size_t>(rect_.width()) * 4;
  // Both conditions are needed: the stream can have given every row byte without having reached
  // its own end.
  if (rows_.size() != rect_bytes_ || !decompressor_->finished()) {
    *error = "rectangle ends before all its rows";
    return false;
  }
  for (int y = 0; y < rect_.height(); ++y) {
    // For a rectangle at (8, 8) on a 64-pixel-wide screen, the first row lands at byte 8 x 256 + 4
    // x 8 = 2080.
    std::memcpy(Row(rect_.top() + y) + 4 * rect_.left(), rows_.data() + y * row_bytes, row_bytes);
  }
  updated_region()->Union(rect_);
  return true;
}

}  // namespace duvazedi
