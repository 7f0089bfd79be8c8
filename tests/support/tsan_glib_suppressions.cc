// GLib and GIO are not built with ThreadSanitizer and synchronise their worker threads
// (resolver, proxy handshakes, settings) with futexes it cannot see, so their internal
// hand-offs look like races. Calls made from inside those libraries are not tracked; our
// own code stays fully checked. Compiled into each test that links zv_test_support.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZV_TSAN)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         // libsoup, for the plug-in container's web server: it too releases GMutexes
         // that GLib took.
         "called_from_lib:libsoup-3.0.so.0\n"
         "mutex:libsoup-3.0.so.0\n"
         // GTK, for the window tests (all of it runs on the test's own thread). Pango
         // starts fontconfig on a thread of its own ("[pango] FcInit") and hands the
         // configuration over through GLib.
         "called_from_lib:libfontconfig.so.1\n"
         // The GTK libraries release GMutexes that GLib took (unseen, above), and take
         // Xlib's and cairo's locks in either order on that one thread.
         "mutex:libgdk-3.so.0\n"
         "mutex:libgtk-3.so.0\n"
         "mutex:libgdk_pixbuf-2.0.so.0\n"
         "deadlock:libX11.so.6\n"
         "deadlock:libcairo.so.2\n";
}
#endif
