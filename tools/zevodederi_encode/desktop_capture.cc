/*
 * Produces frames from a synthetic desktop, each with the region that changed since the one
 * before. Two buffers swap roles on every call, so the last frame's pixels remain available for
 * comparison.
 */
#include "tools/zevodederi_encode/desktop_capture.h"

#include <cstring>

#include "duvazedi/host/capture/differ.h"
#include "tools/zevodederi_encode/synthetic_desktop.h"

namespace duvazedi {

DesktopCapture::DesktopCapture(const SyntheticDesktop* desktop)
    : desktop_(desktop),
      differ_(std::make_unique<Differ>(desktop->width(), desktop->height(), 4, desktop->stride())) {
  const size_t size = static_cast<size_t>(desktop->stride()) * desktop->height();
  buffers_[0].resize(size);
  buffers_[1].resize(size);
}

DesktopCapture::~DesktopCapture() = default;

scoped_refptr<CaptureData> DesktopCapture::Capture() {
  std::vector<uint8_t>& current = buffers_[current_];
  const std::vector<uint8_t>& previous = buffers_[1 - current_];
  std::memcpy(current.data(), desktop_->pixels(), current.size());

  DataPlanes planes;
  // The plane points into the member buffer, which is overwritten two calls later: buffer 0, then
  // 1, then 0 again.
  planes.data[0] = current.data();
  planes.strides[0] = desktop_->stride();
  auto data = base::MakeRefCounted<CaptureData>(
      planes, ScreenSize(desktop_->width(), desktop_->height()), media::VideoFrame::RGB32);
  // The other buffer still holds only zeros here, so a comparison would miss black areas; the
  // whole screen is marked instead.
  if (first_) {
    data->mutable_dirty_region().Union(
        ScreenRect::MakeLTRB(0, 0, desktop_->width(), desktop_->height()));
    first_ = false;
  } else {
    differ_->CalculateDirtyRegion(previous.data(), current.data(), &data->mutable_dirty_region());
  }
  current_ = 1 - current_;
  return data;
}

}  // namespace duvazedi
