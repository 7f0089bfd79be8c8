/*
 * Keeps one picture current from incoming frames and hands out copies of its regions, all under
 * one lock. Put converts the changed rectangles into a packed, top-first buffer and adds them to
 * the pending changes; CopyTo reads that buffer, and TakeChanges empties the pending set. A report
 * is due when that set goes from empty to non-empty, so a reader must take the changes before it
 * hears of new ones. Callbacks run after the lock is released, so they may call back into the
 * store.
 */
#include "platform/wayland/frame_store.h"

#include <chrono>
#include <cstring>

namespace duvazedi {

namespace {

// One row of |width| pixels into BGRX.
void CopyRow(const uint8_t* from, uint8_t* to, int width, FrameStore::Layout layout) {
  if (layout == FrameStore::Layout::kBgrx) {
    std::memcpy(to, from, 4 * static_cast<size_t>(width));
    return;
  }
  for (int x = 0; x < width; ++x, from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = from[3];
  }
}

}  // namespace

void FrameStore::Put(const Frame& frame, const ScreenRegion& changed) {
  // A frame that fails this leaves the picture untouched. A width of 4 needs a stride of at least
  // 16, so a negative stride is refused too.
  if (frame.size.is_empty() || !frame.pixels || frame.stride < 4 * frame.size.width()) return;
  base::Closure notify;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ScreenRegion area = changed;
    if (!(frame.size == size_)) {
      size_ = frame.size;
      pixels_.assign(4 * static_cast<size_t>(size_.width()) * size_.height(), 0);
      area = ScreenRegion(ScreenRect::MakeSize(size_));
      // Waiters need the lock to go on, so they resume only once the pixels below are copied.
      first_frame_.notify_all();
    }
    area.Intersect(ScreenRect::MakeSize(size_));
    const size_t row_bytes = 4 * static_cast<size_t>(size_.width());
    for (const ScreenRect& rect : area.rects()) {
      for (int y = rect.top(); y < rect.bottom(); ++y) {
        // With 3 inverted rows, picture row 0 comes from source row 2.
        const int source_row = frame.y_inverted ? size_.height() - 1 - y : y;
        const uint8_t* from =
            frame.pixels + static_cast<size_t>(source_row) * frame.stride + 4 * rect.left();
        uint8_t* to = pixels_.data() + static_cast<size_t>(y) * row_bytes + 4 * rect.left();
        CopyRow(from, to, rect.width(), frame.layout);
      }
    }
    if (area.is_empty()) return;
    // Must come before the Union, after which the set is no longer empty and the report would be
    // lost.
    if (changes_.is_empty()) notify = on_change_;
    changes_.Union(area);
  }
  if (notify) notify.Run();
}

void FrameStore::Abandon() {
  std::lock_guard<std::mutex> hold(lock_);
  abandoned_ = true;
  first_frame_.notify_all();
}

bool FrameStore::WaitForFirstFrame(int timeout_ms) {
  std::unique_lock<std::mutex> hold(lock_);
  // The size is tested again because Abandon also ends the wait; a frame that came before Abandon
  // still answers true.
  return first_frame_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] {
    return abandoned_ || !size_.is_empty();
  }) && !size_.is_empty();
}

ScreenSize FrameStore::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return size_;
}

bool FrameStore::CopyTo(const ScreenSize& screen_size, const ScreenRegion& region,
                        ScreenBuffer* buffer) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (size_.is_empty() || !(screen_size == size_) || buffer->size().width() < size_.width() ||
      buffer->size().height() < size_.height()) {
    return false;
  }
  ScreenRegion area = region;
  area.Intersect(ScreenRect::MakeSize(size_));
  const size_t row_bytes = 4 * static_cast<size_t>(size_.width());
  for (const ScreenRect& rect : area.rects()) {
    for (int y = rect.top(); y < rect.bottom(); ++y) {
      std::memcpy(buffer->data() + static_cast<size_t>(y) * buffer->stride() + 4 * rect.left(),
                  pixels_.data() + static_cast<size_t>(y) * row_bytes + 4 * rect.left(),
                  4 * static_cast<size_t>(rect.width()));
    }
  }
  return true;
}

void FrameStore::StartChangeReports(const base::Closure& on_change) {
  base::Closure notify;
  {
    std::lock_guard<std::mutex> hold(lock_);
    on_change_ = on_change;
    // Changes that came before anyone listened are reported here, on the caller's thread; Put
    // stays silent while the set is non-empty.
    if (!changes_.is_empty()) notify = on_change_;
  }
  if (notify) notify.Run();
}

bool FrameStore::HasChanges() const {
  std::lock_guard<std::mutex> hold(lock_);
  return !changes_.is_empty();
}

void FrameStore::TakeChanges(ScreenRegion* changes) {
  std::lock_guard<std::mutex> hold(lock_);
  changes->Clear();
  // |changes| was just cleared, so the swap leaves the pending set empty and the next change is
  // reported.
  changes->Swap(&changes_);
}

}  // namespace duvazedi
