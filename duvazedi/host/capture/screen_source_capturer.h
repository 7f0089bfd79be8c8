// The capturer: two alternating screen buffers filled by a ScreenSource, and a differ.
#ifndef DUVAZEDI_HOST_CAPTURE_SCREEN_SOURCE_CAPTURER_H_
#define DUVAZEDI_HOST_CAPTURE_SCREEN_SOURCE_CAPTURER_H_

#include <memory>

#include "base/lock.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/capturer_helper.h"
#include "duvazedi/host/capture/differ.h"
#include "duvazedi/host/capture/screen_source.h"

namespace duvazedi {

// Two ways to find what changed:
// - Polling: each capture reads the whole screen and the differ compares it with the
//   previous frame.
// - Damage, when the source reports it and a user watches changes: a capture reads only
//   what the source reported damaged and the differ compares only that; with no damage
//   and nothing invalidated there is nothing to capture. The differ still decides what
//   really changed, and every full-screen check interval a capture reads and compares the
//   whole screen, for drawing the source does not report.
//
// With damage, the buffer a capture writes into is two frames old; before the damaged
// pixels are read it is brought up to date by copying from the previous buffer the blocks
// the previous capture found changed. So either buffer always holds a whole, consistent
// frame.
class ScreenSourceCapturer : public Capturer {
 public:
  // How often a damage-driven capturer compares the whole screen.
  static constexpr base::TimeDelta kFullCheckInterval = base::TimeDelta::FromSeconds(3);

  explicit ScreenSourceCapturer(std::unique_ptr<ScreenSource> source);
  ScreenSourceCapturer(const ScreenSourceCapturer&) = delete;
  ScreenSourceCapturer& operator=(const ScreenSourceCapturer&) = delete;
  ~ScreenSourceCapturer() override;

  // For tests: the full-screen check interval (zero: every capture).
  void set_full_check_interval(base::TimeDelta interval) { full_check_interval_ = interval; }

  // Capturer:
  void OnScreenConfigurationChanged() override;
  media::VideoFrame::Format pixel_format() const override;
  void ClearInvalidRegion() override;
  void InvalidateRegion(const ScreenRegion& invalid_region) override;
  void InvalidateScreen(const ScreenSize& size) override;
  void InvalidateFullScreen() override;
  void CaptureInvalidRegion(const CaptureCompletedCallback& callback) override;
  ScreenSize size_most_recent() const override;
  bool WatchChanges(const base::Closure& on_change) override;
  base::TimeDelta TimeUntilCaptureNeeded() override;

 private:
  struct Buffer {
    std::unique_ptr<ScreenBuffer> pixels;
    ScreenSize size;            // allocated: width rounded up to a multiple of 4
    ScreenSize requested_size;  // the screen size it was made for
    int bytes_per_pixel = 0;
    int bytes_per_row = 0;
    // Holds a whole frame: read in full once and kept up to date since. Only such a
    // buffer can be brought up to date from the other one.
    bool complete = false;
  };

  // Captures into the current buffer and returns where it differs from the previous one.
  ScreenRegion CalculateChanges();
  // Makes the differ for the buffers' geometry; false when the buffers cannot be compared.
  bool EnsureDiffer();
  // Reads |area| of the screen into the current buffer; on failure makes the area equal
  // to the previous buffer again (when it can) so that nothing stale counts as a change.
  bool ReadScreen(const ScreenSize& screen_size, const ScreenRegion& area);
  // Makes sure the current buffer exists for |size|.
  void PrepareCaptureResources(const ScreenSize& size);
  void ReallocateBuffer(int index, const ScreenSize& size);
  // Whether the two buffers have one geometry (and so can be compared).
  bool BuffersMatch() const;
  // Hands out the current buffer as a frame and switches to the other one.
  void CaptureRegion(ScreenRegion region, const CaptureCompletedCallback& callback);
  // Runs the change callback, if one is set. Any thread.
  void NotifyChange();

  CapturerHelper helper_;
  Buffer buffers_[2];
  std::unique_ptr<ScreenSource> source_;
  int current_buffer_ = 0;
  media::VideoFrame::Format pixel_format_ = media::VideoFrame::RGB32;
  std::unique_ptr<Differ> differ_;
  bool capture_failure_logged_ = false;

  // Damage-driven capture (capture thread, apart from the callback).
  bool damage_started_ = false;
  bool watching_ = false;
  base::TimeDelta full_check_interval_ = kFullCheckInterval;
  base::TimeTicks last_full_check_;
  // Where the last frame differs from the one before it: what the next capture copies.
  ScreenRegion last_changes_;
  // Damage a failed read left for the next capture.
  ScreenRegion unread_damage_;
  // The next capture reads the whole screen (a read failed).
  bool read_whole_screen_ = false;

  base::Lock on_change_lock_;
  base::Closure on_change_;  // guarded by on_change_lock_
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_SCREEN_SOURCE_CAPTURER_H_
