// Opening X connections, one thread at a time.
//
// While connecting, xcb (and Xlib, which runs on xcb) asks libXau for the authority file.
// With XAUTHORITY unset, libXau builds the default name, $HOME/.Xauthority, in one static
// buffer that it frees, reallocates and rewrites without a lock, so two threads connecting
// at once (the host's capture, input, monitor and GTK threads all do) race on it. Every
// connection the host opens is opened under XConnectMutex.
#ifndef PLATFORM_X11_X11_CONNECTION_H_
#define PLATFORM_X11_X11_CONNECTION_H_

#include <stdint.h>

#include <mutex>
#include <string>

#include "platform/x11/xcb_handles.h"

namespace duvazedi {

// Held while a connection is opened; GTK's initialisation, which opens its own, takes it too.
std::mutex& XConnectMutex();

// xcb_connect under XConnectMutex. |display| null means $DISPLAY; |screen_number| may be
// null. Like xcb_connect it never answers null: check xcb_connection_has_error.
ScopedXcbConnection ConnectToXServer(const char* display, int* screen_number);

// A connection whose server has XFixes, and its screen.
struct XFixesConnection {
  ScopedXcbConnection connection;
  xcb_screen_t* screen = nullptr;
  uint8_t first_event = 0;  // XFixes' first event code on this connection
};

// Connects to |display| (empty: $DISPLAY), asking XFixes for version |major|.0; XFixes 1
// or later is needed. False with |*error| set otherwise, |lacking| saying what an older
// XFixes cannot do.
bool ConnectWithXFixes(const std::string& display, uint32_t major, const std::string& lacking,
                       XFixesConnection* out, std::string* error);

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_CONNECTION_H_
