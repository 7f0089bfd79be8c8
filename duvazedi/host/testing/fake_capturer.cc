#include "duvazedi/host/testing/fake_capturer.h"

#include <algorithm>

namespace duvazedi {

FakeCapturer::FakeCapturer(const ScreenSize& size) { set_size(size); }

FakeCapturer::~FakeCapturer() = default;

void FakeCapturer::set_size(const ScreenSize& size) {
  width_ = size.width();
  height_ = size.height();
  // Four bytes a pixel, so 64 x 64 takes 16384; a negative side counts as 0 and leaves the buffer
  // empty.
  pixels_.assign(static_cast<size_t>(std::max(0, size.width())) * std::max(0, size.height()) * 4,
                 0);
}

ScreenSize FakeCapturer::size_most_recent() const { return ScreenSize(width_, height_); }

void FakeCapturer::CaptureInvalidRegion(const CaptureCompletedCallback& callback) {
  capture_loop_ = base::MessageLoop::current();
  ++captures_;
  const ScreenSize size = size_most_recent();
  DataPlanes planes;
  planes.data[0] = pixels_.data();
  planes.strides[0] = size.width() * 4;
  auto data = base::MakeRefCounted<CaptureData>(planes, size, media::VideoFrame::RGB32);
  if (dirty_) {
    data->mutable_dirty_region().Union(
        ScreenRect::MakeXYWH(0, 0, std::min(32, size.width()), std::min(32, size.height())));
  }
  if (!on_capture_.is_null()) on_capture_.Run();
  callback.Run(data);
}

}  // namespace duvazedi
