// Owners for what xcb hands out: a connection, and the replies and errors the caller frees;
// and for the file descriptors the X backends wait on beside their connections.
#ifndef PLATFORM_X11_XCB_HANDLES_H_
#define PLATFORM_X11_XCB_HANDLES_H_

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace duvazedi {

struct XcbConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
// xcb_connect never answers null; check xcb_connection_has_error instead.
using ScopedXcbConnection = std::unique_ptr<xcb_connection_t, XcbConnectionDeleter>;

struct XcbFreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFreeDeleter>;

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  const int fd_;
};

// Screen |number| of the display |c| is connected to, or null when it has none such.
inline xcb_screen_t* XcbScreen(xcb_connection_t* c, int number) {
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  return screens.rem > 0 ? screens.data : nullptr;
}

}  // namespace duvazedi

#endif  // PLATFORM_X11_XCB_HANDLES_H_
