// Moves the X pointer where the client's mouse events say, through the XTEST extension.
// Only pointer motion: the demo leaves buttons, wheel and keys alone. Created on any
// thread, then used on one thread only (the host's desktop thread).
#ifndef TOOLS_DEMO_MOUSE_INJECTOR_H_
#define TOOLS_DEMO_MOUSE_INJECTOR_H_

#include <memory>
#include <string>

struct xcb_connection_t;

namespace duvazedi {

class MouseInjector {
 public:
  // Connects to |display|. Null with |error| when it cannot, or the server has no XTEST.
  static std::unique_ptr<MouseInjector> Create(const std::string& display, std::string* error);
  ~MouseInjector();
  MouseInjector(const MouseInjector&) = delete;
  MouseInjector& operator=(const MouseInjector&) = delete;

  // Moves the pointer to (x, y), clamped to the screen: the position comes from the peer.
  void MoveTo(int x, int y);

 private:
  MouseInjector(xcb_connection_t* connection, int width, int height);

  xcb_connection_t* connection_;
  const int width_;
  const int height_;
};

}  // namespace duvazedi

#endif  // TOOLS_DEMO_MOUSE_INJECTOR_H_
