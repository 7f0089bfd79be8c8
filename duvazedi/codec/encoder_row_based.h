// Row-based encoder: each changed rectangle as its raw RGB32 rows through a compressor.
#ifndef DUVAZEDI_CODEC_ENCODER_ROW_BASED_H_
#define DUVAZEDI_CODEC_ENCODER_ROW_BASED_H_

#include <memory>

#include "duvazedi/base/screen_region.h"
#include "duvazedi/codec/encoder.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

class Compressor;

// Every rectangle of the dirty region is compressed as an independent stream (so a client
// can decode rectangles separately) and cut into packets of at most packet_size() data
// bytes. The first packet of a rectangle has FIRST_PACKET and the rectangle's format (plus
// the screen size when it changed since the last frame), its last packet LAST_PACKET, and
// the last packet of the frame END_OF_FRAME. Rectangles are clipped to the frame; a frame
// with nothing left to send still ends with one packet carrying END_OF_FRAME alone.
// Encode thread only.
class EncoderRowBased : public Encoder {
 public:
  static constexpr int kPacketSize = 1024 * 1024;

  static std::unique_ptr<EncoderRowBased> CreateZlibEncoder();
  static std::unique_ptr<EncoderRowBased> CreateVerbatimEncoder();

  EncoderRowBased(VideoPacketFormat::Encoding encoding, std::unique_ptr<Compressor> compressor,
                  int packet_size = kPacketSize);
  ~EncoderRowBased() override;
  EncoderRowBased(const EncoderRowBased&) = delete;
  EncoderRowBased& operator=(const EncoderRowBased&) = delete;

  void Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
              const DataAvailableCallback& data_available_callback) override;

  int packet_size() const { return packet_size_; }

 private:
  void EncodeRect(const ScreenRect& rect, bool last);
  void PrepareUpdateStart(const ScreenRect& rect, VideoPacket* packet);
  uint8_t* GetOutputBuffer(VideoPacket* packet, int size);
  void SubmitMessage(std::unique_ptr<VideoPacket> packet, int filled);

  const VideoPacketFormat::Encoding encoding_;
  const std::unique_ptr<Compressor> compressor_;
  // Only set while Encode runs.
  scoped_refptr<CaptureData> capture_data_;
  DataAvailableCallback callback_;
  // Frame size last reported to the client.
  ScreenSize screen_size_;
  const int packet_size_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_ENCODER_ROW_BASED_H_
