#include "duvazedi/host/input/desktop.h"

#include <cstdlib>

#include "base/logging.h"

namespace duvazedi {

namespace {

// Set by AssignToThread; empty while the thread keeps the process's display.
thread_local std::string g_thread_display;

// "host:display" from an X display name ("host:display.screen"); empty when |name| is not
// one.
std::string DesktopNameOf(const std::string& name) {
  const size_t colon = name.rfind(':');
  if (colon == std::string::npos || colon + 1 >= name.size()) return std::string();
  size_t end = colon + 1;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == colon + 1) return std::string();
  if (end != name.size() && name[end] != '.') return std::string();
  return name.substr(0, end);
}

// The process's display, or empty with the reason in |error|. A Wayland session without
// an X display is one desktop too, named after its socket.
std::string ProcessDisplay(std::string* error) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return wayland;
    *error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return std::string();
  }
  std::string name = DesktopNameOf(display);
  if (name.empty()) *error = std::string("DISPLAY is not an X display name: ") + display;
  return name;
}

}  // namespace

Desktop::Desktop(std::string display, bool owned) : display_(std::move(display)), owned_(owned) {}

// Nothing to close: the handle is a name.
Desktop::~Desktop() = default;

std::unique_ptr<Desktop> Desktop::GetInputDesktop() {
  std::string error;
  std::string display = ProcessDisplay(&error);
  if (display.empty()) {
    LOG(ERROR) << "Failed to open the desktop receiving user input: " << error;
    return nullptr;
  }
  return std::unique_ptr<Desktop>(new Desktop(std::move(display), /*owned=*/true));
}

std::unique_ptr<Desktop> Desktop::GetThreadDesktop() {
  std::string display = g_thread_display;
  if (display.empty()) {
    std::string error;
    display = ProcessDisplay(&error);
    if (display.empty()) {
      LOG(ERROR) << "Failed to retrieve the handle of the desktop assigned to the current "
                    "thread: "
                 << error;
      return nullptr;
    }
  }
  return std::unique_ptr<Desktop>(new Desktop(std::move(display), /*owned=*/false));
}

bool Desktop::GetDesktopName(std::string* name) const {
  if (display_.empty()) return false;
  *name = display_;
  return true;
}

bool Desktop::IsSame(const Desktop& other) const {
  std::string mine, theirs;
  return GetDesktopName(&mine) && other.GetDesktopName(&theirs) && mine == theirs;
}

bool Desktop::AssignToThread() const {
  if (display_.empty()) {
    LOG(ERROR) << "Failed to assign the desktop to the current thread: it has no display";
    return false;
  }
  g_thread_display = display_;
  return true;
}

}  // namespace duvazedi
