#include "tests/windows/window_test.h"

#include <gdk/gdkx.h>
#include <stdlib.h>

#include "base/message_pump_glib.h"
#include "platform/gtk/gtk_ui_thread.h"

namespace duvazedi {

void WindowTest::SetUp() {
  std::string error;
  desktop_ = SharedTestDesktop(&error);
  ASSERT_TRUE(desktop_) << error;
  // Before GTK opens its display (on the first test of the process).
  setenv("DISPLAY", desktop_->display().c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to look for
  // This thread is the UI thread: it owns GLib's default context and runs it.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  loop_ = std::make_unique<base::MessageLoop>(
      std::make_unique<base::MessagePumpGlib>(g_main_context_default()), LoopClock());
  ASSERT_TRUE(EnsureGtkOnUiThread());
  gdk_event_handler_set(&CountEvent, this, nullptr);
}

void WindowTest::TearDown() {
  if (!loop_) return;
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                        nullptr);
  // Let GTK finish with windows the test destroyed before the next test looks at the screen.
  RunFor(base::TimeDelta::FromMilliseconds(10));
  loop_.reset();
  g_main_context_release(g_main_context_default());
}

bool WindowTest::RunUntil(const std::function<bool()>& done, base::TimeDelta timeout) {
  if (done()) return true;
  // Checked from a GLib timeout, which keeps real time even when the loop's clock is a
  // test's.
  struct Wait {
    const std::function<bool()>& done;
    const gint64 deadline_us;
    base::MessageLoop* loop;
  } wait = {done, g_get_monotonic_time() + timeout.InMicroseconds(), loop_.get()};
  const guint source = g_timeout_add(
      2,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        if (w->done() || g_get_monotonic_time() >= w->deadline_us) w->loop->Quit();
        return G_SOURCE_CONTINUE;
      },
      &wait);
  loop_->Run();
  g_source_remove(source);
  return done();
}

void WindowTest::RunFor(base::TimeDelta duration) {
  RunUntil([] { return false; }, duration);
}

Box WindowTest::ScreenBox(GtkWidget* widget) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
  return {origin_x + x, origin_y + y, gtk_widget_get_allocated_width(widget),
          gtk_widget_get_allocated_height(widget)};
}

uint32_t WindowTest::XWindowId(GtkWidget* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

Screenshot WindowTest::CaptureWhen(const std::function<bool(const Screenshot&)>& ready) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + base::TimeDelta::FromSeconds(10);
  Screenshot shot;
  do {
    // GTK draws on its frame clock; let a frame pass between looks.
    RunFor(base::TimeDelta::FromMilliseconds(20));
    gdk_display_sync(gdk_display_get_default());
    shot = desktop_->Capture();
  } while (!ready(shot) && base::TimeTicks::Now() < deadline);
  return shot;
}

void WindowTest::Save(const Screenshot& shot, const std::string& name) {
  EXPECT_TRUE(shot.Save(name + ".png")) << name;
}

int WindowTest::close_requests(GtkWidget* window) const {
  auto it = close_requests_.find(gtk_widget_get_window(window));
  return it == close_requests_.end() ? 0 : it->second;
}

bool WindowTest::WaitForFocus(GtkWidget* window) {
  return RunUntil([window] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window)); });
}

void WindowTest::CountEvent(GdkEvent* event, gpointer data) {
  if (event->type == GDK_DELETE)
    ++static_cast<WindowTest*>(data)->close_requests_[event->any.window];
  gtk_main_do_event(event);
}

}  // namespace duvazedi
