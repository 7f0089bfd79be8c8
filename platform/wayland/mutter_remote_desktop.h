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

#include "platform/wayland/gdbus_util.h"
#include "platform/wayland/remote_desktop_session.h"

namespace duvazedi {

class MutterRemoteDesktop : public RemoteDesktopSession {
 public:
  // Whether the session bus has mutter's remote-desktop interface (a GNOME session).
  static bool Available();

  // Opens both sessions, starts them and waits for the screen cast's PipeWire node. Null
  // with |error|.
  static std::unique_ptr<MutterRemoteDesktop> Open(std::string* error);
  ~MutterRemoteDesktop() override;
  MutterRemoteDesktop(const MutterRemoteDesktop&) = delete;
  MutterRemoteDesktop& operator=(const MutterRemoteDesktop&) = delete;

  // RemoteDesktopSession (the node is the stream's global id on the user's PipeWire):
  uint32_t node_id() const override { return node_id_; }
  void KeyboardKeycode(uint32_t code, bool down) override;
  void PointerMotionAbsolute(double x, double y) override;
  void PointerMotionRelative(double dx, double dy) override;
  void PointerButton(uint32_t button, bool down) override;
  void PointerAxisDiscrete(uint32_t axis, int steps) override;

 private:
  MutterRemoteDesktop() = default;
  bool Start(std::string* error);
  void Notify(const char* method, GVariant* args);

  ScopedBus connection_;
  std::string remote_desktop_path_;
  std::string screen_cast_path_;
  std::string stream_path_;
  uint32_t node_id_ = 0;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_MUTTER_REMOTE_DESKTOP_H_
