/*
 * Keeps the screen as one 32-bit value per pixel, row by row, and copies requested regions of it
 * into a capturer's buffer. Once reports have started, drawing also adds to a damage region, which
 * grows until TakeDamage empties it.
 */
#include "duvazedi/host/capture/testing/fake_screen_source.h"

#include <cstring>

#include "base/logging.h"
#include "duvazedi/host/capture/heap_screen_buffer.h"

namespace duvazedi {

FakeScreenSource::FakeScreenSource(const ScreenSize& size) { SetSize(size); }

FakeScreenSource::~FakeScreenSource() = default;

void FakeScreenSource::SetSize(const ScreenSize& size) {
  size_ = size;
  pixels_.assign(size.is_empty() ? 0 : static_cast<size_t>(size.width()) * size.height(), 0);
}

void FakeScreenSource::SetPixel(int x, int y, uint32_t color, bool reported) {
  CHECK(x >= 0 && x < size_.width() && y >= 0 && y < size_.height());
  pixels_[static_cast<size_t>(y) * size_.width() + x] = color;
  if (reported) Damage(ScreenRect::MakeXYWH(x, y, 1, 1));
}

void FakeScreenSource::Damage(const ScreenRect& rect) {
  if (!damage_started_) return;
  const bool was_empty = damage_.is_empty();
  damage_.Union(rect);
  // Runs only on the step from no damage to some, so the listener hears nothing more until the
  // damage is taken.
  if (was_empty && !damage_.is_empty()) on_damage_.Run();
}

uint32_t FakeScreenSource::GetPixel(int x, int y) const {
  CHECK(x >= 0 && x < size_.width() && y >= 0 && y < size_.height());
  return pixels_[static_cast<size_t>(y) * size_.width() + x];
}

void FakeScreenSource::FillRect(const ScreenRect& rect, uint32_t color, bool reported) {
  ScreenRect clipped = rect.Intersection(ScreenRect::MakeSize(size_));
  for (int y = clipped.top(); y < clipped.bottom(); ++y) {
    // The pixels are set unreported, so that the rectangle is reported once, as a whole, below.
    for (int x = clipped.left(); x < clipped.right(); ++x) SetPixel(x, y, color, false);
  }
  if (reported && !clipped.is_empty()) Damage(clipped);
}

ScreenSize FakeScreenSource::GetScreenSize() { return size_; }

std::unique_ptr<ScreenBuffer> FakeScreenSource::CreateBuffer(const ScreenSize& size) {
  std::unique_ptr<ScreenBuffer> buffer = HeapScreenBuffer::Create(size);
  if (buffer) ++buffers_created_;
  return buffer;
}

bool FakeScreenSource::Capture(const ScreenSize& screen_size, const ScreenRegion& region,
                               ScreenBuffer* buffer) {
  // The buffer may be larger than the screen, as with padded rows, but not smaller. A refusal
  // comes before any copying, so the buffer keeps its contents.
  if (fail_captures_ || screen_size != size_ || screen_size.width() > buffer->size().width() ||
      screen_size.height() > buffer->size().height()) {
    return false;
  }
  ScreenRegion area = region;
  area.Intersect(ScreenRect::MakeSize(size_));
  for (ScreenRegion::Iterator it(area); !it.IsAtEnd(); it.Advance()) {
    const ScreenRect r = it.rect();
    // Rows are copied one at a time because the strides can differ: a 1366-pixel screen row has
    // 5464 bytes, a 1368-pixel buffer row 5472.
    for (int y = r.top(); y < r.bottom(); ++y) {
      // Pixel values are stored little-endian, i.e. blue, green, red, unused in memory.
      std::memcpy(buffer->data() + static_cast<size_t>(y) * buffer->stride() + 4 * r.left(),
                  &pixels_[static_cast<size_t>(y) * size_.width() + r.left()], 4 * r.width());
    }
    pixels_read_ += static_cast<int64_t>(r.width()) * r.height();
  }
  return true;
}

bool FakeScreenSource::StartDamageReports(const base::Closure& on_damage) {
  // A second start is refused and the first callback stays in place.
  if (!reports_damage_ || damage_started_) return false;
  damage_started_ = true;
  on_damage_ = on_damage;
  return true;
}

void FakeScreenSource::TakeDamage(ScreenRegion* damage) {
  // Cleared first, since the swap would otherwise turn the caller's old contents into new damage.
  damage->Clear();
  damage->Swap(&damage_);
}

}  // namespace duvazedi
