// VP8 encoder over libvpx: one compressed frame per VideoPacket.
#ifndef DUVAZEDI_CODEC_ENCODER_VP8_H_
#define DUVAZEDI_CODEC_ENCODER_VP8_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/time.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/codec/encoder.h"

struct vpx_codec_ctx;
struct vpx_image;

namespace duvazedi {

// Keeps a YUV 4:2:0 image of the whole screen, converts only the changed rectangles of
// each frame into it, tells libvpx which 16 x 16 macroblocks changed (the active map) and
// encodes in real-time mode. The codec is set up on the first frame and again whenever the
// frame size changes. Encode thread only.
//
// Every Encode call produces exactly one packet with END_OF_FRAME. When a frame cannot be
// encoded (the codec does not initialise for the frame's size, the codec reports an error
// or yields no compressed frame) that packet carries END_OF_FRAME alone and no data, which
// the client reads as "nothing changed"; the next frame that encodes then converts and
// marks the whole screen, so the changes of the failed frame are not lost.
class EncoderVp8 : public Encoder {
 public:
  struct Options {
    // libvpx worker threads. One by default: with more, libvpx's threads spin while they
    // wait for each other, which costs several times the CPU per frame of one thread,
    // adds latency when the machine is busy, and gives larger frames at the same quality
    // for screen content.
    int threads = 1;
    // Presentation times from the frames' capture times, in milliseconds, so that the rate
    // control sees the real frame rate. Without it every frame advances by 50 in a 1/20 s
    // time base, which the rate control reads as frames 2.5 s apart.
    bool capture_time_stamps = true;
  };

  EncoderVp8();
  explicit EncoderVp8(const Options& options);
  ~EncoderVp8() override;
  EncoderVp8(const EncoderVp8&) = delete;
  EncoderVp8& operator=(const EncoderVp8&) = delete;

  void Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
              const DataAvailableCallback& data_available_callback) override;

  // Target bit rate in kbit/s for a frame size: the library's default 256 kbit/s for
  // 320 x 240, scaled by area; at least 1.
  static uint32_t TargetBitrateKbps(int width, int height);

  // The macroblocks the last frame marked as changed, one byte each, row by row.
  const uint8_t* active_map_for_testing() const { return active_map_.get(); }
  int active_map_width() const { return active_map_width_; }
  int active_map_height() const { return active_map_height_; }

 private:
  struct CodecDeleter {
    void operator()(vpx_codec_ctx* codec) const;
  };

  bool Init(const ScreenSize& size);
  void Destroy();
  // Converts the changed rectangles (or everything, after a failed frame) into the YUV
  // image and returns them, aligned and clipped, in |updated_rects|.
  bool PrepareImage(const CaptureData& capture_data, std::vector<ScreenRect>* updated_rects);
  void PrepareActiveMap(const std::vector<ScreenRect>& updated_rects);
  // Sends the packet that ends a frame that could not be encoded.
  void SendEmptyFrame(const DataAvailableCallback& callback);
  // The presentation time of |capture_data| in time-base units.
  int64_t PresentationTime(const CaptureData& capture_data);

  bool initialized_ = false;
  std::unique_ptr<vpx_codec_ctx, CodecDeleter> codec_;
  std::unique_ptr<vpx_image> image_;
  std::unique_ptr<uint8_t[]> active_map_;
  int active_map_width_ = 0;
  int active_map_height_ = 0;
  const Options options_;
  int32_t timestamp_ = 0;
  // With capture time stamps: the capture time of the first frame (time 0).
  base::TimeTicks first_capture_time_;
  int64_t last_pts_ = -1;
  std::unique_ptr<uint8_t[]> yuv_image_;
  size_t yuv_image_size_ = 0;
  ScreenSize size_;
  // Set when a frame was not sent, so that the next one carries the whole screen.
  bool resend_full_frame_ = false;
  // The last initialisation failed, for this size; keeps the error to one line per size.
  bool init_failed_ = false;
  ScreenSize failed_size_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_ENCODER_VP8_H_
