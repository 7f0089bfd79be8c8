/*
 * Collects the areas to be sent again, and the size of the latest frame, for callers on several
 * threads. A lock guards the region; the size sits in one atomic value, so its two halves cannot
 * come from different frames.
 */
#include "duvazedi/host/capturer_helper.h"

namespace duvazedi {

CapturerHelper::CapturerHelper() = default;
CapturerHelper::~CapturerHelper() = default;

void CapturerHelper::ClearInvalidRegion() {
  base::AutoLock lock(invalid_region_lock_);
  invalid_region_.Clear();
}

void CapturerHelper::InvalidateRegion(const ScreenRegion& invalid_region) {
  base::AutoLock lock(invalid_region_lock_);
  invalid_region_.Union(invalid_region);
}

void CapturerHelper::InvalidateScreen(const ScreenSize& size) {
  base::AutoLock lock(invalid_region_lock_);
  invalid_region_.Union(ScreenRect::MakeSize(size));
}

void CapturerHelper::InvalidateFullScreen() {
  ScreenSize size = size_most_recent();
  // With no size known yet, nothing is invalidated.
  if (size.width() != 0 || size.height() != 0) InvalidateScreen(size);
}

void CapturerHelper::SwapInvalidRegion(ScreenRegion* region) {
  base::AutoLock lock(invalid_region_lock_);
  // Whatever the caller's region held becomes the pending region, so pass an empty one.
  invalid_region_.Swap(region);
}

ScreenSize CapturerHelper::size_most_recent() const {
  uint64_t packed = size_most_recent_.load(std::memory_order_relaxed);
  return ScreenSize(static_cast<int32_t>(static_cast<uint32_t>(packed >> 32)),
                    static_cast<int32_t>(static_cast<uint32_t>(packed)));
}

void CapturerHelper::set_size_most_recent(const ScreenSize& size) {
  // Width goes in the upper half: 30 x 20 becomes 0x1E00000014. The uint32_t casts keep a negative
  // height from spilling into the width.
  uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(size.width())) << 32) |
                    static_cast<uint32_t>(size.height());
  size_most_recent_.store(packed, std::memory_order_relaxed);
}

}  // namespace duvazedi
