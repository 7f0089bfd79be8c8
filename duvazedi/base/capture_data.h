// One captured frame, handed from the capture thread to the encode and network threads.
#ifndef DUVAZEDI_BASE_CAPTURE_DATA_H_
#define DUVAZEDI_BASE_CAPTURE_DATA_H_

#include <cstdint>

#include "base/ref_counted.h"
#include "base/time.h"
#include "duvazedi/base/screen_region.h"
#include "media/video_frame.h"

namespace duvazedi {

struct DataPlanes {
  static constexpr int kPlaneCount = 3;

  uint8_t* data[kPlaneCount] = {nullptr, nullptr, nullptr};
  int32_t strides[kPlaneCount] = {0, 0, 0};
};

// The pixels are not owned: they belong to the capturer's buffer, which the capturer
// writes again two captures later. The screen recorder keeps at most two frames in flight
// so a frame's pixels stay intact until it has been encoded.
//
// Fields are written by one thread at a time as the frame moves along the pipeline (the
// capturer fills it, the recorder stamps time and sequence number on the capture thread,
// then the encoder only reads it); the thread-safe count lets each thread hold it in turn.
class CaptureData : public base::RefCountedThreadSafe<CaptureData> {
 public:
  CaptureData(const DataPlanes& data_planes, const ScreenSize& size,
              media::VideoFrame::Format format)
      : data_planes_(data_planes), size_(size), pixel_format_(format) {}
  CaptureData(const CaptureData&) = delete;
  CaptureData& operator=(const CaptureData&) = delete;

  const DataPlanes& data_planes() const { return data_planes_; }
  const ScreenRegion& dirty_region() const { return dirty_region_; }
  ScreenRegion& mutable_dirty_region() { return dirty_region_; }
  const ScreenSize& size() const { return size_; }
  media::VideoFrame::Format pixel_format() const { return pixel_format_; }

  // Milliseconds the capture took; set by the screen recorder.
  int32_t capture_time_ms() const { return capture_time_ms_; }
  void set_capture_time_ms(int32_t ms) { capture_time_ms_ = ms; }

  // When the capture began; set by the screen recorder, null until then. Encoders that
  // time their frames read it.
  base::TimeTicks capture_start_time() const { return capture_start_time_; }
  void set_capture_start_time(base::TimeTicks time) { capture_start_time_ = time; }

  // Sequence number of the latest client event when the frame was captured.
  int64_t client_sequence_number() const { return client_sequence_number_; }
  void set_client_sequence_number(int64_t number) { client_sequence_number_ = number; }

 private:
  friend class base::RefCountedThreadSafe<CaptureData>;
  ~CaptureData() = default;

  const DataPlanes data_planes_;
  ScreenRegion dirty_region_;
  const ScreenSize size_;
  const media::VideoFrame::Format pixel_format_;
  int32_t capture_time_ms_ = 0;
  base::TimeTicks capture_start_time_;
  int64_t client_sequence_number_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_BASE_CAPTURE_DATA_H_
