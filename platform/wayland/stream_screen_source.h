// A ScreenSource over a stream of frames the system pushes (a PipeWire stream, screencopy
// frames): the stream fills a FrameStore on a thread of its own, and captures copy out of it.
#ifndef PLATFORM_WAYLAND_STREAM_SCREEN_SOURCE_H_
#define PLATFORM_WAYLAND_STREAM_SCREEN_SOURCE_H_

#include <memory>

#include "duvazedi/host/capture/screen_source.h"
#include "platform/wayland/frame_store.h"

namespace duvazedi {

// What keeps a stream running; destroying it stops the stream and its thread, after which
// nothing is put into the store any more.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  // Captures start (a helper watches): a stream that waited for them starts. Cheap once it
  // runs; the capture thread's.
  virtual void Start() {}
};

class StreamScreenSource : public ScreenSource {
 public:
  // |store| outlives nothing here: it is shared with |stream|, which is destroyed first.
  StreamScreenSource(std::shared_ptr<FrameStore> store, std::unique_ptr<FrameStream> stream);
  ~StreamScreenSource() override;

  // ScreenSource:
  ScreenSize GetScreenSize() override;
  std::unique_ptr<ScreenBuffer> CreateBuffer(const ScreenSize& size) override;
  bool Capture(const ScreenSize& screen_size, const ScreenRegion& region,
               ScreenBuffer* buffer) override;
  bool StartDamageReports(const base::Closure& on_damage) override;
  bool HasDamage() const override;
  void TakeDamage(ScreenRegion* damage) override;

 private:
  std::shared_ptr<FrameStore> store_;
  std::unique_ptr<FrameStream> stream_;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_STREAM_SCREEN_SOURCE_H_
