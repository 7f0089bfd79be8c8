#include "platform/x11/x11_screen_source.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_handles.h"

namespace duvazedi {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "captured pixels are read as little-endian blue, green, red, unused");

// The connection outlives every buffer attached to it: buffers hold a reference.
class Connection {
 public:
  explicit Connection(xcb_connection_t* c) : c_(c) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { xcb_disconnect(c_); }
  xcb_connection_t* get() const { return c_; }

  // Errors of requests sent without a reply wait in the event queue; without damage
  // reports nothing else arrives there. Dropping them keeps the queue from growing.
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

// Copies the pixels of |rect|, packed at 4 bytes per pixel in |source|, into |buffer|.
void CopyRect(const uint8_t* source, const ScreenRect& rect, ScreenBuffer* buffer) {
  const size_t row_bytes = 4 * static_cast<size_t>(rect.width());
  uint8_t* dest = buffer->data() + static_cast<size_t>(rect.top()) * buffer->stride() +
                  4 * static_cast<size_t>(rect.left());
  for (int y = 0; y < rect.height(); ++y) {
    std::memcpy(dest, source, row_bytes);
    source += row_bytes;
    dest += buffer->stride();
  }
}

size_t ImageBytes(const ScreenRect& rect) {
  return 4 * static_cast<size_t>(rect.width()) * rect.height();
}

// Damage reports for the root window: the server sends one event when its damage region
// stops being empty; a capture takes the region (and empties it) with one request. A
// thread of its own waits for the events on the source's connection; xcb lets it wait
// there while the capture thread makes requests. It also follows the root window's size
// (ConfigureNotify), which spares each capture a round trip to ask for it.
class DamageWatcher {
 public:
  // Null when the server lacks DAMAGE or XFIXES 2.
  static std::unique_ptr<DamageWatcher> Create(std::shared_ptr<Connection> connection,
                                               xcb_window_t root) {
    xcb_connection_t* c = connection->get();
    const xcb_query_extension_reply_t* damage_ext = xcb_get_extension_data(c, &xcb_damage_id);
    const xcb_query_extension_reply_t* xfixes_ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!damage_ext || !damage_ext->present || !xfixes_ext || !xfixes_ext->present) {
      return nullptr;
    }
    // Both extensions want their version asked before any other request.
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr));
    XcbReply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!xfixes || xfixes->major_version < 2 || !damage) return nullptr;
    return std::unique_ptr<DamageWatcher>(
        new DamageWatcher(std::move(connection), root, damage_ext->first_event));
  }

  ~DamageWatcher() {
    xcb_connection_t* c = connection_->get();
    if (thread_.joinable()) {
      // An event to our own window ends the wait; with no event mask the server sends it
      // to the window's creator, this connection.
      xcb_client_message_event_t wake = {};
      wake.response_type = XCB_CLIENT_MESSAGE;
      wake.format = 32;
      wake.window = wake_window_;
      wake.type = XCB_ATOM_NONE;
      xcb_send_event(c, 0, wake_window_, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&wake));
      xcb_flush(c);
      thread_.join();
    }
    xcb_damage_destroy(c, damage_);
    xcb_xfixes_destroy_region(c, region_);
    xcb_destroy_window(c, wake_window_);
    xcb_flush(c);
  }

  void Start(const base::Closure& on_damage) {
    on_damage_ = on_damage;
    xcb_connection_t* c = connection_->get();
    xcb_xfixes_create_region(c, region_, 0, nullptr);
    xcb_create_window(c, 0, wake_window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_damage_create(c, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    // Selected before the size is asked, so that no change after the answer is missed.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, root_), nullptr));
    if (geometry) SetScreenSize(geometry->width, geometry->height);
    xcb_flush(c);
    thread_ = std::thread([this] { WaitForEvents(); });
  }

  bool has_damage() const { return pending_.load(std::memory_order_acquire); }

  // The root window's size as last reported; empty when it is not known.
  ScreenSize screen_size() const {
    const uint32_t packed = screen_size_.load(std::memory_order_acquire);
    return ScreenSize(static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF));
  }

  // The damaged region, taken out of the server's; false if it could not be fetched.
  bool Take(ScreenRegion* damage) {
    damage->Clear();
    // Cleared first: damage that lands after the subtract below is reported again.
    pending_.store(false, std::memory_order_release);
    xcb_connection_t* c = connection_->get();
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    XcbReply<xcb_xfixes_fetch_region_reply_t> reply(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
    if (!reply) return false;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
    for (int i = 0; i < count; ++i) {
      damage->Union(ScreenRect::MakeXYWH(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
    }
    return true;
  }

 private:
  DamageWatcher(std::shared_ptr<Connection> connection, xcb_window_t root, uint8_t first_event)
      : connection_(std::move(connection)),
        root_(root),
        notify_event_(static_cast<uint8_t>(first_event + XCB_DAMAGE_NOTIFY)) {
    xcb_connection_t* c = connection_->get();
    damage_ = xcb_generate_id(c);
    region_ = xcb_generate_id(c);
    wake_window_ = xcb_generate_id(c);
  }

  void SetScreenSize(uint16_t width, uint16_t height) {
    screen_size_.store(static_cast<uint32_t>(width) << 16 | height, std::memory_order_release);
  }

  // The watcher's thread. Errors of unchecked requests arrive here too and are dropped.
  void WaitForEvents() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_->get())) {
      const uint8_t type = event->response_type & 0x7F;
      const bool wake =
          type == XCB_CLIENT_MESSAGE &&
          reinterpret_cast<xcb_client_message_event_t*>(event)->window == wake_window_;
      xcb_configure_notify_event_t configure = {};
      if (type == XCB_CONFIGURE_NOTIFY) {
        configure = *reinterpret_cast<xcb_configure_notify_event_t*>(event);
      }
      std::free(event);
      if (wake) return;
      if (type == notify_event_ && !pending_.exchange(true, std::memory_order_acq_rel)) {
        on_damage_.Run();
      }
      if (type == XCB_CONFIGURE_NOTIFY && configure.window == root_) {
        SetScreenSize(configure.width, configure.height);
      }
    }
    // The connection broke (the server went away): nothing more will be reported.
  }

  std::shared_ptr<Connection> connection_;
  const xcb_window_t root_;
  const uint8_t notify_event_;
  xcb_damage_damage_t damage_ = 0;
  xcb_xfixes_region_t region_ = 0;
  xcb_window_t wake_window_ = 0;
  base::Closure on_damage_;
  std::atomic<bool> pending_{false};
  std::atomic<uint32_t> screen_size_{0};
  std::thread thread_;
};

class X11ScreenSourceImpl : public X11ScreenSource {
 public:
  X11ScreenSourceImpl(std::shared_ptr<Connection> connection, xcb_window_t root, bool use_shm,
                      std::unique_ptr<DamageWatcher> damage)
      : connection_(std::move(connection)),
        root_(root),
        use_shm_(use_shm),
        damage_(std::move(damage)) {}

  ~X11ScreenSourceImpl() override {
    damage_.reset();
    staging_.reset();
    xcb_flush(connection_->get());
  }

  bool uses_shared_memory() const override { return use_shm_; }

  ScreenSize GetScreenSize() override {
    if (damage_started_) {
      const ScreenSize size = damage_->screen_size();
      if (!size.is_empty()) return size;
    }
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

  bool Capture(const ScreenSize& screen_size, const ScreenRegion& region,
               ScreenBuffer* buffer) override {
    // With damage reports the watcher's thread takes the events (and errors).
    if (!damage_started_) connection_->DrainEvents();
    if (xcb_connection_has_error(connection_->get())) return false;
    if (screen_size.is_empty() || screen_size.width() > 0xFFFF || screen_size.height() > 0xFFFF ||
        screen_size.width() > buffer->size().width() ||
        screen_size.height() > buffer->size().height()) {
      return false;
    }
    const ScreenRect screen = ScreenRect::MakeSize(screen_size);
    ScreenRegion area = region;
    area.Intersect(screen);
    if (area.is_empty()) return true;
    std::vector<ScreenRect> rects = area.rects();
    if (use_shm_) {
      auto* x11_buffer = static_cast<X11Buffer*>(buffer);
      // The server writes straight into the buffer when it reads whole rows of it.
      if (x11_buffer->shm() && buffer->stride() == 4 * screen_size.width() && rects.size() == 1 &&
          rects[0].left() == 0 && rects[0].right() == screen.right()) {
        return GetImageShm(rects[0], x11_buffer->shm(),
                           static_cast<size_t>(rects[0].top()) * buffer->stride());
      }
      // Otherwise through a staging segment that holds a whole screen, remade when the
      // screen size changes: the rectangles of a region never add up to more.
      if (!staging_ || staging_size_ != screen_size) {
        staging_.reset();
        staging_ = ShmSegment::Create(connection_, ImageBytes(screen));
        staging_size_ = screen_size;
      }
      if (staging_) return GetRectsShm(rects, buffer);
      DisableShm();
    }
    return GetRectsSocket(rects, buffer);
  }

  bool StartDamageReports(const base::Closure& on_damage) override {
    if (!damage_ || damage_started_) return false;
    damage_started_ = true;
    damage_->Start(on_damage);
    return true;
  }

  bool HasDamage() const override { return damage_started_ && damage_->has_damage(); }

  void TakeDamage(ScreenRegion* damage) override {
    damage->Clear();
    if (!damage_started_) return;
    if (!damage_->Take(damage)) {
      // Whatever the server held is lost with the reply; say everything changed.
      damage->Union(ScreenRect::MakeSize(GetScreenSize()));
    }
  }

 private:
  void DisableShm() {
    LOG(WARNING) << "X shared memory unavailable; capturing through the X connection";
    use_shm_ = false;
    staging_.reset();
  }

  xcb_shm_get_image_cookie_t RequestImageShm(const ScreenRect& r, ShmSegment* segment,
                                             size_t offset) {
    xcb_connection_t* c = connection_->get();
    return xcb_shm_get_image(c, root_, static_cast<int16_t>(r.left()),
                             static_cast<int16_t>(r.top()), static_cast<uint16_t>(r.width()),
                             static_cast<uint16_t>(r.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                             segment->seg(), static_cast<uint32_t>(offset));
  }

  bool ImageShmArrived(xcb_shm_get_image_cookie_t cookie, const ScreenRect& r) {
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(connection_->get(), cookie, &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    return reply && !error && reply->size >= ImageBytes(r);
  }

  bool GetImageShm(const ScreenRect& r, ShmSegment* segment, size_t offset) {
    return ImageShmArrived(RequestImageShm(r, segment, offset), r);
  }

  // All requests go out before the first reply is awaited: one round trip for the lot.
  bool GetRectsShm(const std::vector<ScreenRect>& rects, ScreenBuffer* buffer) {
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    std::vector<size_t> offsets;
    size_t offset = 0;
    for (const ScreenRect& r : rects) {
      cookies.push_back(RequestImageShm(r, staging_.get(), offset));
      offsets.push_back(offset);
      offset += ImageBytes(r);
    }
    bool ok = true;
    for (size_t i = 0; i < rects.size(); ++i) {
      // Every reply is collected, even after a failure, so none is left queued.
      if (!ImageShmArrived(cookies[i], rects[i])) ok = false;
    }
    if (!ok) return false;
    for (size_t i = 0; i < rects.size(); ++i) {
      CopyRect(staging_->data() + offsets[i], rects[i], buffer);
    }
    return true;
  }

  bool GetRectsSocket(const std::vector<ScreenRect>& rects, ScreenBuffer* buffer) {
    xcb_connection_t* c = connection_->get();
    std::vector<xcb_get_image_cookie_t> cookies;
    for (const ScreenRect& r : rects) {
      cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                      static_cast<int16_t>(r.left()), static_cast<int16_t>(r.top()),
                                      static_cast<uint16_t>(r.width()),
                                      static_cast<uint16_t>(r.height()), ~0u));
    }
    bool ok = true;
    for (size_t i = 0; i < rects.size(); ++i) {
      xcb_generic_error_t* raw_error = nullptr;
      XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookies[i], &raw_error));
      XcbReply<xcb_generic_error_t> error(raw_error);
      if (!reply || error ||
          static_cast<size_t>(xcb_get_image_data_length(reply.get())) < ImageBytes(rects[i])) {
        ok = false;
        continue;
      }
      CopyRect(xcb_get_image_data(reply.get()), rects[i], buffer);
    }
    return ok;
  }

  std::shared_ptr<Connection> connection_;
  const xcb_window_t root_;
  bool use_shm_;
  std::unique_ptr<ShmSegment> staging_;
  ScreenSize staging_size_;
  std::unique_ptr<DamageWatcher> damage_;
  bool damage_started_ = false;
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

std::unique_ptr<X11ScreenSource> X11ScreenSource::Create(bool use_shared_memory, bool use_damage) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    LOG(ERROR) << "Cannot capture the screen: DISPLAY is not set";
    return nullptr;
  }
  int screen_number = 0;
  xcb_connection_t* c = ConnectToXServer(display, &screen_number).release();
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
  std::unique_ptr<DamageWatcher> damage;
  if (use_damage) {
    damage = DamageWatcher::Create(connection, screen->root);
    if (!damage) {
      LOG(WARNING) << "X display " << display
                   << " has no DAMAGE extension; captures compare the whole screen";
    }
  }
  return std::make_unique<X11ScreenSourceImpl>(std::move(connection), screen->root, use_shm,
                                               std::move(damage));
}

}  // namespace duvazedi
