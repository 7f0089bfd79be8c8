// The one place that picks the platform backend behind each host interface.
//
// The host (duvazedi/) declares a static Create() on every interface it needs from the
// platform (Capturer, and the windows, input injector, input monitor and policy watcher as
// they come) and never defines it. This file defines them all, each choosing this system's
// backend: X11 for the screen, input and input monitor, GTK for the windows, JSON files for policy.
// It is built as the object library zv_platform, which each program links directly, so its
// definitions resolve the host library's calls whatever the link order.
//
// To plug in a backend: implement the host interface in a library of its own under
// platform/ (x11/, gtk/, policy/), define the interface's Create() here constructing it, and
// add that library to zv_platform's DEPS. Tests do not swap in other Create()s: they build
// fakes (duvazedi/host/testing/) and hand them to the constructors that take them.
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/screen_source_capturer.h"
#include "duvazedi/host/input/event_executor.h"
#include "duvazedi/host/policy_hack/nat_policy.h"
#include "duvazedi/host/ui/continue_window.h"
#include "duvazedi/host/ui/disconnect_window.h"
#include "duvazedi/host/ui/local_input_monitor.h"
#include "duvazedi/host/ui/shared_local_input_monitor.h"
#include "platform/gtk/continue_window_gtk.h"
#include "platform/gtk/disconnect_window_gtk.h"
#include "platform/policy/json_policy_store.h"
#include "platform/x11/x11_input_sink.h"
#include "platform/x11/x11_pointer_motion_source.h"
#include "platform/x11/x11_screen_source.h"

namespace duvazedi {

// The root window of $DISPLAY, read through shared memory when the server offers it.
std::unique_ptr<Capturer> Capturer::Create() {
  std::unique_ptr<ScreenSource> source = X11ScreenSource::Create();
  if (!source) return nullptr;
  return std::make_unique<ScreenSourceCapturer>(std::move(source));
}

// GTK windows on the UI thread; GTK opens $DISPLAY when the first one is shown.
std::unique_ptr<DisconnectWindow> DisconnectWindow::Create() {
  return std::make_unique<DisconnectWindowGtk>();
}

std::unique_ptr<ContinueWindow> ContinueWindow::Create() {
  return std::make_unique<ContinueWindowGtk>();
}

// XTest on a connection of its own to $DISPLAY, opened by the first event on the desktop
// thread.
std::unique_ptr<EventExecutor> EventExecutor::Create(base::MessageLoop* message_loop,
                                                     Capturer* capturer) {
  return Create(message_loop, capturer, X11InputSink::Create());
}

// XInput 2 raw motion of $DISPLAY, on the monitor thread's own connection; motion from XTEST
// devices counts as injected.
std::unique_ptr<LocalInputMonitor> LocalInputMonitor::Create() {
  return std::make_unique<SharedLocalInputMonitor>(LocalInputMonitorThread::SourceFactory(
      [] { return std::unique_ptr<PointerMotionSource>(X11PointerMotionSource::Create()); }));
}

namespace policy_hack {

// Machine and user policy from JSON files in their usual places.
std::unique_ptr<NatPolicy> NatPolicy::Create(scoped_refptr<base::MessageLoopProxy> task_runner) {
  return CreateWithStore(std::move(task_runner),
                         std::make_unique<JsonPolicyStore>(JsonPolicyStore::DefaultPaths()));
}

}  // namespace policy_hack
}  // namespace duvazedi
