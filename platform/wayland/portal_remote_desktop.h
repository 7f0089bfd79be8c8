// A remote-desktop session through the desktop portal (org.freedesktop.portal.RemoteDesktop
// with a screen cast of one monitor), for Wayland desktops that have no interfaces of their
// own we know (KDE Plasma and others whose portal backend offers them).
//
// Opening it makes the desktop ask the local user which screen to share and whether to
// allow remote control: the portal's own dialog, which the host page announces before the
// local user presses Share. A restore token, where the portal offers one for the session,
// opens the next session of the same episode without asking again; the caller keeps it
// for that episode only. (Debian 12's portal offers tokens for screen casts alone:
// remote-desktop sessions cannot persist before version 2 of its interface.)
#ifndef PLATFORM_WAYLAND_PORTAL_REMOTE_DESKTOP_H_
#define PLATFORM_WAYLAND_PORTAL_REMOTE_DESKTOP_H_

#include <atomic>
#include <memory>
#include <string>

#include "platform/wayland/gdbus_util.h"
#include "platform/wayland/remote_desktop_session.h"

namespace duvazedi {

class PortalRemoteDesktop : public RemoteDesktopSession {
 public:
  // How long the local user has to answer the portal's dialog.
  static constexpr int kAnswerTimeoutMs = 120000;

  struct Options {
    // The keyboard and pointer as well; else a screen cast alone.
    bool input = true;
    // From the session before, of the same episode: spares the question where honoured.
    std::string restore_token;
    // The connection of the episode's sessions: the portal honours a token only from the
    // connection it gave it to. A new one when null.
    std::shared_ptr<GDBusConnection> bus;
    int answer_timeout_ms = kAnswerTimeoutMs;
  };

  // Whether the session bus has the desktop portal with a screen cast and, for |input|,
  // a remote desktop.
  static bool Available(bool input);

  // Asks the portal, waits for the local user's answer and the stream. Null with |error|
  // (which says so when the local user declined).
  static std::unique_ptr<PortalRemoteDesktop> Open(const Options& options, std::string* error);
  // Closes the session.
  ~PortalRemoteDesktop() override;
  PortalRemoteDesktop(const PortalRemoteDesktop&) = delete;
  PortalRemoteDesktop& operator=(const PortalRemoteDesktop&) = delete;

  // The token for restoring this session once; empty when the portal gave none.
  const std::string& restore_token() const { return restore_token_; }

  // RemoteDesktopSession:
  uint32_t node_id() const override { return node_id_; }
  int TakePipeWireFd() override;
  bool takes_input() const override { return takes_input_; }
  void KeyboardKeycode(uint32_t code, bool down) override;
  void PointerMotionAbsolute(double x, double y) override;
  void PointerMotionRelative(double dx, double dy) override;
  void PointerButton(uint32_t button, bool down) override;
  void PointerAxisDiscrete(uint32_t axis, int steps) override;

 private:
  PortalRemoteDesktop() = default;
  bool Start(const Options& options, std::string* error);
  // Calls |method| (whose options carry |token| as their handle_token) and waits at most
  // |timeout_ms| for its answer: the results, or null with |error|.
  ScopedVariant Request(const std::string& token, const char* interface, const char* method,
                        GVariant* args, int timeout_ms, std::string* error);
  std::string NextToken();
  uint32_t Version(const char* interface);
  void Notify(const char* method, GVariant* args);

  std::shared_ptr<GDBusConnection> bus_;
  std::string sender_;  // this connection's unique name as request paths spell it
  std::string session_;
  uint32_t node_id_ = 0;
  int pipewire_fd_ = -1;
  bool takes_input_ = false;
  std::string restore_token_;
  int tokens_ = 0;
  std::atomic<bool> input_failed_{false};  // said once
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_PORTAL_REMOTE_DESKTOP_H_
