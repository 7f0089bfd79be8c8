/*
 * Collects invalidated areas from several threads until a capturer swaps them out, and signals
 * when an empty region gains content. Each invalidation merges under the lock, notes whether the
 * region was empty before, and leaves the signal to NotifyIfFilled once the lock is released. The
 * frame size travels separately, as one atomic value.
 */
#include "duvazedi/host/capture/capturer_helper.h"

namespace duvazedi {

CapturerHelper::CapturerHelper() = default;
CapturerHelper::~CapturerHelper() = default;

void CapturerHelper::ClearInvalidRegion() {
  base::AutoLock lock(invalid_region_lock_);
  invalid_region_.Clear();
}

void CapturerHelper::InvalidateRegion(const ScreenRegion& invalid_region) {
  bool was_empty;
  {
    base::AutoLock lock(invalid_region_lock_);
    was_empty = invalid_region_.is_empty();
    invalid_region_.Union(invalid_region);
  }
  NotifyIfFilled(was_empty);
}

void CapturerHelper::InvalidateScreen(const ScreenSize& size) {
  bool was_empty;
  {
    base::AutoLock lock(invalid_region_lock_);
    was_empty = invalid_region_.is_empty();
    invalid_region_.Union(ScreenRect::MakeSize(size));
  }
  NotifyIfFilled(was_empty);
}

void CapturerHelper::NotifyIfFilled(bool was_empty) {
  if (!was_empty) return;
  base::Closure callback;
  {
    base::AutoLock lock(invalid_region_lock_);
    // The lock was released after the merge, so another thread may have taken the region
    // meanwhile; then there is nothing to report.
    if (invalid_region_.is_empty()) return;
    // Copied under the lock and run after it, so the callback may call back into this object
    // without deadlock.
    callback = invalidation_callback_;
  }
  if (!callback.is_null()) callback.Run();
}

bool CapturerHelper::HasInvalidRegion() {
  base::AutoLock lock(invalid_region_lock_);
  return !invalid_region_.is_empty();
}

void CapturerHelper::SetInvalidationCallback(const base::Closure& callback) {
  base::AutoLock lock(invalid_region_lock_);
  invalidation_callback_ = callback;
}

void CapturerHelper::InvalidateFullScreen() {
  ScreenSize size = size_most_recent();
  if (size.width() != 0 || size.height() != 0) InvalidateScreen(size);
}

void CapturerHelper::SwapInvalidRegion(ScreenRegion* region) {
  base::AutoLock lock(invalid_region_lock_);
  invalid_region_.Swap(region);
}

ScreenSize CapturerHelper::size_most_recent() const {
  uint64_t packed = size_most_recent_.load(std::memory_order_relaxed);
  return ScreenSize(static_cast<int32_t>(static_cast<uint32_t>(packed >> 32)),
                    static_cast<int32_t>(static_cast<uint32_t>(packed)));
}

void CapturerHelper::set_size_most_recent(const ScreenSize& size) {
  // Width goes in the high half, height in the low. Casting through uint32_t first keeps a
  // negative height from sign-extending over the width.
  uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(size.width())) << 32) |
                    static_cast<uint32_t>(size.height());
  size_most_recent_.store(packed, std::memory_order_relaxed);
}

}  // namespace duvazedi
