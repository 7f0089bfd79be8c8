// A remote-desktop session of GNOME's compositor (mutter's org.gnome.Mutter.RemoteDesktop
// on the session bus) with a screen cast of the primary monitor tied to it
// (org.gnome.Mutter.ScreenCast), on a D-Bus connection of its own: when it closes, mutter
// ends both sessions.
//
// The local user's consent is the Share button of the host page: these interfaces ask no
// further question (the desktop portal would show its own dialog and then use them).
#ifndef PLATFORM_WAYLAND_MUTTER_REMOTE_DESKTOP_H_
#define PLATFORM_WAYLAND_MUTTER_REMOTE_DESKTOP_H_

#include <cstdint>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace duvazedi {

class MutterRemoteDesktop {
 public:
  // Whether the session bus has mutter's remote-desktop interface (a GNOME session).
  static bool Available();

  // Opens both sessions, starts them and waits for the screen cast's PipeWire node. Null
  // with |error|.
  static std::unique_ptr<MutterRemoteDesktop> Open(std::string* error);
  ~MutterRemoteDesktop();
  MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
  MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

  // The screen cast's PipeWire node (its global id).
  uint32_t node_id() const { return node_id_; }

  // Input, from any thread: each call is sent at once, in order, without waiting for an
  // answer. Keys and buttons are evdev codes; positions are pixels of the screen cast.
  void KeyboardKeycode(uint32_t code, bool down);
  void PointerMotionAbsolute(double x, double y);
  void PointerMotionRelative(double dx, double dy);
  void PointerButton(uint32_t button, bool down);
  // |axis| 0 vertical, 1 horizontal; positive steps scroll down / right.
  void PointerAxisDiscrete(uint32_t axis, int steps);

 private:
  MutterRemoteDesktop() = default;
  bool Start(std::string* error);
  void Notify(const char* method, GVariant* args);

  GDBusConnection* connection_ = nullptr;
  std::string remote_desktop_path_;
  std::string screen_cast_path_;
  std::string stream_path_;
  uint32_t node_id_ = 0;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_MUTTER_REMOTE_DESKTOP_H_
