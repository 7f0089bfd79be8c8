#include "duvazedi/codec/encoder_row_based.h"

#include <vector>

#include "base/logging.h"
#include "duvazedi/base/capture_data.h"
#include "duvazedi/codec/compressor_verbatim.h"
#include "duvazedi/codec/compressor_zlib.h"
#include "duvazedi/codec/pixel_util.h"

namespace duvazedi {

std::unique_ptr<EncoderRowBased> EncoderRowBased::CreateZlibEncoder() {
  return std::make_unique<EncoderRowBased>(VideoPacketFormat::ENCODING_ZLIB,
                                           std::make_unique<CompressorZlib>());
}

std::unique_ptr<EncoderRowBased> EncoderRowBased::CreateVerbatimEncoder() {
  return std::make_unique<EncoderRowBased>(VideoPacketFormat::ENCODING_VERBATIM,
                                           std::make_unique<CompressorVerbatim>());
}

EncoderRowBased::EncoderRowBased(VideoPacketFormat::Encoding encoding,
                                 std::unique_ptr<Compressor> compressor, int packet_size)
    : encoding_(encoding), compressor_(std::move(compressor)), packet_size_(packet_size) {
  // With a size of zero the compressor would never get room to write, and EncodeRect could not
  // finish.
  CHECK(packet_size_ > 0);
}

EncoderRowBased::~EncoderRowBased() = default;

void EncoderRowBased::Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
                             const DataAvailableCallback& data_available_callback) {
  CHECK(capture_data->pixel_format() == media::VideoFrame::RGB32)
      << "RowBased Encoder only works with RGB32. Got " << capture_data->pixel_format();
  capture_data_ = capture_data;
  callback_ = data_available_callback;

  // A region may still hold rectangles of an earlier, larger screen; reading them would run
  // off the frame's pixels.
  const ScreenRect frame = ScreenRect::MakeSize(capture_data->size());
  std::vector<ScreenRect> rects;
  for (ScreenRegion::Iterator it(capture_data->dirty_region()); !it.IsAtEnd(); it.Advance()) {
    ScreenRect rect = it.rect().Intersection(frame);
    if (!rect.is_empty()) rects.push_back(rect);
  }
  for (size_t i = 0; i < rects.size(); ++i) EncodeRect(rects[i], i + 1 == rects.size());

  if (rects.empty()) {
    // The frame must still end, or the recorder would wait for it forever.
    auto packet = std::make_unique<VideoPacket>();
    packet->set_flags(VideoPacket::END_OF_FRAME);
    callback_.Run(std::move(packet));
  }

  capture_data_ = nullptr;
  callback_.Reset();
}

void EncoderRowBased::EncodeRect(const ScreenRect& rect, bool last) {
  CHECK(capture_data_->data_planes().data[0]);
  const int stride = capture_data_->data_planes().strides[0];
  const int bytes_per_pixel = BytesPerPixel(capture_data_->pixel_format());
  const int row_size = bytes_per_pixel * rect.width();

  // Starts a new stream, so that this rectangle decodes without the ones before it.
  compressor_->Reset();

  auto packet = std::make_unique<VideoPacket>();
  PrepareUpdateStart(rect, packet.get());
  const uint8_t* in = capture_data_->data_planes().data[0] +
                      static_cast<ptrdiff_t>(rect.top()) * stride +
                      static_cast<ptrdiff_t>(rect.left()) * bytes_per_pixel;
  int row_pos = 0;
  int row_y = 0;
  uint8_t* out = GetOutputBuffer(packet.get(), packet_size_);
  int filled = 0;

  bool compress_again = true;
  while (compress_again) {
    // SubmitMessage took the previous packet, which leaves the pointer null. A fresh buffer is
    // made only when the compressor still has something to do.
    if (!packet) {
      packet = std::make_unique<VideoPacket>();
      out = GetOutputBuffer(packet.get(), packet_size_);
      filled = 0;
    }

    // FINISH goes with the last row, and is repeated with no input left while the compressor
    // drains what it holds.
    Compressor::CompressorFlush flush = row_y == rect.height() - 1
                                            ? Compressor::COMPRESSOR_FINISH
                                            : Compressor::COMPRESSOR_NO_FLUSH;
    int consumed = 0;
    int written = 0;
    compress_again = compressor_->Process(in + row_pos, row_size - row_pos, out + filled,
                                          packet_size_ - filled, flush, &consumed, &written);
    row_pos += consumed;
    filled += written;

    if (!compress_again) {
      packet->set_flags(packet->flags() | VideoPacket::LAST_PACKET);
      packet->set_capture_time_ms(capture_data_->capture_time_ms());
      packet->set_client_sequence_number(capture_data_->client_sequence_number());
      if (last) packet->set_flags(packet->flags() | VideoPacket::END_OF_FRAME);
      DCHECK(row_pos == row_size);
      DCHECK(row_y == rect.height() - 1);
    }

    // A full packet leaves at once and a finished stream leaves whatever its size; when both
    // happen together, one packet is still sent.
    if (filled == packet_size_ || !compress_again) {
      SubmitMessage(std::move(packet), filled);
    }

    // A row may straddle two packets. With 2400-byte rows and 1048576-byte packets, the first
    // packet ends 2176 bytes into row 436, and row_pos makes the next call go on from there.
    if (row_pos == row_size && row_y < rect.height() - 1) {
      in += stride;
      row_pos = 0;
      ++row_y;
    }
  }
}

void EncoderRowBased::PrepareUpdateStart(const ScreenRect& rect, VideoPacket* packet) {
  packet->set_flags(packet->flags() | VideoPacket::FIRST_PACKET);
  VideoPacketFormat* format = packet->mutable_format();
  format->set_x(rect.x());
  format->set_y(rect.y());
  format->set_width(rect.width());
  format->set_height(rect.height());
  format->set_encoding(encoding_);
  // The size is remembered only when a rectangle is there to carry it, so a change seen in an
  // empty frame is reported with the next rectangle.
  if (capture_data_->size() != screen_size_) {
    screen_size_ = capture_data_->size();
    format->set_screen_width(screen_size_.width());
    format->set_screen_height(screen_size_.height());
  }
}

// The pointer leads into the packet's own string and must not be used after SubmitMessage has
// resized the string and given the packet away.
uint8_t* EncoderRowBased::GetOutputBuffer(VideoPacket* packet, int size) {
  packet->mutable_data()->resize(size);
  return reinterpret_cast<uint8_t*>(&(*packet->mutable_data())[0]);
}

void EncoderRowBased::SubmitMessage(std::unique_ptr<VideoPacket> packet, int filled) {
  packet->mutable_data()->resize(filled);
  callback_.Run(std::move(packet));
}

}  // namespace duvazedi
