// A remote-desktop session of the compositor with a screen cast tied to it: the picture
// comes as a PipeWire stream, input goes through the session. Mutter's own interfaces on
// GNOME, the desktop portal's elsewhere (KDE Plasma ...).
#ifndef PLATFORM_WAYLAND_REMOTE_DESKTOP_SESSION_H_
#define PLATFORM_WAYLAND_REMOTE_DESKTOP_SESSION_H_

#include <cstdint>

namespace duvazedi {

class RemoteDesktopSession {
 public:
  virtual ~RemoteDesktopSession() = default;

  // The screen cast's PipeWire node.
  virtual uint32_t node_id() const = 0;
  // A socket to PipeWire the session handed out, which the caller takes; -1 when the
  // stream is on the user's own PipeWire daemon.
  virtual int TakePipeWireFd() { return -1; }
  // Whether the session takes input (a portal's may be a screen cast alone).
  virtual bool takes_input() const { return true; }

  // Input, from any thread: each call is sent at once and reaches the compositor in
  // order. Keys and buttons are evdev codes; positions are pixels of the screen cast.
  virtual void KeyboardKeycode(uint32_t code, bool down) = 0;
  virtual void PointerMotionAbsolute(double x, double y) = 0;
  virtual void PointerMotionRelative(double dx, double dy) = 0;
  virtual void PointerButton(uint32_t button, bool down) = 0;
  // |axis| 0 vertical, 1 horizontal; positive steps scroll down / right.
  virtual void PointerAxisDiscrete(uint32_t axis, int steps) = 0;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_REMOTE_DESKTOP_SESSION_H_
