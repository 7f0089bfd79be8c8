/*
 * Copies a Wayland output into a FrameStore through a chain of callbacks on one thread.
 * RequestFrame asks for a frame, the compositor answers with buffer shapes, Copy has it fill a
 * shared buffer, and Ready hands the pixels to the store and requests the next frame. A failed
 * copy breaks the chain, and Run picks it up again after a pause. Create ties the parts together:
 * connection, store and stream, and a wait for the first picture before a source is returned.
 */
#include "platform/wayland/wlr_screen_source.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <wlr-screencopy-unstable-v1-client-protocol.h>

#include <atomic>
#include <thread>

#include "base/logging.h"
#include "platform/wayland/shm_file.h"
#include "platform/wayland/stream_screen_source.h"
#include "platform/wayland/wayland_connection.h"

namespace duvazedi {

namespace {

constexpr int kFirstFrameTimeoutMs = 5000;
// After a failed copy (the output changed, say) the next one waits this long.
constexpr int kRetryDelayMs = 100;

// The wl_shm formats we read, and their byte order.
bool LayoutOf(uint32_t format, FrameStore::Layout* layout) {
  // wl_shm names a pixel as a little-endian 32-bit word, so memory holds the bytes in reverse:
  // XRGB 0xFF102030 lies there as 30 20 10 FF, which is blue first. The alpha formats share the
  // layout of their X twins because the fourth byte is ignored.
  switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
      *layout = FrameStore::Layout::kBgrx;
      return true;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      *layout = FrameStore::Layout::kRgbx;
      return true;
    default:
      return false;
  }
}

// Copies frame after frame on its own thread. The first copy is immediate (the whole
// output); every later one waits in the compositor until the output is damaged, so a still
// screen costs nothing.
class ScreencopyStream : public FrameStream {
 public:
  ScreencopyStream(std::unique_ptr<WaylandConnection> connection, std::shared_ptr<FrameStore> store)
      : connection_(std::move(connection)), store_(std::move(store)) {}

  // Run may be blocked with no timeout, so setting quit_ alone would leave join waiting; the
  // eventfd write ends that wait. The descriptor is closed only after the join because the thread
  // still polls it until then.
  ~ScreencopyStream() override {
    quit_ = true;
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      ssize_t written = write(wake_fd_, &one, sizeof(one));
      (void)written;
    }
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  // Binds everything on the caller's thread before Run exists. From the moment the thread starts,
  // the protocol objects and the frame state belong to it, and the caller touches only quit_ and
  // wake_fd_.
  bool Start(std::string* error) {
    shm_ = connection_->Bind<wl_shm>(&wl_shm_interface, 1);
    output_ = connection_->Bind<wl_output>(&wl_output_interface, 1);
    manager_ =
        connection_->Bind<zwlr_screencopy_manager_v1>(&zwlr_screencopy_manager_v1_interface, 3);
    if (!shm_ || !output_ || !manager_) {
      *error = !manager_ ? "the compositor offers no screencopy (zwlr_screencopy_manager_v1)"
                         : "the compositor offers no output or shared memory";
      return false;
    }
    // Decides two things later: from 2 on, copies can wait for damage, and from 3 on, the list of
    // shapes ends with buffer_done.
    version_ = zwlr_screencopy_manager_v1_get_version(manager_);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      *error = "cannot make an eventfd";
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }

 private:
  void Run() {
    RequestFrame();
    while (!quit_) {
      // With a frame in flight there is nothing to time, so the wait is open-ended; only a pending
      // retry needs the thread to come back by itself.
      const int timeout = retry_ ? kRetryDelayMs : -1;
      if (!connection_->Dispatch(timeout, wake_fd_)) {
        LOG(ERROR) << "The Wayland screen copy stopped: " << connection_->ErrorText();
        store_->Abandon();
        break;
      }
      // Set by OnFailed, which has dropped frame_ by then; requesting here and not in the callback
      // is what puts the pause between attempts.
      if (retry_ && !frame_) {
        retry_ = false;
        RequestFrame();
      }
    }
    // The proxies belong to the connection, so they go first, on the thread that used them; the
    // connection itself is closed after the join, when the members are destroyed.
    frame_.reset();
    buffer_.reset();
    if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
    if (output_) wl_output_destroy(output_);
    if (shm_) wl_shm_destroy(shm_);
    connection_->Roundtrip();
  }

  void RequestFrame() {
    // Static, because the proxy keeps a pointer to the listener and does not copy it.
    static const zwlr_screencopy_frame_v1_listener kListener = {
        &OnBuffer, &OnFlags, &OnReady, &OnFailed, &OnDamage, &OnLinuxDmabuf, &OnBufferDone};
    frame_.reset(zwlr_screencopy_manager_v1_capture_output(manager_, 0, output_));
    zwlr_screencopy_frame_v1_add_listener(frame_.get(), &kListener, this);
    // These three describe a single frame and start afresh with it. buffer_ is kept, so that
    // frames of the same shape reuse one piece of shared memory.
    offered_ = false;
    y_inverted_ = false;
    damage_.Clear();
  }

  // The compositor offers a shared-memory buffer shape; version 3 lists every shape and
  // ends with buffer_done, earlier ones offer just this one.
  void Offer(uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
    FrameStore::Layout layout;
    // The first readable shape wins and later ones are passed over, so layout_ and buffer_
    // describe the same offer.
    if (offered_ || !LayoutOf(format, &layout)) return;
    offered_ = true;
    layout_ = layout;
    if (!buffer_ || buffer_->format() != format || buffer_->width() != static_cast<int>(width) ||
        buffer_->height() != static_cast<int>(height) ||
        buffer_->stride() != static_cast<int>(stride)) {
      // The old buffer goes before the new one is made, so a change of resolution does not hold
      // both. If creation fails, buffer_ stays null and Copy ends the stream.
      buffer_.reset();
      std::string error;
      buffer_ = ShmBuffer::Create(shm_, format, static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(stride), &error);
      if (!buffer_) LOG(ERROR) << "Wayland screen copy: " << error;
    }
  }

  void Copy() {
    if (!offered_ || !buffer_) {
      LOG(ERROR) << "The compositor offers no shared-memory format the host reads";
      frame_.reset();
      store_->Abandon();
      // Run sees this once the current dispatch returns and leaves its loop; asking again would
      // only bring the same shapes.
      quit_ = true;
      return;
    }
    // With damage only once a whole frame is in the store.
    if (copied_once_ && version_ >= 2) {
      zwlr_screencopy_frame_v1_copy_with_damage(frame_.get(), buffer_->buffer());
    } else {
      zwlr_screencopy_frame_v1_copy(frame_.get(), buffer_->buffer());
    }
  }

  void Ready() {
    FrameStore::Frame frame;
    frame.size = ScreenSize(buffer_->width(), buffer_->height());
    frame.pixels = buffer_->pixels();
    frame.stride = buffer_->stride();
    frame.layout = layout_;
    frame.y_inverted = y_inverted_;
    // The condition mirrors the one in Copy: a plain copy brings no damage to rely on, so the
    // whole frame counts as changed. With version 1 that holds for each frame.
    ScreenRegion changed =
        copied_once_ && version_ >= 2 ? damage_ : ScreenRegion(ScreenRect::MakeSize(frame.size));
    copied_once_ = true;
    // The frame points into buffer_, which the next copy overwrites, so Put has to come before
    // RequestFrame.
    store_->Put(frame, changed);
    RequestFrame();
  }

  static ScreencopyStream* Self(void* data) { return static_cast<ScreencopyStream*>(data); }
  static void OnBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
                       uint32_t height, uint32_t stride) {
    ScreencopyStream* self = Self(data);
    self->Offer(format, width, height, stride);
    // Before version 3 no buffer_done follows, so the single offer has to start the copy itself.
    if (self->version_ < 3) self->Copy();
  }
  static void OnFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    Self(data)->y_inverted_ = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
  }
  static void OnReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    Self(data)->Ready();
  }
  static void OnFailed(void* data, zwlr_screencopy_frame_v1*) {
    ScreencopyStream* self = Self(data);
    self->frame_.reset();
    self->copied_once_ = false;  // the next frame is read whole
    self->retry_ = true;
  }
  static void OnDamage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y,
                       uint32_t width, uint32_t height) {
    ScreencopyStream* self = Self(data);
    int top = static_cast<int>(y);
    // Damage is turned over to match the picture when rows run bottom to top: in a buffer 1080
    // high, y 100 with height 50 becomes top 1080 - 150 = 930.
    if (self->y_inverted_ && self->buffer_) {
      top = self->buffer_->height() - static_cast<int>(y + height);
    }
    self->damage_.Union(ScreenRect::MakeXYWH(static_cast<int>(x), top, static_cast<int>(width),
                                             static_cast<int>(height)));
  }
  static void OnLinuxDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
  static void OnBufferDone(void* data, zwlr_screencopy_frame_v1*) { Self(data)->Copy(); }

  std::unique_ptr<WaylandConnection> connection_;
  std::shared_ptr<FrameStore> store_;
  // Atomic because the destructor sets it from another thread, while Copy sets it on the stream's
  // own.
  std::atomic<bool> quit_{false};
  int wake_fd_ = -1;
  std::thread thread_;

  // The stream thread's, once it runs.
  wl_shm* shm_ = nullptr;
  wl_output* output_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  uint32_t version_ = 0;
  WaylandPtr<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy> frame_;
  std::unique_ptr<ShmBuffer> buffer_;
  FrameStore::Layout layout_ = FrameStore::Layout::kBgrx;
  bool offered_ = false;
  bool y_inverted_ = false;
  bool copied_once_ = false;
  bool retry_ = false;
  ScreenRegion damage_;
};

}  // namespace

std::unique_ptr<ScreenSource> WlrScreenSource::Create(const std::string& display,
                                                      std::string* error) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::Connect(display, error);
  if (!connection) return nullptr;
  auto store = std::make_shared<FrameStore>();
  auto stream = std::make_unique<ScreencopyStream>(std::move(connection), store);
  if (!stream->Start(error)) return nullptr;
  // On a timeout the stream is destroyed on return, which stops and joins its thread before the
  // caller sees the error.
  if (!store->WaitForFirstFrame(kFirstFrameTimeoutMs)) {
    *error = "the compositor sent no picture of its screen";
    return nullptr;
  }
  return std::make_unique<StreamScreenSource>(store, std::move(stream));
}

}  // namespace duvazedi
