#include "platform/gtk/x11_hot_key.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "base/logging.h"

namespace duvazedi {
namespace {

Display* GtkXDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

GdkWindow* GtkRootWindow() { return gdk_screen_get_root_window(gdk_screen_get_default()); }

// Every subset of the lock modifiers the keyboard map has (a lock key without a modifier
// cannot change a key event's state, so it needs no grab of its own).
std::vector<unsigned> LockCombinations(Display* display, unsigned* all_locks) {
  unsigned locks[] = {LockMask, XkbKeysymToModifiers(display, XK_Num_Lock),
                      XkbKeysymToModifiers(display, XK_Scroll_Lock)};
  std::vector<unsigned> combinations = {0};
  *all_locks = 0;
  for (unsigned lock : locks) {
    if (lock == 0 || (*all_locks & lock) == lock) continue;
    *all_locks |= lock;
    const size_t n = combinations.size();
    for (size_t i = 0; i < n; ++i) combinations.push_back(combinations[i] | lock);
  }
  return combinations;
}

}  // namespace

std::unique_ptr<X11HotKey> X11HotKey::Grab(unsigned long keysym, unsigned modifiers,
                                           base::Closure on_press) {
  Display* display = GtkXDisplay();
  if (!display) return nullptr;
  const int keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return nullptr;
  unsigned all_locks = 0;
  std::vector<unsigned> combinations = LockCombinations(display, &all_locks);
  std::unique_ptr<X11HotKey> hot_key(
      new X11HotKey(keycode, modifiers, std::move(combinations), std::move(on_press)));
  hot_key->lock_masks_ = all_locks;
  // If another client has the key, the destructor releases whatever part we were granted.
  if (!hot_key->GrabAll()) return nullptr;
  gdk_window_add_filter(GtkRootWindow(), reinterpret_cast<GdkFilterFunc>(&FilterRootEvent),
                        hot_key.get());
  return hot_key;
}

X11HotKey::X11HotKey(int keycode, unsigned modifiers, std::vector<unsigned> lock_combinations,
                     base::Closure on_press)
    : keycode_(keycode),
      modifiers_(modifiers),
      lock_combinations_(std::move(lock_combinations)),
      on_press_(std::move(on_press)) {}

X11HotKey::~X11HotKey() {
  gdk_window_remove_filter(GtkRootWindow(), reinterpret_cast<GdkFilterFunc>(&FilterRootEvent),
                           this);
  UngrabAll();
}

bool X11HotKey::GrabAll() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Window root = GDK_WINDOW_XID(GtkRootWindow());
  // A grab someone else holds fails with BadAccess, reported asynchronously: trap the
  // errors and wait for the server's answer to all the grabs at once.
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned locks : lock_combinations_) {
    XGrabKey(display, keycode_, modifiers_ | locks, root, False, GrabModeAsync, GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(gdk_display);
  if (error != 0) {
    LOG(INFO) << "The disconnect hot key is held by another program (X error " << error << ")";
  }
  return error == 0;
}

void X11HotKey::UngrabAll() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Window root = GDK_WINDOW_XID(GtkRootWindow());
  // Releasing a combination this client never got is harmless; trap it all the same.
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned locks : lock_combinations_) XUngrabKey(display, keycode_, modifiers_ | locks, root);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

int X11HotKey::FilterRootEvent(void* native, GdkEvent*, void* data) {
  X11HotKey* self = static_cast<X11HotKey*>(data);
  const XEvent* xevent = static_cast<const XEvent*>(native);
  if (xevent->type != KeyPress && xevent->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (static_cast<int>(xevent->xkey.keycode) != self->keycode_ ||
      (xevent->xkey.state & ~self->lock_masks_) != self->modifiers_) {
    return GDK_FILTER_CONTINUE;
  }
  if (xevent->type == KeyPress && !self->on_press_.is_null()) {
    // The callback may destroy |self| (GDK copes with a filter removed while it runs), so
    // it runs from a copy.
    base::Closure on_press = self->on_press_;
    on_press.Run();
  }
  return GDK_FILTER_REMOVE;
}

}  // namespace duvazedi
