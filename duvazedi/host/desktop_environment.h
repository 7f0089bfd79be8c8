// The objects through which the host touches the local desktop: the screen capturer, the
// input injector and, where the platform has them, the cursor source, the clipboard and the
// monitor source.
#ifndef DUVAZEDI_HOST_DESKTOP_ENVIRONMENT_H_
#define DUVAZEDI_HOST_DESKTOP_ENVIRONMENT_H_

#include <memory>

#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/cursor_source.h"
#include "duvazedi/host/capture/monitor_source.h"
#include "duvazedi/host/input/clipboard.h"
#include "duvazedi/host/input/event_executor.h"

namespace duvazedi {

class HostContext;
class ZevodederiHost;

// Made once per sharing episode (on the main host thread) and kept by its owner until the
// host that uses it has shut down. The host registers itself in its constructor and hands
// the capturer and the injector to every client session and to the screen recorder; the
// capturer is then used on the capture thread, the injector from the network thread (it
// posts to the desktop thread itself).
class DesktopEnvironment {
 public:
  // The platform's capturer and, around the platform's event executor for the context's
  // desktop thread, the session event executor. Null, after logging "Unable to create
  // DesktopEnvironment", when either cannot be made.
  static std::unique_ptr<DesktopEnvironment> Create(HostContext* context);

  // The kind of desktop Create would share, as the host page names it to say beforehand
  // what the local user keeps there: "x11", "gnome", "wlroots", "portal" (a Wayland
  // desktop through the desktop portal), "unsupported" (Wayland that cannot be shared) or
  // "none". Asks the session afresh. Defined with the platform's backends.
  static const char* Kind();

  // Takes both; |event_executor| reads |capturer|'s screen size.
  DesktopEnvironment(HostContext* context, std::unique_ptr<Capturer> capturer,
                     std::unique_ptr<EventExecutor> event_executor);
  DesktopEnvironment(const DesktopEnvironment&) = delete;
  DesktopEnvironment& operator=(const DesktopEnvironment&) = delete;
  ~DesktopEnvironment();

  Capturer* capturer() const { return capturer_.get(); }
  EventExecutor* event_executor() const { return event_executor_.get(); }
  // Null when the platform cannot show the host's pointer to a client. Used from the
  // network thread.
  CursorSource* cursor_source() const { return cursor_source_.get(); }
  void set_cursor_source(std::unique_ptr<CursorSource> source) {
    cursor_source_ = std::move(source);
  }
  // Null when the platform cannot share the clipboard, or tell monitors apart. Started,
  // stopped and used from the network thread.
  Clipboard* clipboard() const { return clipboard_.get(); }
  void set_clipboard(std::unique_ptr<Clipboard> clipboard) { clipboard_ = std::move(clipboard); }
  MonitorSource* monitor_source() const { return monitor_source_.get(); }
  void set_monitor_source(std::unique_ptr<MonitorSource> source) {
    monitor_source_ = std::move(source);
  }

  HostContext* context() const { return context_; }
  ZevodederiHost* host() const { return host_; }
  // Called by the host's constructor; not owned.
  void set_host(ZevodederiHost* host) { host_ = host; }

 private:
  ZevodederiHost* host_ = nullptr;
  HostContext* const context_;
  std::unique_ptr<Capturer> capturer_;
  // Declared after the capturer, so it goes first.
  std::unique_ptr<EventExecutor> event_executor_;
  std::unique_ptr<CursorSource> cursor_source_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<MonitorSource> monitor_source_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_DESKTOP_ENVIRONMENT_H_
