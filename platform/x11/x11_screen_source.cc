#include "platform/x11/x11_screen_source.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/logging.h"

namespace duvazedi {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "captured pixels are read as little-endian blue, green, red, unused");

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The connection outlives every buffer attached to it: buffers hold a reference.
class Connection {
 public:
  explicit Connection(xcb_connection_t* c) : c_(c) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { xcb_disconnect(c_); }
  xcb_connection_t* get() const { return c_; }

  // Errors of requests sent without a reply wait in the event queue; nothing else arrives
  // there since no events are selected. Dropping them keeps the queue from growing.
  void DrainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
  }

 private:
  xcb_connection_t* const c_;
};

// A System V shared-memory segment attached both here and in the X server.
class ShmSegment {
 public:
  static std::unique_ptr<ShmSegment> Create(std::shared_ptr<Connection> connection, size_t size) {
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return nullptr;
    }
    xcb_connection_t* c = connection->get();
    xcb_shm_seg_t seg = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, /*read_only=*/0)));
    // Once both sides are attached (or the server refused), the segment can be marked for
    // removal: the kernel frees it when the last side detaches, even if we crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      shmdt(address);
      return nullptr;
    }
    return std::unique_ptr<ShmSegment>(
        new ShmSegment(std::move(connection), seg, static_cast<uint8_t*>(address), size));
  }

  ~ShmSegment() {
    xcb_shm_detach(connection_->get(), seg_);
    xcb_flush(connection_->get());
    shmdt(data_);
  }

  uint8_t* data() const { return data_; }
  xcb_shm_seg_t seg() const { return seg_; }
  size_t size() const { return size_; }

 private:
  ShmSegment(std::shared_ptr<Connection> connection, xcb_shm_seg_t seg, uint8_t* data, size_t size)
      : connection_(std::move(connection)), seg_(seg), data_(data), size_(size) {}

  std::shared_ptr<Connection> connection_;
  const xcb_shm_seg_t seg_;
  uint8_t* const data_;
  const size_t size_;
};

class X11Buffer : public ScreenBuffer {
 public:
  X11Buffer(const ScreenSize& size, std::unique_ptr<ShmSegment> shm)
      : size_(size), shm_(std::move(shm)) {
    if (!shm_) heap_.reset(new uint8_t[byte_size()]());
    // Shared memory starts zero-filled.
  }

  uint8_t* data() override { return shm_ ? shm_->data() : heap_.get(); }
  int stride() const override { return 4 * size_.width(); }
  ScreenSize size() const override { return size_; }
  ShmSegment* shm() const { return shm_.get(); }
  size_t byte_size() const { return static_cast<size_t>(stride()) * size_.height(); }

 private:
  const ScreenSize size_;
  std::unique_ptr<ShmSegment> shm_;
  std::unique_ptr<uint8_t[]> heap_;
};

// Copies |size| pixels packed at 4 bytes per pixel into |buffer|'s rows.
void CopyRows(const uint8_t* source, const ScreenSize& size, ScreenBuffer* buffer) {
  const size_t row_bytes = 4 * static_cast<size_t>(size.width());
  uint8_t* dest = buffer->data();
  for (int y = 0; y < size.height(); ++y) {
    std::memcpy(dest, source, row_bytes);
    source += row_bytes;
    dest += buffer->stride();
  }
}

class X11ScreenSourceImpl : public X11ScreenSource {
 public:
  X11ScreenSourceImpl(std::shared_ptr<Connection> connection, xcb_window_t root, bool use_shm)
      : connection_(std::move(connection)), root_(root), use_shm_(use_shm) {}

  ~X11ScreenSourceImpl() override {
    staging_.reset();
    xcb_flush(connection_->get());
  }

  bool uses_shared_memory() const override { return use_shm_; }

  ScreenSize GetScreenSize() override {
    xcb_connection_t* c = connection_->get();
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
    if (!geometry) return ScreenSize();
    return ScreenSize(geometry->width, geometry->height);
  }

  std::unique_ptr<ScreenBuffer> CreateBuffer(const ScreenSize& size) override {
    if (size.is_empty()) return nullptr;
    std::unique_ptr<ShmSegment> shm;
    const size_t bytes = 4 * static_cast<size_t>(size.width()) * size.height();
    if (use_shm_) {
      shm = ShmSegment::Create(connection_, bytes);
      if (!shm) DisableShm();
    }
    return std::make_unique<X11Buffer>(size, std::move(shm));
  }

  bool Capture(const ScreenSize& screen_size, ScreenBuffer* buffer) override {
    connection_->DrainEvents();
    if (xcb_connection_has_error(connection_->get())) return false;
    if (screen_size.is_empty() || screen_size.width() > 0xFFFF || screen_size.height() > 0xFFFF ||
        screen_size.width() > buffer->size().width() ||
        screen_size.height() > buffer->size().height()) {
      return false;
    }
    if (use_shm_) {
      auto* x11_buffer = static_cast<X11Buffer*>(buffer);
      // The server writes straight into the buffer when its rows are exactly the screen's.
      if (x11_buffer->shm() && buffer->stride() == 4 * screen_size.width()) {
        return GetImageShm(screen_size, x11_buffer->shm());
      }
      // Otherwise through a staging segment, remade when the screen size changes.
      if (!staging_ || staging_size_ != screen_size) {
        staging_.reset();
        staging_ = ShmSegment::Create(
            connection_, 4 * static_cast<size_t>(screen_size.width()) * screen_size.height());
        staging_size_ = screen_size;
      }
      if (staging_) {
        if (!GetImageShm(screen_size, staging_.get())) return false;
        CopyRows(staging_->data(), screen_size, buffer);
        return true;
      }
      DisableShm();
    }
    return GetImageSocket(screen_size, buffer);
  }

 private:
  void DisableShm() {
    LOG(WARNING) << "X shared memory unavailable; capturing through the X connection";
    use_shm_ = false;
    staging_.reset();
  }

  bool GetImageShm(const ScreenSize& size, ShmSegment* segment) {
    xcb_connection_t* c = connection_->get();
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, root_, 0, 0, static_cast<uint16_t>(size.width()),
                          static_cast<uint16_t>(size.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment->seg(), 0),
        &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    return reply && !error && reply->size >= 4 * static_cast<size_t>(size.width()) * size.height();
  }

  bool GetImageSocket(const ScreenSize& size, ScreenBuffer* buffer) {
    xcb_connection_t* c = connection_->get();
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                          static_cast<uint16_t>(size.width()),
                                          static_cast<uint16_t>(size.height()), ~0u),
                            &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply || error) return false;
    const size_t needed = 4 * static_cast<size_t>(size.width()) * size.height();
    if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < needed) return false;
    CopyRows(xcb_get_image_data(reply.get()), size, buffer);
    return true;
  }

  std::shared_ptr<Connection> connection_;
  const xcb_window_t root_;
  bool use_shm_;
  std::unique_ptr<ShmSegment> staging_;
  ScreenSize staging_size_;
};

// True when the root window's pixels are 32 bits with blue, green, red in the low three
// bytes, which is what the encoders read.
bool RootIsRgb32(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool bpp_ok = false;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem;
       xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) bpp_ok = f.data->bits_per_pixel == 32;
  }
  if (!bpp_ok) return false;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
       xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
         xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) continue;
      return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
              v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
             v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
             v.data->blue_mask == 0xFF;
    }
  }
  return false;
}

}  // namespace

X11ScreenSource::~X11ScreenSource() = default;

std::unique_ptr<X11ScreenSource> X11ScreenSource::Create(bool use_shared_memory) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    LOG(ERROR) << "Cannot capture the screen: DISPLAY is not set";
    return nullptr;
  }
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  auto connection = std::make_shared<Connection>(c);
  if (xcb_connection_has_error(c)) {
    LOG(ERROR) << "Cannot capture the screen: cannot connect to X display " << display;
    return nullptr;
  }
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    LOG(ERROR) << "Cannot capture the screen: X display " << display << " has no screen "
               << screen_number;
    return nullptr;
  }
  const xcb_screen_t* screen = it.data;
  if (!RootIsRgb32(setup, screen)) {
    LOG(ERROR) << "Cannot capture the screen: X display " << display
               << " does not use 32-bit true-colour pixels (depth "
               << static_cast<int>(screen->root_depth) << ")";
    return nullptr;
  }

  bool use_shm = false;
  if (use_shared_memory) {
    const xcb_query_extension_reply_t* shm_extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm_extension && shm_extension->present) {
      XcbReply<xcb_shm_query_version_reply_t> version(
          xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
      use_shm = version != nullptr;
    }
    if (!use_shm) LOG(WARNING) << "X display " << display << " has no MIT-SHM extension";
  }
  return std::make_unique<X11ScreenSourceImpl>(std::move(connection), screen->root, use_shm);
}

}  // namespace duvazedi
