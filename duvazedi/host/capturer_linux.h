// The capturer: two alternating screen buffers filled by a ScreenSource, and a differ.
#ifndef DUVAZEDI_HOST_CAPTURER_LINUX_H_
#define DUVAZEDI_HOST_CAPTURER_LINUX_H_

#include <memory>

#include "duvazedi/host/capturer.h"
#include "duvazedi/host/capturer_helper.h"
#include "duvazedi/host/differ.h"
#include "duvazedi/host/screen_source.h"

namespace duvazedi {

class CapturerLinux : public Capturer {
 public:
  explicit CapturerLinux(std::unique_ptr<ScreenSource> source);
  CapturerLinux(const CapturerLinux&) = delete;
  CapturerLinux& operator=(const CapturerLinux&) = delete;
  ~CapturerLinux() override;

  // Capturer:
  void OnScreenConfigurationChanged() override;
  media::VideoFrame::Format pixel_format() const override;
  void ClearInvalidRegion() override;
  void InvalidateRegion(const ScreenRegion& invalid_region) override;
  void InvalidateScreen(const ScreenSize& size) override;
  void InvalidateFullScreen() override;
  void CaptureInvalidRegion(const CaptureCompletedCallback& callback) override;
  ScreenSize size_most_recent() const override;

 private:
  struct Buffer {
    std::unique_ptr<ScreenBuffer> pixels;
    ScreenSize size;            // allocated: width rounded up to a multiple of 4
    ScreenSize requested_size;  // the screen size it was made for
    int bytes_per_pixel = 0;
    int bytes_per_row = 0;
  };

  // Captures into the current buffer and adds what changed to the invalid region.
  void CalculateInvalidRegion();
  // Makes sure the current buffer exists for |size|.
  void PrepareCaptureResources(const ScreenSize& size);
  void ReallocateBuffer(int index, const ScreenSize& size);
  // Hands out the current buffer as a frame and switches to the other one.
  void CaptureRegion(ScreenRegion region, const CaptureCompletedCallback& callback);

  CapturerHelper helper_;
  Buffer buffers_[2];
  std::unique_ptr<ScreenSource> source_;
  int current_buffer_ = 0;
  media::VideoFrame::Format pixel_format_ = media::VideoFrame::RGB32;
  std::unique_ptr<Differ> differ_;
  bool capture_failure_logged_ = false;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURER_LINUX_H_
