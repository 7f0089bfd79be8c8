// GTK's thread rule for the host's windows. GTK is initialised on, and used from, one thread
// only: the host's UI thread. That thread must run GLib's global default main context, where
// GDK attaches the source that reads the X connection. In the plug-in it is the plug-in
// thread, which the container runs as a GLib main loop on the default context; elsewhere it
// is a base::MessageLoop over base::MessagePumpGlib(g_main_context_default()). GTK never
// gets a thread of its own: windows are built by the tasks the UI thread already runs, and
// their events are dispatched between those tasks by the same loop.
#ifndef PLATFORM_GTK_GTK_UI_THREAD_H_
#define PLATFORM_GTK_GTK_UI_THREAD_H_

namespace duvazedi {

// Initialises GTK on the first call, on the calling thread, which becomes GTK's thread;
// answers whether GTK has a display (it logs once when it has none). Debug builds check
// that every later call comes from that thread and that the thread owns the default main
// context (it is inside a task or event the default context dispatches, or has acquired it).
bool EnsureGtkOnUiThread();

}  // namespace duvazedi

#endif  // PLATFORM_GTK_GTK_UI_THREAD_H_
