// Desktops: where the local user's input goes and what the screen shows.
//
// On X11 each display has exactly one desktop, and it always receives the user's input. The
// desktop receiving input is therefore the display this process works on ($DISPLAY), and a
// thread's desktop is that same display unless the thread was assigned another. The
// switching code above this layer runs as written and finds nothing to switch. A desktop is
// named after its display without the screen number (":0", "host:10"); a Wayland session
// without an X display after its socket ("wayland-0").
//
// A Desktop is a value of one thread; assignment affects only the calling thread.
#ifndef DUVAZEDI_HOST_INPUT_DESKTOP_H_
#define DUVAZEDI_HOST_INPUT_DESKTOP_H_

#include <memory>
#include <string>

namespace duvazedi {

class Desktop {
 public:
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop();

  // The desktop receiving user input, or null (logged) when the process has no display.
  static std::unique_ptr<Desktop> GetInputDesktop();
  // The calling thread's desktop, or null (logged) when it has none.
  static std::unique_ptr<Desktop> GetThreadDesktop();

  // False for a desktop without a name.
  bool GetDesktopName(std::string* name) const;
  // Both names could be had and are equal.
  bool IsSame(const Desktop& other) const;
  // Makes this the calling thread's desktop; false (logged) when it cannot.
  bool AssignToThread() const;

  bool owned() const { return owned_; }

 private:
  Desktop(std::string display, bool owned);

  // The display's name: the handle. Empty for none.
  const std::string display_;
  const bool owned_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_DESKTOP_H_
