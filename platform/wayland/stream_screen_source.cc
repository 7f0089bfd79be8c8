/*
 * Serves captures and damage reports from a FrameStore that a FrameStream fills. Sizes, pixels and
 * changes all come from the store; the stream is only started, and kept alive, from here.
 */
#include "platform/wayland/stream_screen_source.h"

#include "duvazedi/host/capture/heap_screen_buffer.h"

namespace duvazedi {

StreamScreenSource::StreamScreenSource(std::shared_ptr<FrameStore> store,
                                       std::unique_ptr<FrameStream> stream)
    : store_(std::move(store)), stream_(std::move(stream)) {}

StreamScreenSource::~StreamScreenSource() { stream_.reset(); }

ScreenSize StreamScreenSource::GetScreenSize() { return store_->size(); }

std::unique_ptr<ScreenBuffer> StreamScreenSource::CreateBuffer(const ScreenSize& size) {
  return HeapScreenBuffer::Create(size);
}

bool StreamScreenSource::Capture(const ScreenSize& screen_size, const ScreenRegion& region,
                                 ScreenBuffer* buffer) {
  // Called on every capture, relying on Start being cheap once the stream runs. Start reports no
  // failure, so the result depends on the store's copy alone.
  if (stream_) stream_->Start();
  return store_->CopyTo(screen_size, region, buffer);
}

bool StreamScreenSource::StartDamageReports(const base::Closure& on_damage) {
  if (stream_) stream_->Start();
  store_->StartChangeReports(on_damage);
  return true;
}

bool StreamScreenSource::HasDamage() const { return store_->HasChanges(); }

void StreamScreenSource::TakeDamage(ScreenRegion* damage) { store_->TakeChanges(damage); }

}  // namespace duvazedi
