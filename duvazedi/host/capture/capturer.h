// Captures the screen and tells which parts of it changed since the previous capture.
#ifndef DUVAZEDI_HOST_CAPTURE_CAPTURER_H_
#define DUVAZEDI_HOST_CAPTURE_CAPTURER_H_

#include <memory>

#include "base/callback.h"
#include "base/ref_counted.h"
#include "base/time.h"
#include "duvazedi/base/capture_data.h"
#include "duvazedi/base/screen_region.h"

namespace duvazedi {

// Contract:
// - CaptureInvalidRegion runs on the capture thread only (the screen recorder drives it).
// - The Invalidate* and ClearInvalidRegion calls may come from any thread.
// - size_most_recent() may be read from any thread; it is written by captures only.
// - A frame's pixels belong to the capturer and are written again two captures later, so a
//   caller keeps at most two frames in use at a time.
// - A frame's dirty region says where it differs from the previous frame (or was
//   invalidated); elsewhere its pixels equal the previous frame's.
class Capturer {
 public:
  typedef base::Callback<void(scoped_refptr<CaptureData>)> CaptureCompletedCallback;

  // The platform's capturer: for the X display named by $DISPLAY, or null (after logging an
  // error) when there is no usable display. Defined by the backend choice the program
  // links (platform/backends.cc), never by the host.
  static std::unique_ptr<Capturer> Create();

  virtual ~Capturer() {}

  // Nothing to do for the capturers here; kept for callers that learn of display changes.
  virtual void OnScreenConfigurationChanged() = 0;

  virtual media::VideoFrame::Format pixel_format() const = 0;

  virtual void ClearInvalidRegion() = 0;
  virtual void InvalidateRegion(const ScreenRegion& invalid_region) = 0;
  // Invalidates (0, 0, width, height).
  virtual void InvalidateScreen(const ScreenSize& size) = 0;
  // Invalidates the whole most recent frame; nothing before the first capture.
  virtual void InvalidateFullScreen() = 0;

  // Captures the screen and runs |callback| with the frame before returning. The frame's
  // dirty region is everything that changed or was invalidated since the previous capture,
  // clipped to the frame.
  virtual void CaptureInvalidRegion(const CaptureCompletedCallback& callback) = 0;

  // Size of the most recent frame; 0 x 0 before the first capture.
  virtual ScreenSize size_most_recent() const = 0;

  // Capturers that learn of screen changes from the system report them, so that their
  // user captures when something changed instead of on a clock. WatchChanges sets the
  // callback (a null one stops the reports): it runs, on any thread, when a change or an
  // invalidation arrives after a capture took everything pending, and should only post a
  // task. False when this capturer cannot watch; its user then captures on its clock.
  // Capture thread.
  virtual bool WatchChanges(const base::Closure& on_change) { return false; }

  // Capture thread. How long a capture would find nothing to look at: zero when changes or
  // invalidations are pending, or when changes are not watched; otherwise the time until
  // the capturer's next full-screen check (for changes the system does not report).
  virtual base::TimeDelta TimeUntilCaptureNeeded() { return base::TimeDelta(); }
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_CAPTURER_H_
