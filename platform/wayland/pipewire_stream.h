// A PipeWire video stream of a screen (a compositor's screen cast), consumed on PipeWire's
// own thread: each picture goes into a FrameStore, each cursor position to a callback.
//
// The compositor sends a buffer only when the screen changed; the buffers carry no damage,
// so every picture counts as changed whole and the capturer's differ finds what changed.
// Pictures arrive in shared memory or as DMA-BUFs, which are mapped to be read (linear
// layouts only, as a compositor without a GPU makes them).
#ifndef PLATFORM_WAYLAND_PIPEWIRE_STREAM_H_
#define PLATFORM_WAYLAND_PIPEWIRE_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "duvazedi/base/screen_region.h"
#include "platform/wayland/frame_store.h"
#include "platform/wayland/stream_screen_source.h"

namespace duvazedi {

class PipeWireStream : public FrameStream {
 public:
  // Runs on PipeWire's thread with the cursor's position on the screen, each time it moves
  // (as the stream's cursor metadata tells it). Must be cheap.
  using CursorCallback = std::function<void(const ScreenPoint&)>;

  // Connects to PipeWire (|remote_fd| >= 0: through that socket, which it takes, as a
  // portal hands it out; else the user's daemon) and to the stream node |node_id|. Null with
  // |error|. Pictures come through |store|, cursor positions through |on_cursor| (may be null).
  static std::unique_ptr<PipeWireStream> Open(int remote_fd, uint32_t node_id,
                                              std::shared_ptr<FrameStore> store,
                                              CursorCallback on_cursor, std::string* error);

  // Stops the stream and PipeWire's thread.
  ~PipeWireStream() override;

 protected:
  PipeWireStream() = default;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_PIPEWIRE_STREAM_H_
