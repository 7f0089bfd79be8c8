/*
 * Runs one thread that waits on an X connection and a quit descriptor and passes cursor images and
 * pointer positions to a delegate. Start connects, selects events and only then launches the
 * thread; Stop wakes and joins it before releasing what it uses. Events only mark the shape or the
 * position as due; the matching report method then asks the server and drops an answer equal to
 * the last one. Delegate calls come on that thread, so the delegate must stay alive until Stop
 * returns.
 */
#include "platform/x11/x11_cursor_source.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstring>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_handles.h"

namespace duvazedi {

namespace {

class X11CursorSourceImpl : public X11CursorSource {
 public:
  explicit X11CursorSourceImpl(std::string display) : display_(std::move(display)) {}
  ~X11CursorSourceImpl() override { Stop(); }

  bool Start(Delegate* delegate, std::string* error) override {
    if (thread_.joinable()) return true;
    quit_fd_ = std::make_unique<ScopedFd>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (quit_fd_->get() < 0) {
      *error = std::string("eventfd: ") + std::strerror(errno);
      return false;
    }
    XFixesConnection x;
    if (!ConnectWithXFixes(display_, 4, "shows no cursor images", &x, error)) return false;
    // Kept only once every check has passed; on failure the local |x| still owns the connection.
    connection_ = std::move(x.connection);
    xfixes_first_event_ = x.first_event;
    xcb_connection_t* c = connection_.get();
    xcb_screen_t* screen = x.screen;
    root_ = screen->root;
    xcb_xfixes_select_cursor_input(c, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    // Raw motion is only the cue to ask for the position: without XInput 2 the poll does.
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (xinput && xinput->present) {
      // XInput 2 has to be negotiated on this connection before its events can be selected.
      XcbReply<xcb_input_xi_query_version_reply_t> xi(
          xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
      if (xi && xi->major_version >= 2) {
        xi_opcode_ = xinput->major_opcode;
        // The request expects the mask words directly behind the header, hence one struct for
        // both. The 1 in the header counts 32-bit mask words.
        struct {
          xcb_input_event_mask_t head;
          uint32_t mask;
        } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        xcb_input_xi_select_events(c, root_, 1, &mask.head);
      }
    }
    xcb_flush(c);
    delegate_ = delegate;
    // The first reports say what is there now.
    shape_known_ = position_known_ = false;
    // Run reads the fields set above without a lock, so they must all be in place before the
    // thread exists.
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Must not be called from a delegate callback: that runs on the thread being joined here. A
  // second call finds no joinable thread and does nothing, which lets the destructor call it too.
  void Stop() override {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    if (write(quit_fd_->get(), &one, sizeof(one)) < 0) {
      LOG(ERROR) << "Cannot wake the pointer's thread: " << std::strerror(errno);
    }
    // The join comes before the resets because Run uses both the connection and the descriptor
    // until it returns.
    thread_.join();
    connection_.reset();
    quit_fd_.reset();
    delegate_ = nullptr;
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "ZevodederiPtr");
    xcb_connection_t* c = connection_.get();
    bool shape_due = true, position_due = true;
    for (;;) {
      // The queue is emptied before anything is asked, so a burst of fifty motion events costs one
      // pointer query.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        const uint8_t type = event->response_type & 0x7F;
        if (type == xfixes_first_event_ + XCB_XFIXES_CURSOR_NOTIFY) {
          shape_due = true;
        } else if (type == XCB_GE_GENERIC &&
                   reinterpret_cast<xcb_ge_generic_event_t*>(event)->extension == xi_opcode_ &&
                   xi_opcode_ != 0) {
          position_due = true;
        }
        std::free(event);
      }
      if (xcb_connection_has_error(c)) {
        LOG(ERROR) << "The pointer's X connection broke; the pointer is no longer sent";
        return;
      }
      if (shape_due) ReportShape();
      if (position_due) ReportPosition();
      shape_due = position_due = false;
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {quit_fd_->get(), POLLIN, 0}};
      const int ready = poll(fds, 2, static_cast<int>(kPollInterval.InMilliseconds()));
      if (ready < 0 && errno != EINTR) {
        LOG(ERROR) << "poll: " << std::strerror(errno);
        return;
      }
      // When poll is interrupted, revents keeps the zero it was given above, and the loop simply
      // goes round.
      if (fds[1].revents & POLLIN) return;
      // Only a full quiet interval forces a position query. The shape has no such fallback and
      // relies on its event.
      if (ready == 0) position_due = true;
    }
  }

  void ReportShape() {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply) return;
    // An unchanged serial means the same cursor, so its pixels are not copied and sent again.
    if (shape_known_ && reply->cursor_serial == serial_) return;
    shape_known_ = true;
    serial_ = reply->cursor_serial;
    auto image = std::make_shared<CursorImage>();
    image->width = reply->width;
    image->height = reply->height;
    image->hotspot_x = reply->xhot;
    image->hotspot_y = reply->yhot;
    const size_t pixels = static_cast<size_t>(reply->width) * reply->height;
    // Keeps the loop below within the words the reply really carries: a 24x24 cursor needs 576.
    if (static_cast<size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) <
        pixels) {
      return;
    }
    // ARGB in 32-bit words, premultiplied: in memory on this little-endian machine blue,
    // green, red, alpha, as the message has it.
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    image->pixels.resize(pixels * 4);
    // A word 0x80402010 is stored as the bytes 10 20 40 80 (hex), alpha last.
    for (size_t i = 0; i < pixels; ++i) {
      image->pixels[4 * i] = static_cast<uint8_t>(argb[i]);
      image->pixels[4 * i + 1] = static_cast<uint8_t>(argb[i] >> 8);
      image->pixels[4 * i + 2] = static_cast<uint8_t>(argb[i] >> 16);
      image->pixels[4 * i + 3] = static_cast<uint8_t>(argb[i] >> 24);
    }
    delegate_->OnCursorShape(std::move(image));
  }

  void ReportPosition() {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root_), nullptr));
    // With the pointer on another screen of the display, its coordinates do not belong to |root_|,
    // so the last reported position stands.
    if (!pointer || !pointer->same_screen) return;
    const ScreenPoint position{pointer->root_x, pointer->root_y};
    if (position_known_ && position == position_) return;
    position_known_ = true;
    position_ = position;
    delegate_->OnCursorPosition(position);
  }

  const std::string display_;
  std::unique_ptr<ScopedFd> quit_fd_;
  ScopedXcbConnection connection_;
  xcb_window_t root_ = XCB_NONE;
  uint8_t xfixes_first_event_ = 0;
  // Zero until XInput 2 is found usable; Run then treats no generic event as motion.
  uint8_t xi_opcode_ = 0;
  Delegate* delegate_ = nullptr;
  std::thread thread_;
  // The pointer's thread only.
  bool shape_known_ = false;
  uint32_t serial_ = 0;
  bool position_known_ = false;
  ScreenPoint position_;
};

}  // namespace

// Nothing is opened yet, so an unreachable display shows up as an error from Start.
std::unique_ptr<X11CursorSource> X11CursorSource::Create(const std::string& display) {
  return std::make_unique<X11CursorSourceImpl>(display);
}

}  // namespace duvazedi
