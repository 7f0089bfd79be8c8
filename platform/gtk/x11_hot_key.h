// A key combination grabbed on the root window of GTK's X display, so that it reaches the
// host whichever window has the keyboard focus. X matches a grab's modifiers exactly, so
// the combination is grabbed once for every state of the lock keys (Caps Lock, Num Lock,
// Scroll Lock) as well; either all of those grabs are held or none.
//
// UI thread only (see gtk_ui_thread.h); GTK must be initialised.
#ifndef PLATFORM_GTK_X11_HOT_KEY_H_
#define PLATFORM_GTK_X11_HOT_KEY_H_

#include <memory>
#include <vector>

#include "base/callback.h"

typedef union _XEvent XEvent;
typedef union _GdkEvent GdkEvent;

namespace duvazedi {

class X11HotKey {
 public:
  // Grabs |keysym| held with |modifiers| (X modifier masks, e.g. ControlMask | Mod1Mask).
  // Null when GTK does not run on X11, the keyboard has no such key, or another client
  // already holds any of the combinations. |on_press| runs on the UI thread at each press;
  // it may destroy the X11HotKey.
  static std::unique_ptr<X11HotKey> Grab(unsigned long keysym, unsigned modifiers,
                                         base::Closure on_press);
  X11HotKey(const X11HotKey&) = delete;
  X11HotKey& operator=(const X11HotKey&) = delete;
  // Releases every grab.
  ~X11HotKey();

 private:
  X11HotKey(int keycode, unsigned modifiers, std::vector<unsigned> lock_combinations,
            base::Closure on_press);

  // Grabs (or releases) every combination; answers whether the server granted them all.
  bool GrabAll();
  void UngrabAll();
  // Sees the root window's X events before GDK does; keeps our key's presses and releases.
  static int FilterRootEvent(void* xevent, GdkEvent* event, void* self);

  const int keycode_;
  const unsigned modifiers_;
  const std::vector<unsigned> lock_combinations_;
  unsigned lock_masks_ = 0;
  base::Closure on_press_;
};

}  // namespace duvazedi

#endif  // PLATFORM_GTK_X11_HOT_KEY_H_
