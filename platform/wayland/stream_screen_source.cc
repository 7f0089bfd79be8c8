#include "platform/wayland/stream_screen_source.h"

#include <new>

namespace duvazedi {

namespace {

class HeapBuffer : public ScreenBuffer {
 public:
  HeapBuffer(const ScreenSize& size, std::unique_ptr<uint8_t[]> pixels)
      : size_(size), pixels_(std::move(pixels)) {}
  uint8_t* data() override { return pixels_.get(); }
  int stride() const override { return 4 * size_.width(); }
  ScreenSize size() const override { return size_; }

 private:
  const ScreenSize size_;
  std::unique_ptr<uint8_t[]> pixels_;
};

}  // namespace

StreamScreenSource::StreamScreenSource(std::shared_ptr<FrameStore> store,
                                       std::unique_ptr<FrameStream> stream)
    : store_(std::move(store)), stream_(std::move(stream)) {}

StreamScreenSource::~StreamScreenSource() { stream_.reset(); }

ScreenSize StreamScreenSource::GetScreenSize() { return store_->size(); }

std::unique_ptr<ScreenBuffer> StreamScreenSource::CreateBuffer(const ScreenSize& size) {
  if (size.is_empty()) return nullptr;
  std::unique_ptr<uint8_t[]> pixels(
      new (std::nothrow) uint8_t[4 * static_cast<size_t>(size.width()) * size.height()]());
  if (!pixels) return nullptr;
  return std::make_unique<HeapBuffer>(size, std::move(pixels));
}

bool StreamScreenSource::Capture(const ScreenSize& screen_size, const ScreenRegion& region,
                                 ScreenBuffer* buffer) {
  return store_->CopyTo(screen_size, region, buffer);
}

bool StreamScreenSource::StartDamageReports(const base::Closure& on_damage) {
  store_->StartChangeReports(on_damage);
  return true;
}

bool StreamScreenSource::HasDamage() const { return store_->HasChanges(); }

void StreamScreenSource::TakeDamage(ScreenRegion* damage) { store_->TakeChanges(damage); }

}  // namespace duvazedi
