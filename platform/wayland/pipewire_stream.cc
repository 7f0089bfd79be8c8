/*
 * Receives a screen's video stream on a PipeWire thread and splits each buffer into a cursor
 * position and a picture. Connect starts the thread, connects to the node and offers formats; the
 * format callback records size and layout and answers with the buffer parameters; the process
 * callback then reads buffers by that size and layout. Pictures go to the store, positions to the
 * callback. Size, layout and last cursor position are used by the stream's callbacks alone and so
 * need no lock, while calls from other threads on the running loop's objects need the loop's lock.
 */
#include "platform/wayland/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

#include "base/logging.h"
#include "platform/wayland/pipewire_params.h"

namespace duvazedi {

namespace {

// The largest cursor bitmap we make room for; mutter sends 384 x 384.
constexpr uint32_t kCursorSize = 384;

void InitPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Alpha is ignored, so the variants with and without it share one layout.
bool LayoutOf(uint32_t spa_format, FrameStore::Layout* layout) {
  switch (spa_format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      *layout = FrameStore::Layout::kBgrx;
      return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      *layout = FrameStore::Layout::kRgbx;
      return true;
    default:
      return false;
  }
}

class PipeWireStreamImpl : public PipeWireStream {
 public:
  PipeWireStreamImpl(std::shared_ptr<FrameStore> store, CursorCallback on_cursor)
      : store_(std::move(store)), on_cursor_(std::move(on_cursor)) {}

  ~PipeWireStreamImpl() override {
    // The thread stops first, so that no callback runs while its objects go away. The rest is
    // freed from the dependent to what it depends on: stream, core, context, loop. The null checks
    // cover a Connect that failed partway.
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
  }

  // Takes over remote_fd whatever the outcome: Fail closes it in the steps before the connection,
  // and from pw_context_connect_fd on PipeWire closes it, also on error. On false the caller only
  // has to destroy the object.
  bool Connect(int remote_fd, uint32_t node_id, std::string* error) {
    InitPipeWireOnce();
    loop_ = pw_thread_loop_new("ZevodederiPipeWire", nullptr);
    if (!loop_) return Fail("cannot make PipeWire's loop", remote_fd, error);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) return Fail("cannot make a PipeWire context", remote_fd, error);
    if (pw_thread_loop_start(loop_) < 0)
      return Fail("cannot start PipeWire's thread", remote_fd, error);
    // The loop's thread is already running, so connecting and setting up the stream need its lock.
    // Each path below unlocks before returning.
    pw_thread_loop_lock(loop_);
    core_ = remote_fd >= 0 ? pw_context_connect_fd(context_, remote_fd, nullptr, 0)
                           : pw_context_connect(context_, nullptr, 0);
    if (!core_) {
      pw_thread_loop_unlock(loop_);
      *error = "cannot connect to PipeWire (is the pipewire daemon running?)";
      return false;
    }
    stream_ = pw_stream_new(core_, "zevodederi-screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // Static because the listener keeps a pointer to the table, which must outlive this call.
    static const pw_stream_events kEvents = [] {
      pw_stream_events events = {};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.state_changed = &OnStateChanged;
      events.param_changed = &OnParamChanged;
      events.process = &OnProcess;
      return events;
    }();
    pw_stream_add_listener(stream_, &listener_, &kEvents, this);
    uint8_t pod_memory[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_memory, sizeof(pod_memory));
    const spa_pod* params[1];
    const uint32_t count = zv_pipewire_format_params(&builder, params);
    // MAP_BUFFERS has PipeWire map the memory it can; ReadPicture maps a DMA-BUF itself when it
    // comes without a pointer.
    const int result = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, count);
    pw_thread_loop_unlock(loop_);
    if (result < 0) {
      *error = "cannot connect to the screen's PipeWire stream " + std::to_string(node_id);
      return false;
    }
    return true;
  }

 private:
  bool Fail(const char* what, int remote_fd, std::string* error) {
    if (remote_fd >= 0) close(remote_fd);
    *error = what;
    return false;
  }

  static PipeWireStreamImpl* Self(void* data) { return static_cast<PipeWireStreamImpl*>(data); }

  static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                             const char* error) {
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      if (state == PW_STREAM_STATE_ERROR) {
        LOG(ERROR) << "The screen's PipeWire stream failed: " << (error ? error : "no reason");
      }
      // Either state means that this stream delivers no further pictures, and the store is told
      // so.
      Self(data)->store_->Abandon();
    }
  }

  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    PipeWireStreamImpl* self = Self(data);
    // A null param only clears the format, so there is nothing to read from it.
    if (id != SPA_PARAM_Format || !param) return;
    uint32_t width = 0, height = 0, format = 0;
    // The condition also does the work: LayoutOf stores the layout that ReadPicture will use.
    if (!zv_pipewire_parse_format(param, &width, &height, &format) ||
        !LayoutOf(format, &self->layout_)) {
      LOG(ERROR) << "The screen's PipeWire stream has a format the host does not read";
      return;
    }
    self->size_ = ScreenSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    uint8_t pod_memory[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_memory, sizeof(pod_memory));
    const spa_pod* params[3];
    const uint32_t count = zv_pipewire_buffer_params(&builder, params, kCursorSize);
    // The peer needs this answer to allocate buffers; the cursor metadata is requested here as
    // well.
    pw_stream_update_params(self->stream_, params, count);
  }

  static void OnProcess(void* data) {
    PipeWireStreamImpl* self = Self(data);
    // Only the newest picture matters: older queued ones go back at once.
    pw_buffer* newest = nullptr;
    // With three buffers queued, the first two give only their cursor positions and go back, and
    // the third gives both cursor and picture. Reading each cursor keeps the intermediate
    // positions, which a listener may need to match against its own list.
    while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
      if (newest) {
        self->ReadCursor(newest->buffer);
        pw_stream_queue_buffer(self->stream_, newest);
      }
      newest = b;
    }
    if (!newest) return;
    self->ReadCursor(newest->buffer);
    self->ReadPicture(newest->buffer);
    // Returned last, since the peer may overwrite the pixels once it has the buffer back.
    pw_stream_queue_buffer(self->stream_, newest);
  }

  void ReadCursor(spa_buffer* buffer) {
    auto* cursor = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!cursor || !spa_meta_cursor_is_valid(cursor)) return;
    const ScreenPoint position{cursor->position.x, cursor->position.y};
    // Buffers repeat the position when only the picture changed; the callback hears of real
    // movements alone.
    if (have_cursor_ && position == cursor_) return;
    have_cursor_ = true;
    cursor_ = position;
    if (on_cursor_) on_cursor_(position);
  }

  void ReadPicture(spa_buffer* buffer) {
    if (buffer->n_datas < 1 || size_.is_empty()) return;
    spa_data& plane = buffer->datas[0];
    // A buffer for a cursor movement alone carries no picture.
    if (!plane.chunk || plane.chunk->size == 0 || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
      return;
    }
    // Without a positive stride the rows are taken as tightly packed, 4 bytes a pixel: 7680 for a
    // width of 1920.
    const int stride = plane.chunk->stride > 0 ? plane.chunk->stride : 4 * size_.width();
    // Computed in size_t to avoid int overflow. At offset 0, 1080 rows of 7680 bytes need 8294400;
    // if the buffer's maxsize is smaller, the picture is dropped.
    const size_t needed =
        static_cast<size_t>(plane.chunk->offset) + static_cast<size_t>(stride) * size_.height();
    if (needed > plane.maxsize) return;
    const uint8_t* pixels = static_cast<const uint8_t*>(plane.data);
    void* mapped = nullptr;
    if (!pixels && plane.type == SPA_DATA_DmaBuf && plane.fd >= 0) {
      mapped = mmap(nullptr, plane.maxsize, PROT_READ, MAP_SHARED, static_cast<int>(plane.fd), 0);
      // mmap reports failure as MAP_FAILED, not null, so the null check below would not catch it.
      if (mapped == MAP_FAILED) return;
      pixels = static_cast<const uint8_t*>(mapped);
    }
    if (!pixels) return;
    FrameStore::Frame frame;
    frame.size = size_;
    frame.pixels = pixels + plane.chunk->offset;
    frame.stride = stride;
    frame.layout = layout_;
    // The buffers do not tell what changed, so the whole screen is given as the changed region.
    store_->Put(frame, ScreenRegion(ScreenRect::MakeSize(size_)));
    // The frame points into the mapping, so it has to last until Put returns. Memory that PipeWire
    // mapped leaves mapped null and is not ours to unmap.
    if (mapped) munmap(mapped, plane.maxsize);
  }

  std::shared_ptr<FrameStore> store_;
  CursorCallback on_cursor_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_ = {};

  // PipeWire's thread.
  ScreenSize size_;
  FrameStore::Layout layout_ = FrameStore::Layout::kBgrx;
  // Lets the first position through even when it equals the initial value of cursor_.
  bool have_cursor_ = false;
  ScreenPoint cursor_;
};

}  // namespace

PipeWireStream::~PipeWireStream() = default;

std::unique_ptr<PipeWireStream> PipeWireStream::Open(int remote_fd, uint32_t node_id,
                                                     std::shared_ptr<FrameStore> store,
                                                     CursorCallback on_cursor, std::string* error) {
  auto stream = std::make_unique<PipeWireStreamImpl>(std::move(store), std::move(on_cursor));
  // On failure the unique pointer destroys the half-built stream, whose destructor handles
  // whatever Connect had made.
  if (!stream->Connect(remote_fd, node_id, error)) return nullptr;
  return stream;
}

}  // namespace duvazedi
