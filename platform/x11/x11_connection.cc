/*
 * Runs xcb_connect under one process-wide mutex, which is built on first use and released once the
 * call returns.
 */
#include "platform/x11/x11_connection.h"

namespace duvazedi {

std::mutex& XConnectMutex() {
  static std::mutex mutex;
  return mutex;
}

ScopedXcbConnection ConnectToXServer(const char* display, int* screen_number) {
  std::lock_guard<std::mutex> lock(XConnectMutex());
  return ScopedXcbConnection(xcb_connect(display, screen_number));
}

}  // namespace duvazedi
