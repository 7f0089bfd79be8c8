/*
 * Watches the monitor layout from a thread and hands the delegate the complete sorted list
 * whenever it differs from the last one handed over. Start checks the server and selects RandR
 * events before launching the thread; Run reads the layout, then waits for X traffic, the timeout
 * or the quit descriptor. Stop signals that descriptor and joins before closing the connection.
 * Delegate calls arrive on the thread, so the delegate must stay alive until Stop returns.
 */
#include "platform/x11/x11_monitor_source.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/logging.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_handles.h"

namespace duvazedi {

namespace {

// How often the monitors are read when no event says they changed.
constexpr int kPollMs = 1000;

class X11MonitorSourceImpl : public X11MonitorSource {
 public:
  explicit X11MonitorSourceImpl(std::string display) : display_(std::move(display)) {}
  ~X11MonitorSourceImpl() override { Stop(); }

  bool Start(Delegate* delegate, std::string* error) override {
    if (thread_.joinable()) return true;
    quit_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (quit_fd_ < 0) {
      *error = std::string("eventfd: ") + std::strerror(errno);
      return false;
    }
    int screen_number = 0;
    connection_ = ConnectToXServer(display_.empty() ? nullptr : display_.c_str(), &screen_number);
    xcb_connection_t* c = connection_.get();
    if (xcb_connection_has_error(c)) {
      *error = "cannot connect to the X display";
      return false;
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present) {
      *error = "the X server has no RandR extension";
      return false;
    }
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // Compared as a pair: 1.4 is refused, while 1.5 and any 2.x pass.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5)) {
      *error = "the X server's RandR has no monitors (1.5 or newer is needed)";
      return false;
    }
    xcb_screen_t* screen = XcbScreen(c, screen_number);
    if (!screen) {
      *error = "the X display has no such screen";
      return false;
    }
    root_ = screen->root;
    // These events serve only to wake the thread early; their contents are never looked at.
    xcb_randr_select_input(c, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(c);
    delegate_ = delegate;
    // Forgets the previous run, so that the first read after a restart is reported even if the
    // layout is the same.
    reported_.reset();
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Also cleans up after a Start that failed partway, when there is a descriptor and perhaps a
  // connection but no thread. Calling it from the delegate would make the thread join itself.
  void Stop() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(quit_fd_, &one, sizeof(one)) < 0) {
        LOG(ERROR) << "Cannot stop the monitor thread: " << std::strerror(errno);
      }
      thread_.join();
    }
    connection_.reset();
    // Closed only after the join, since the thread polls this descriptor; -1 then keeps a second
    // Stop from closing it again.
    if (quit_fd_ >= 0) close(quit_fd_);
    quit_fd_ = -1;
  }

 private:
  void Run() {
    xcb_connection_t* c = connection_.get();
    while (true) {
      // Any RandR event may mean the monitors moved; they are read once for all of them.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
      if (xcb_connection_has_error(c)) {
        LOG(ERROR) << "The monitor source's X connection failed";
        return;
      }
      // Runs on every pass, the first one included, whatever ended the wait. Read's comparison is
      // what spares the delegate repeated reports.
      Read();
      pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {quit_fd_, POLLIN, 0}};
      // An interrupted wait is not a failure: revents is still zero, so the loop reads again.
      if (poll(fds, 2, kPollMs) < 0 && errno != EINTR) {
        LOG(ERROR) << "The monitor thread cannot wait: " << std::strerror(errno);
        return;
      }
      if (fds[1].revents & POLLIN) return;
    }
  }

  // Reads the active monitors and reports them if they differ from what was reported.
  void Read() {
    xcb_connection_t* c = connection_.get();
    // The 1 asks for active monitors only.
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root_, 1), nullptr));
    // A missing reply is not taken for an empty layout; the last report stands until a later read
    // succeeds.
    if (!reply) return;
    std::vector<Monitor> monitors;
    for (xcb_randr_monitor_info_iterator_t it =
             xcb_randr_get_monitors_monitors_iterator(reply.get());
         it.rem > 0; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t* info = it.data;
      if (info->width == 0 || info->height == 0) continue;
      Monitor monitor;
      monitor.rect = ScreenRect::MakeXYWH(info->x, info->y, info->width, info->height);
      monitor.primary = info->primary;
      // The monitor carries its name as an atom, so each one costs another round trip. If that
      // fails, the monitor is still listed, with an empty name.
      XcbReply<xcb_get_atom_name_reply_t> name(
          xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr));
      if (name) {
        // The name in the reply has no terminating null, so its length has to be passed.
        monitor.name.assign(xcb_get_atom_name_name(name.get()),
                            xcb_get_atom_name_name_length(name.get()));
      }
      monitors.push_back(std::move(monitor));
    }
    // The comparison below depends on order, so a fixed one keeps a mere reshuffle by the server
    // from counting as a change. Monitors at 1000,0 and 0,0 come out with 0,0 first; the name
    // settles equal corners.
    std::sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
      return std::tuple(a.rect.left(), a.rect.top(), a.name) <
             std::tuple(b.rect.left(), b.rect.top(), b.name);
    });
    // An unset |reported_| differs from an empty list, so a first read that finds no monitors is
    // still reported.
    if (reported_ && *reported_ == monitors) return;
    reported_ = monitors;
    delegate_->OnMonitorsChanged(monitors);
  }

  const std::string display_;
  ScopedXcbConnection connection_;
  // -1 while no descriptor is open.
  int quit_fd_ = -1;
  std::thread thread_;
  Delegate* delegate_ = nullptr;
  xcb_window_t root_ = 0;
  // The thread's: what was reported last.
  std::optional<std::vector<Monitor>> reported_;
};

}  // namespace

std::unique_ptr<X11MonitorSource> X11MonitorSource::Create(const std::string& display) {
  return std::make_unique<X11MonitorSourceImpl>(display);
}

}  // namespace duvazedi
