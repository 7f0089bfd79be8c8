// Opening X connections, one thread at a time.
//
// While connecting, xcb (and Xlib, which runs on xcb) asks libXau for the authority file.
// With XAUTHORITY unset, libXau builds the default name, $HOME/.Xauthority, in one static
// buffer that it frees, reallocates and rewrites without a lock, so two threads connecting
// at once (the host's capture, input, monitor and GTK threads all do) race on it. Every
// connection the host opens is opened under XConnectMutex.
#ifndef PLATFORM_X11_X11_CONNECTION_H_
#define PLATFORM_X11_X11_CONNECTION_H_

#include <mutex>

#include "platform/x11/xcb_handles.h"

namespace duvazedi {

// Held while a connection is opened; GTK's initialisation, which opens its own, takes it too.
std::mutex& XConnectMutex();

// xcb_connect under XConnectMutex. |display| null means $DISPLAY; |screen_number| may be
// null. Like xcb_connect it never answers null: check xcb_connection_has_error.
ScopedXcbConnection ConnectToXServer(const char* display, int* screen_number);

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_CONNECTION_H_
