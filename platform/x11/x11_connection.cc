/*
 * Serialises connecting through one process-wide mutex, and adds a stricter opening for callers
 * that depend on XFixes. ConnectWithXFixes puts the connection into |out| before checking it, so
 * after a failure |out| still holds it and must not be used.
 */
#include "platform/x11/x11_connection.h"

#include <xcb/xfixes.h>

namespace duvazedi {

std::mutex& XConnectMutex() {
  // A function-local static is created on first use, even when several threads arrive together.
  static std::mutex mutex;
  return mutex;
}

ScopedXcbConnection ConnectToXServer(const char* display, int* screen_number) {
  std::lock_guard<std::mutex> lock(XConnectMutex());
  return ScopedXcbConnection(xcb_connect(display, screen_number));
}

bool ConnectWithXFixes(const std::string& display, uint32_t major, const std::string& lacking,
                       XFixesConnection* out, std::string* error) {
  int screen_number = 0;
  out->connection = ConnectToXServer(display.empty() ? nullptr : display.c_str(), &screen_number);
  xcb_connection_t* c = out->connection.get();
  if (xcb_connection_has_error(c)) {
    *error = "cannot connect to the X display";
    return false;
  }
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (!xfixes || !xfixes->present) {
    *error = "the X server has no XFixes extension";
    return false;
  }
  out->first_event = xfixes->first_event;
  // The XFixes protocol wants the version negotiated before its other requests. The server may
  // answer lower than |major|: asking for 4 and getting 2 passes.
  XcbReply<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, major, 0), nullptr));
  if (!version || version->major_version < 1) {
    *error = "the X server's XFixes " + lacking;
    return false;
  }
  out->screen = XcbScreen(c, screen_number);
  if (!out->screen) {
    *error = "the X display has no such screen";
    return false;
  }
  return true;
}

}  // namespace duvazedi
