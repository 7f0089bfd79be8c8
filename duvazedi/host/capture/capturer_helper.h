// The invalid-region bookkeeping that capturers share.
#ifndef DUVAZEDI_HOST_CAPTURE_CAPTURER_HELPER_H_
#define DUVAZEDI_HOST_CAPTURE_CAPTURER_HELPER_H_

#include <atomic>

#include "base/callback.h"
#include "base/lock.h"
#include "duvazedi/base/screen_region.h"

namespace duvazedi {

// The invalidation calls may come from any thread and are serialised by a lock that guards
// the invalid region only. The most recent size is written by the capture thread and read
// from others without that lock.
class CapturerHelper {
 public:
  CapturerHelper();
  CapturerHelper(const CapturerHelper&) = delete;
  CapturerHelper& operator=(const CapturerHelper&) = delete;
  ~CapturerHelper();

  void ClearInvalidRegion();
  void InvalidateRegion(const ScreenRegion& invalid_region);
  void InvalidateScreen(const ScreenSize& size);
  // Invalidates the most recent size, if it is not 0 x 0.
  void InvalidateFullScreen();

  // Exchanges the invalid region with |*region|; pass an empty region to take it out.
  void SwapInvalidRegion(ScreenRegion* region);
  bool HasInvalidRegion();

  // Runs after each invalidation that adds to an empty invalid region, outside the lock
  // (null: nothing runs). Lets a capturer that is not polled learn that there is work.
  void SetInvalidationCallback(const base::Closure& callback);

  ScreenSize size_most_recent() const;
  void set_size_most_recent(const ScreenSize& size);

 private:
  // Runs the callback if |was_empty| and the region now holds something; takes the lock.
  void NotifyIfFilled(bool was_empty);

  base::Lock invalid_region_lock_;
  ScreenRegion invalid_region_;
  base::Closure invalidation_callback_;  // guarded by invalid_region_lock_

  // Packed so that a reader on another thread never sees a width from one frame with the
  // height of another.
  std::atomic<uint64_t> size_most_recent_{0};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_CAPTURER_HELPER_H_
