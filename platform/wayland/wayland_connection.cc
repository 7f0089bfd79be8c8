/*
 * Wraps libwayland's client calls: Connect fills a list of globals from registry events, BindProxy
 * looks interfaces up in that list, and Dispatch moves traffic both ways without waiting past its
 * timeout. The registry listener keeps a raw pointer to the connection, so its handlers change the
 * same list that Has and BindProxy read. Failures come back as null or false, after which
 * ErrorText words the error the display has stored.
 */
#include "platform/wayland/wayland_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace duvazedi {

std::unique_ptr<WaylandConnection> WaylandConnection::Connect(const std::string& display,
                                                              std::string* error) {
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection());
  connection->display_ = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (!connection->display_) {
    *error = "cannot connect to the Wayland display " +
             (display.empty() ? std::string("($WAYLAND_DISPLAY)") : display) + ": " +
             std::strerror(errno);
    return nullptr;
  }
  // libwayland keeps the listener's address rather than a copy, so it must outlive the registry;
  // hence static.
  static const wl_registry_listener kListener = {&OnGlobal, &OnGlobalRemove};
  connection->registry_ = wl_display_get_registry(connection->display_);
  wl_registry_add_listener(connection->registry_, &kListener, connection.get());
  // The compositor announces its globals before it answers the sync behind this roundtrip, so the
  // list is filled when Connect returns.
  if (!connection->Roundtrip()) {
    *error = "the Wayland display broke the connection: " + connection->ErrorText();
    return nullptr;
  }
  return connection;
}

WaylandConnection::~WaylandConnection() {
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

bool WaylandConnection::Has(const std::string& interface) const {
  return std::any_of(globals_.begin(), globals_.end(),
                     [&](const Global& g) { return g.interface == interface; });
}

void* WaylandConnection::BindProxy(const wl_interface* interface, uint32_t max_version) {
  for (const Global& g : globals_) {
    if (g.interface == interface->name) {
      // Binding above the announced version is a protocol error, which ends the connection. A
      // global at version 7 with a maximum of 5 binds at 5; one at 3 binds at 3.
      return wl_registry_bind(registry_, g.name, interface, std::min(g.version, max_version));
    }
  }
  return nullptr;
}

bool WaylandConnection::Dispatch(int timeout_ms, int wake_fd) {
  // prepare_read refuses while events are still queued. They are dispatched first, or poll could
  // sleep although work is already in memory.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  // A full socket is not an error: the rest goes with the next flush.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    // After a successful prepare_read, each path must either read or cancel; a pending read
    // intention would block other readers.
    wl_display_cancel_read(display_);
    return false;
  }
  pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // The wake descriptor only ends the wait. It is not read here, so it stays readable until its
  // owner drains it.
  const int ready = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    if (wl_display_read_events(display_) < 0) return false;
  } else {
    wl_display_cancel_read(display_);
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) return false;
  }
  return wl_display_dispatch_pending(display_) >= 0;
}

bool WaylandConnection::Roundtrip() { return wl_display_roundtrip(display_) >= 0; }

std::string WaylandConnection::ErrorText() const {
  const int error = wl_display_get_error(display_);
  if (error == 0) return "no error";
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
    return std::string("protocol error ") + std::to_string(code) + " on " +
           (interface ? interface->name : "an object");
  }
  return std::strerror(error);
}

void WaylandConnection::OnGlobal(void* data, wl_registry* registry, uint32_t name,
                                 const char* interface, uint32_t version) {
  static_cast<WaylandConnection*>(data)->globals_.push_back({name, interface, version});
}

void WaylandConnection::OnGlobalRemove(void* data, wl_registry* registry, uint32_t name) {
  auto& globals = static_cast<WaylandConnection*>(data)->globals_;
  globals.erase(std::remove_if(globals.begin(), globals.end(),
                               [name](const Global& g) { return g.name == name; }),
                globals.end());
}

}  // namespace duvazedi
