/*
 * Classifies the local desktop in steps that run from cheap to costly. Environment variables alone
 * settle X11, no desktop and a declared GNOME. Only then is the Wayland compositor asked for its
 * globals, then mutter, and last the portal, whose answer separates a shareable desktop from an
 * unsupported one.
 */
#include "platform/desktop_session.h"

#include <cstdlib>
#include <cstring>

#include "platform/wayland/mutter_remote_desktop.h"
#include "platform/wayland/portal_remote_desktop.h"
#include "platform/wayland/wayland_connection.h"

namespace duvazedi {

namespace {

// An unset variable reads as an empty one, so callers test a single case and no null reaches
// std::string.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether the colon-separated $XDG_CURRENT_DESKTOP names |desktop|.
bool CurrentDesktopIs(const std::string& desktops, const std::string& desktop) {
  // With "ubuntu:GNOME" the first pass compares characters 0 to 5, then start becomes 7 and
  // "GNOME" matches. Entries must match whole and in the same case.
  size_t start = 0;
  while (start <= desktops.size()) {
    size_t end = desktops.find(':', start);
    if (end == std::string::npos) end = desktops.size();
    if (desktops.compare(start, end - start, desktop) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

DesktopSession DetectDesktopSession() {
  const bool wayland = !Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland";
  if (!wayland) return Env("DISPLAY").empty() ? DesktopSession::kNone : DesktopSession::kX11;
  const std::string desktops = Env("XDG_CURRENT_DESKTOP");
  if (CurrentDesktopIs(desktops, "GNOME")) return DesktopSession::kGnome;
  // Asking the portal may start it: only where no interface of the desktop's own will do.
  auto through_portal = [] {
    return PortalRemoteDesktop::Available(/*input=*/false) ? DesktopSession::kPortal
                                                           : DesktopSession::kOtherWayland;
  };
  // KDE goes straight to the portal, without a Wayland connection being opened.
  if (CurrentDesktopIs(desktops, "KDE")) return through_portal();
  std::string error;
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::Connect("", &error);
  // Both globals are required, one to capture and one to inject; a compositor with just one falls
  // through to the checks below.
  if (connection && connection->Has("zwlr_screencopy_manager_v1") &&
      connection->Has("zwlr_virtual_pointer_manager_v1")) {
    return DesktopSession::kWlroots;
  }
  if (MutterRemoteDesktop::Available()) return DesktopSession::kGnome;
  return through_portal();
}

const char* DesktopSessionName(DesktopSession session) {
  switch (session) {
    case DesktopSession::kX11:
      return "X11";
    case DesktopSession::kGnome:
      return "GNOME (Wayland)";
    case DesktopSession::kWlroots:
      return "wlroots (Wayland)";
    case DesktopSession::kPortal:
      return "Wayland through the desktop portal";
    case DesktopSession::kOtherWayland:
      return "Wayland";
    case DesktopSession::kNone:
      return "no desktop";
  }
  return "no desktop";
}

}  // namespace duvazedi
