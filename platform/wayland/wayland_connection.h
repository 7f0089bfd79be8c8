// A client connection to the Wayland compositor ($WAYLAND_DISPLAY) with the globals it
// announced, and owners for the protocol objects made on it.
//
// One connection per thread: everything on it (binding, requests, dispatching) happens on
// the thread that uses it; it may be made and destroyed elsewhere.
#ifndef PLATFORM_WAYLAND_WAYLAND_CONNECTION_H_
#define PLATFORM_WAYLAND_WAYLAND_CONNECTION_H_

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace duvazedi {

// A protocol object destroyed through its interface's destroy request (or, for objects
// with no such request, wl_proxy_destroy).
template <typename T, void (*Destroy)(T*)>
struct WaylandDeleter {
  void operator()(T* object) const { Destroy(object); }
};
template <typename T, void (*Destroy)(T*)>
using WaylandPtr = std::unique_ptr<T, WaylandDeleter<T, Destroy>>;

class WaylandConnection {
 public:
  struct Global {
    uint32_t name = 0;
    std::string interface;
    uint32_t version = 0;
  };

  // Connects to |display| (empty: $WAYLAND_DISPLAY) and reads the globals. Null with the
  // reason in |error|.
  static std::unique_ptr<WaylandConnection> Connect(const std::string& display, std::string* error);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  const std::vector<Global>& globals() const { return globals_; }
  bool Has(const std::string& interface) const;

  // Binds the first global of |interface|'s kind at min(its version, |max_version|); null
  // when the compositor has none. T is the interface's C type.
  template <typename T>
  T* Bind(const wl_interface* interface, uint32_t max_version) {
    return static_cast<T*>(BindProxy(interface, max_version));
  }

  // Sends what is queued and dispatches what arrived, waiting at most |timeout_ms| (0: not
  // at all, -1: no limit) for something to arrive, or for |wake_fd| (if not -1) to become
  // readable. False when the connection broke.
  bool Dispatch(int timeout_ms, int wake_fd = -1);
  // Sends what is queued and waits until the compositor has handled it (and dispatches
  // the events it sent meanwhile). False when the connection broke.
  bool Roundtrip();

  // The compositor's error, when the connection broke.
  std::string ErrorText() const;

 private:
  WaylandConnection() = default;
  void* BindProxy(const wl_interface* interface, uint32_t max_version);

  static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void OnGlobalRemove(void* data, wl_registry* registry, uint32_t name);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_WAYLAND_CONNECTION_H_
