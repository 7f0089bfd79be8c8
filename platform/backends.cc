// The one place that picks the platform backend behind each host interface.
//
// The host (duvazedi/) declares a static Create() on every interface it needs from the
// platform (Capturer, and the windows, input injector, input monitor and policy watcher as
// they come) and never defines it. This file defines them all, each choosing this system's
// backend for the desktop the local user is on (desktop_session.h): on X11, X11 for the screen,
// input and input monitor; on a GNOME Wayland session, mutter's remote-desktop session (the
// screen through PipeWire); on a wlroots compositor, screencopy and virtual input; on other
// Wayland desktops (KDE Plasma ...), the desktop portal's remote-desktop session. GTK for
// the windows, JSON files for policy.
// It is built as the object library zv_platform, which each program links directly, so its
// definitions resolve the host library's calls whatever the link order.
//
// To plug in a backend: implement the host interface in a library of its own under
// platform/ (x11/, wayland/, gtk/, policy/), define the interface's Create() here constructing it,
// and add that library to zv_platform's DEPS. Tests do not swap in other Create()s: they build
// fakes (duvazedi/host/testing/) and hand them to the constructors that take them.
#include "base/logging.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/monitor_source.h"
#include "duvazedi/host/capture/screen_source_capturer.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/input/clipboard.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/host/policy_hack/nat_policy.h"
#include "duvazedi/host/ui/continue_window.h"
#include "duvazedi/host/ui/disconnect_window.h"
#include "duvazedi/host/ui/local_input_monitor.h"
#include "duvazedi/host/ui/shared_local_input_monitor.h"
#include "platform/desktop_session.h"
#include "platform/gtk/continue_window_gtk.h"
#include "platform/gtk/disconnect_window_gtk.h"
#include "platform/policy/json_policy_store.h"
#include "platform/wayland/portal_remote_desktop.h"
#include "platform/wayland/streamed_desktop.h"
#include "platform/wayland/wlr_activity_motion_source.h"
#include "platform/wayland/wlr_input_sink.h"
#include "platform/wayland/wlr_screen_source.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_cursor_source.h"
#include "platform/x11/x11_input_sink.h"
#include "platform/x11/x11_monitor_source.h"
#include "platform/x11/x11_pointer_motion_source.h"
#include "platform/x11/x11_screen_source.h"

namespace duvazedi {

namespace {

constexpr char kUnsupportedWayland[] =
    "this Wayland desktop cannot be shared: it has neither GNOME's nor wlroots compositors' "
    "interfaces, nor a desktop portal with a remote desktop";

// GNOME's session through mutter's own interfaces; other desktops' through the portal.
std::shared_ptr<StreamedDesktop> GetStreamedDesktop(DesktopSession session, std::string* error) {
  if (session == DesktopSession::kGnome) {
    return StreamedDesktop::Get(StreamedDesktop::MutterOpener(), error);
  }
  // A portal without a remote desktop still shares the screen, for the helper to watch.
  return StreamedDesktop::Get(
      StreamedDesktop::PortalOpener(PortalRemoteDesktop::Available(/*input=*/true)), error);
}

// Input for a desktop that cannot take it: every record fails with the reason.
class UnavailableInputSink : public InputSink {
 public:
  explicit UnavailableInputSink(std::string reason) : reason_(std::move(reason)) {}
  bool SendInput(const InputRecord&, std::string* error) override {
    *error = reason_;
    return false;
  }

 private:
  const std::string reason_;
};

// A monitor source that cannot start, with the reason.
class UnavailableMotionSource : public PointerMotionSource {
 public:
  explicit UnavailableMotionSource(std::string reason) : reason_(std::move(reason)) {}
  bool Start(PlatformError* error) override {
    error->reason = reason_;
    return false;
  }
  bool Run(const MotionCallback&, PlatformError*) override { return true; }
  void Quit() override {}

 private:
  const std::string reason_;
};

std::unique_ptr<ScreenSource> CreateScreenSource() {
  std::string error;
  std::unique_ptr<ScreenSource> source;
  const DesktopSession session = DetectDesktopSession();
  switch (session) {
    case DesktopSession::kGnome:
    case DesktopSession::kPortal:
      if (std::shared_ptr<StreamedDesktop> desktop = GetStreamedDesktop(session, &error)) {
        source = desktop->CreateScreenSource();
      }
      break;
    case DesktopSession::kWlroots:
      source = WlrScreenSource::Create("", &error);
      break;
    case DesktopSession::kOtherWayland:
      error = kUnsupportedWayland;
      break;
    case DesktopSession::kX11:
    case DesktopSession::kNone:
      // Logs its own reason.
      return X11ScreenSource::Create();
  }
  if (!source) LOG(ERROR) << "Cannot capture the screen: " << error;
  return source;
}

}  // namespace

const char* DesktopEnvironment::Kind() {
  switch (DetectDesktopSession()) {
    case DesktopSession::kX11:
      return "x11";
    case DesktopSession::kGnome:
      return "gnome";
    case DesktopSession::kWlroots:
      return "wlroots";
    case DesktopSession::kPortal:
      return "portal";
    case DesktopSession::kOtherWayland:
      return "unsupported";
    case DesktopSession::kNone:
      break;
  }
  return "none";
}

// The screen of the local user's desktop: the root window of $DISPLAY (through shared
// memory when the server offers it), or the Wayland compositor's picture.
std::unique_ptr<Capturer> Capturer::Create() {
  std::unique_ptr<ScreenSource> source = CreateScreenSource();
  if (!source) return nullptr;
  return std::make_unique<ScreenSourceCapturer>(std::move(source));
}

namespace {

// The parts that only X11 has so far (the pointer, the clipboard, the monitors).
bool OnX11() {
  switch (DetectDesktopSession()) {
    case DesktopSession::kX11:
    case DesktopSession::kNone:
      return true;
    case DesktopSession::kGnome:
    case DesktopSession::kWlroots:
    case DesktopSession::kPortal:
    case DesktopSession::kOtherWayland:
      break;
  }
  return false;
}

}  // namespace

// X11: XFixes cursor images and the pointer's position, on a connection and thread of its
// own. Wayland: none yet (mutter's screen cast carries cursor metadata a source could read):
// the session then sends no pointer and the client shows its own.
std::unique_ptr<CursorSource> CursorSource::Create() {
  return OnX11() ? X11CursorSource::Create() : nullptr;
}

// X11: the CLIPBOARD selection, on a connection and thread of its own. Wayland: none yet
// (the data-control protocols are for privileged clients): sessions then share none.
std::unique_ptr<Clipboard> Clipboard::Create() {
  return OnX11() ? X11Clipboard::Create() : nullptr;
}

// X11: RandR's monitors. Wayland: the host captures one output, so there is nothing to
// choose from.
std::unique_ptr<MonitorSource> MonitorSource::Create() {
  return OnX11() ? X11MonitorSource::Create() : nullptr;
}

// GTK windows on the UI thread; GTK opens $DISPLAY when the first one is shown.
std::unique_ptr<DisconnectWindow> DisconnectWindow::Create() {
  return std::make_unique<DisconnectWindowGtk>();
}

std::unique_ptr<ContinueWindow> ContinueWindow::Create() {
  return std::make_unique<ContinueWindowGtk>();
}

// X11: XTest on a connection of its own to $DISPLAY, opened by the first event on the
// desktop thread. GNOME, the portal: the remote-desktop session the capturer opened.
// wlroots: a virtual keyboard and pointer on a connection of their own.
std::unique_ptr<EventExecutor> EventExecutor::Create(base::MessageLoop* message_loop,
                                                     Capturer* capturer) {
  std::unique_ptr<InputSink> sink;
  std::string error;
  const DesktopSession session = DetectDesktopSession();
  switch (session) {
    case DesktopSession::kGnome:
    case DesktopSession::kPortal:
      if (std::shared_ptr<StreamedDesktop> desktop = GetStreamedDesktop(session, &error)) {
        sink = desktop->CreateInputSink();
      } else {
        sink = std::make_unique<UnavailableInputSink>(error);
      }
      break;
    case DesktopSession::kWlroots:
      sink = WlrInputSink::Create();
      break;
    case DesktopSession::kOtherWayland:
      sink = std::make_unique<UnavailableInputSink>(kUnsupportedWayland);
      break;
    case DesktopSession::kX11:
    case DesktopSession::kNone:
      sink = X11InputSink::Create();
      break;
  }
  return Create(message_loop, capturer, std::move(sink));
}

// X11: XInput 2 raw motion of $DISPLAY, on the monitor thread's own connection; motion from
// XTEST devices counts as injected. GNOME, the portal: the screen cast's cursor positions
// that this host did not inject. wlroots: the seat's activity that this host did not cause.
std::unique_ptr<LocalInputMonitor> LocalInputMonitor::Create() {
  return std::make_unique<SharedLocalInputMonitor>(
      LocalInputMonitorThread::SourceFactory([]() -> std::unique_ptr<PointerMotionSource> {
        std::string error;
        const DesktopSession session = DetectDesktopSession();
        switch (session) {
          case DesktopSession::kGnome:
          case DesktopSession::kPortal:
            if (std::shared_ptr<StreamedDesktop> desktop = GetStreamedDesktop(session, &error)) {
              return desktop->CreateMotionSource();
            }
            return std::make_unique<UnavailableMotionSource>(error);
          case DesktopSession::kWlroots:
            return WlrActivityMotionSource::Create();
          case DesktopSession::kOtherWayland:
            return std::make_unique<UnavailableMotionSource>(kUnsupportedWayland);
          case DesktopSession::kX11:
          case DesktopSession::kNone:
            break;
        }
        return X11PointerMotionSource::Create();
      }));
}

namespace policy_hack {

// Machine and user policy from JSON files in their usual places.
std::unique_ptr<NatPolicy> NatPolicy::Create(scoped_refptr<base::MessageLoopProxy> task_runner) {
  return CreateWithStore(std::move(task_runner),
                         std::make_unique<JsonPolicyStore>(JsonPolicyStore::DefaultPaths()));
}

}  // namespace policy_hack
}  // namespace duvazedi
