#include "duvazedi/host/capture/screen_source_capturer.h"

#include <cstring>
#include <utility>

#include "base/logging.h"

namespace duvazedi {

namespace {

// Copies |region| (inside both buffers) from |from| to |to|; same geometry.
void CopyRegion(const uint8_t* from, uint8_t* to, int bytes_per_row, int bytes_per_pixel,
                const ScreenRegion& region) {
  for (ScreenRegion::Iterator it(region); !it.IsAtEnd(); it.Advance()) {
    const ScreenRect r = it.rect();
    const size_t offset = static_cast<size_t>(r.left()) * bytes_per_pixel;
    const size_t bytes = static_cast<size_t>(r.width()) * bytes_per_pixel;
    for (int y = r.top(); y < r.bottom(); ++y) {
      const size_t row = static_cast<size_t>(y) * bytes_per_row + offset;
      std::memcpy(to + row, from + row, bytes);
    }
  }
}

}  // namespace

constexpr base::TimeDelta ScreenSourceCapturer::kFullCheckInterval;

ScreenSourceCapturer::ScreenSourceCapturer(std::unique_ptr<ScreenSource> source)
    : source_(std::move(source)) {
  CHECK(source_);
}

ScreenSourceCapturer::~ScreenSourceCapturer() {
  helper_.SetInvalidationCallback(base::Closure());
  // The source's damage thread goes with it, before the callback it may run.
  source_.reset();
}

void ScreenSourceCapturer::OnScreenConfigurationChanged() {}

media::VideoFrame::Format ScreenSourceCapturer::pixel_format() const { return pixel_format_; }

void ScreenSourceCapturer::ClearInvalidRegion() { helper_.ClearInvalidRegion(); }

void ScreenSourceCapturer::InvalidateRegion(const ScreenRegion& invalid_region) {
  helper_.InvalidateRegion(invalid_region);
}

void ScreenSourceCapturer::InvalidateScreen(const ScreenSize& size) {
  helper_.InvalidateScreen(size);
}

void ScreenSourceCapturer::InvalidateFullScreen() { helper_.InvalidateFullScreen(); }

ScreenSize ScreenSourceCapturer::size_most_recent() const { return helper_.size_most_recent(); }

bool ScreenSourceCapturer::WatchChanges(const base::Closure& on_change) {
  {
    base::AutoLock lock(on_change_lock_);
    on_change_ = on_change;
  }
  if (!damage_started_) {
    damage_started_ = true;
    watching_ = source_->StartDamageReports(base::Closure([this] { NotifyChange(); }));
    if (watching_) {
      helper_.SetInvalidationCallback(base::Closure([this] { NotifyChange(); }));
    } else {
      VLOG(1) << "The screen source reports no damage; captures compare the whole screen";
    }
  }
  return watching_;
}

void ScreenSourceCapturer::NotifyChange() {
  base::Closure on_change;
  {
    base::AutoLock lock(on_change_lock_);
    on_change = on_change_;
  }
  if (!on_change.is_null()) on_change.Run();
}

base::TimeDelta ScreenSourceCapturer::TimeUntilCaptureNeeded() {
  if (!watching_ || !BuffersMatch() || !buffers_[0].complete || !buffers_[1].complete ||
      read_whole_screen_ || !unread_damage_.is_empty() || source_->HasDamage() ||
      helper_.HasInvalidRegion()) {
    return base::TimeDelta();
  }
  const base::TimeDelta since_check = base::TimeTicks::Now() - last_full_check_;
  return since_check >= full_check_interval_ ? base::TimeDelta()
                                             : full_check_interval_ - since_check;
}

void ScreenSourceCapturer::CaptureInvalidRegion(const CaptureCompletedCallback& callback) {
  ScreenRegion changes = CalculateChanges();
  ScreenRegion region;
  helper_.SwapInvalidRegion(&region);
  region.Union(changes);
  CaptureRegion(std::move(region), callback);
}

bool ScreenSourceCapturer::BuffersMatch() const {
  const Buffer& a = buffers_[0];
  const Buffer& b = buffers_[1];
  return a.pixels && b.pixels && a.size == b.size && a.bytes_per_pixel == b.bytes_per_pixel &&
         a.bytes_per_row == b.bytes_per_row;
}

bool ScreenSourceCapturer::EnsureDiffer() {
  if (!BuffersMatch()) return false;
  const Buffer& current = buffers_[current_buffer_];
  if (!differ_ || differ_->width() != current.size.width() ||
      differ_->height() != current.size.height() ||
      differ_->bytes_per_pixel() != current.bytes_per_pixel ||
      differ_->bytes_per_row() != current.bytes_per_row) {
    differ_ = std::make_unique<Differ>(current.size.width(), current.size.height(),
                                       current.bytes_per_pixel, current.bytes_per_row);
  }
  return true;
}

ScreenRegion ScreenSourceCapturer::CalculateChanges() {
  const ScreenSize size = source_->GetScreenSize();
  PrepareCaptureResources(size);
  Buffer& current = buffers_[current_buffer_];
  const Buffer& previous = buffers_[1 - current_buffer_];
  const bool comparable = EnsureDiffer();

  // What to read: with damage, what was reported (and what a failed read left), unless
  // a buffer is not whole yet or the full-screen check is due.
  ScreenRegion damage;
  if (watching_) {
    source_->TakeDamage(&damage);
    damage.Union(unread_damage_);
    unread_damage_.Clear();
  }
  const base::TimeTicks now = base::TimeTicks::Now();
  const bool whole_screen = !watching_ || !comparable || !current.complete || !previous.complete ||
                            read_whole_screen_ || now - last_full_check_ >= full_check_interval_;

  ScreenRegion changes;
  if (whole_screen) {
    read_whole_screen_ = false;
    const ScreenRegion screen(ScreenRect::MakeSize(size));
    const bool read = current.pixels && !size.is_empty() && ReadScreen(size, screen);
    if (read) {
      current.complete = true;
      last_full_check_ = now;
    } else if (watching_) {
      read_whole_screen_ = true;
    }
    if (comparable) {
      differ_->CalculateDirtyRegion(previous.pixels->data(), current.pixels->data(), &changes);
    } else {
      changes.Union(ScreenRect::MakeSize(current.size));
    }
  } else {
    // The current buffer is two frames old: bring it level with the previous one first.
    CopyRegion(previous.pixels->data(), current.pixels->data(), current.bytes_per_row,
               current.bytes_per_pixel, last_changes_);
    damage.Intersect(ScreenRect::MakeSize(size));
    if (!damage.is_empty()) {
      if (!ReadScreen(size, damage)) unread_damage_ = damage;
      differ_->CalculateDirtyRegion(previous.pixels->data(), current.pixels->data(), damage,
                                    &changes);
    }
  }
  last_changes_ = changes;
  return changes;
}

bool ScreenSourceCapturer::ReadScreen(const ScreenSize& screen_size, const ScreenRegion& area) {
  Buffer& current = buffers_[current_buffer_];
  if (source_->Capture(screen_size, area, current.pixels.get())) {
    capture_failure_logged_ = false;
    return true;
  }
  if (!capture_failure_logged_) {
    // Once per run of failures: a screen that cannot be read would otherwise log at the
    // capture rate.
    LOG(ERROR) << "Screen capture failed; frames keep the previous contents";
    capture_failure_logged_ = true;
  }
  // What the area holds now is not known; the previous frame's pixels are a safe stand-in.
  const Buffer& previous = buffers_[1 - current_buffer_];
  if (BuffersMatch() && previous.complete) {
    CopyRegion(previous.pixels->data(), current.pixels->data(), current.bytes_per_row,
               current.bytes_per_pixel, area);
  }
  return false;
}

void ScreenSourceCapturer::PrepareCaptureResources(const ScreenSize& size) {
  Buffer& current = buffers_[current_buffer_];
  if (!current.pixels || current.requested_size != size) {
    ReallocateBuffer(current_buffer_, size);
    InvalidateFullScreen();
  }
}

void ScreenSourceCapturer::ReallocateBuffer(int index, const ScreenSize& size) {
  Buffer& buffer = buffers_[index];
  buffer = Buffer();
  buffer.requested_size = size;
  if (size.is_empty()) return;

  // Rows are a whole number of 4-pixel groups, as the encoders expect; the frame is then
  // up to 3 columns wider than the screen.
  const ScreenSize allocated((size.width() + 3) / 4 * 4, size.height());
  buffer.pixels = source_->CreateBuffer(allocated);
  if (!buffer.pixels) {
    LOG(ERROR) << "Cannot allocate a screen buffer of " << allocated;
    return;
  }
  buffer.size = allocated;
  buffer.bytes_per_pixel = 4;
  buffer.bytes_per_row = buffer.pixels->stride();
  DCHECK(buffer.bytes_per_row == 4 * allocated.width());
}

void ScreenSourceCapturer::CaptureRegion(ScreenRegion region,
                                         const CaptureCompletedCallback& callback) {
  const int index = current_buffer_;
  current_buffer_ = 1 - current_buffer_;
  const Buffer& buffer = buffers_[index];

  DataPlanes planes;
  if (buffer.pixels) {
    planes.data[0] = buffer.pixels->data();
    planes.strides[0] = buffer.bytes_per_row;
  }
  auto data = base::MakeRefCounted<CaptureData>(planes, buffer.size, pixel_format_);
  // Invalidations from outside may name pixels the frame does not have (a stale size, a
  // screen that just shrank); encoders read exactly the dirty region, so keep it inside.
  region.Intersect(ScreenRect::MakeSize(buffer.size));
  data->mutable_dirty_region().Swap(&region);
  helper_.set_size_most_recent(buffer.size);
  callback.Run(data);
}

}  // namespace duvazedi
