/*
 * Reports local activity by listening to the compositor's idle timer for the seat: a resume event
 * becomes a motion at an unknown position, unless this process injected input shortly before.
 * Start connects and arms the timer, Run then dispatches events on the calling thread, and Quit
 * ends Run by setting a flag and waking its poll through an eventfd. Start must succeed before
 * Run, which uses the connection unchecked.
 */
#include "platform/wayland/wlr_activity_motion_source.h"

#include <idle-client-protocol.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "platform/wayland/injected_input_clock.h"
#include "platform/wayland/wayland_connection.h"

namespace duvazedi {

namespace {

class Source : public PointerMotionSource {
 public:
  explicit Source(std::string display) : display_(std::move(display)) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  ~Source() override {
    if (timeout_) org_kde_kwin_idle_timeout_release(timeout_);
    if (idle_) org_kde_kwin_idle_destroy(idle_);
    if (seat_) wl_seat_destroy(seat_);
    // Gets the release requests above to the compositor before the member connection closes. The
    // checks let this run after a Start that failed halfway.
    if (connection_) connection_->Roundtrip();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  bool Start(PlatformError* error) override {
    std::string reason;
    connection_ = WaylandConnection::Connect(display_, &reason);
    if (!connection_) return Fail(reason, error);
    seat_ = connection_->Bind<wl_seat>(&wl_seat_interface, 1);
    idle_ = connection_->Bind<org_kde_kwin_idle>(&org_kde_kwin_idle_interface, 1);
    if (!seat_ || !idle_) {
      return Fail("the compositor offers no idle notices (org_kde_kwin_idle)", error);
    }
    timeout_ = org_kde_kwin_idle_get_idle_timeout(idle_, seat_, WlrActivityMotionSource::kIdleMs);
    static const org_kde_kwin_idle_timeout_listener kListener = {&OnIdle, &OnResumed};
    org_kde_kwin_idle_timeout_add_listener(timeout_, &kListener, this);
    // Sends the timer request and brings back any protocol error it caused. A resume arriving now
    // is dropped, as on_motion_ is still null.
    if (!connection_->Roundtrip()) return Fail(connection_->ErrorText(), error);
    return true;
  }

  bool Run(const MotionCallback& on_motion, PlatformError* error) override {
    on_motion_ = &on_motion;
    // quit_ is not cleared again, so a Quit that comes before Run makes Run return at once.
    while (!quit_) {
      if (!connection_->Dispatch(-1, wake_fd_)) {
        on_motion_ = nullptr;
        return Fail("the Wayland connection broke: " + connection_->ErrorText(), error);
      }
    }
    on_motion_ = nullptr;
    return true;
  }

  void Quit() override {
    // The flag is set before the wake, so the loop finds it true when poll returns.
    quit_ = true;
    const uint64_t one = 1;
    ssize_t written = write(wake_fd_, &one, sizeof(one));
    (void)written;
  }

 private:
  static bool Fail(const std::string& reason, PlatformError* error) {
    error->number = 0;
    error->reason = reason;
    return false;
  }

  static void OnIdle(void* data, org_kde_kwin_idle_timeout*) {}
  static void OnResumed(void* data, org_kde_kwin_idle_timeout*) {
    Source* self = static_cast<Source*>(data);
    // With 100 ms as the limit, a resume 40 ms after an injection is dropped, while one at exactly
    // 100 ms is reported.
    if (!self->on_motion_ ||
        MillisecondsSinceInjectedInput() < WlrActivityMotionSource::kOwnInputMs) {
      return;
    }
    PointerMotion motion;
    motion.position = ScreenPoint{-1, -1};
    self->on_motion_->Run(motion);
  }

  const std::string display_;
  std::unique_ptr<WaylandConnection> connection_;
  wl_seat* seat_ = nullptr;
  org_kde_kwin_idle* idle_ = nullptr;
  org_kde_kwin_idle_timeout* timeout_ = nullptr;
  int wake_fd_ = -1;
  std::atomic<bool> quit_{false};
  const MotionCallback* on_motion_ = nullptr;
};

}  // namespace

std::unique_ptr<PointerMotionSource> WlrActivityMotionSource::Create(const std::string& display) {
  return std::make_unique<Source>(display);
}

}  // namespace duvazedi
