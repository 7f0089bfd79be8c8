// Which desktop the local user is on, so that backends.cc can pick the backends for it.
#ifndef PLATFORM_DESKTOP_SESSION_H_
#define PLATFORM_DESKTOP_SESSION_H_

#include <string>

namespace duvazedi {

enum class DesktopSession {
  kX11,           // $DISPLAY, and no Wayland session
  kGnome,         // Wayland under mutter: its remote-desktop and screen-cast interfaces
  kWlroots,       // Wayland under a wlroots compositor (sway ...): screencopy, virtual input
  kPortal,        // Wayland with the desktop portal's screen cast (KDE Plasma ...), and
                  // its remote desktop where it has one
  kOtherWayland,  // a Wayland compositor we cannot share (weston ...)
  kNone,          // neither $WAYLAND_DISPLAY nor $DISPLAY
};

// From the environment: a Wayland session when $WAYLAND_DISPLAY is set or
// $XDG_SESSION_TYPE says so (XWayland's $DISPLAY then shows only X clients); its desktop
// from $XDG_CURRENT_DESKTOP, else by asking the compositor for its globals and the session
// bus for mutter and the portal. Asked afresh on every call.
DesktopSession DetectDesktopSession();

// "X11", "GNOME (Wayland)" ... for messages.
const char* DesktopSessionName(DesktopSession session);

}  // namespace duvazedi

#endif  // PLATFORM_DESKTOP_SESSION_H_
