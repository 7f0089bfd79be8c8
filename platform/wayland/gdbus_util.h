// What the D-Bus backends (mutter's remote desktop, the desktop portal) share: a private
// connection to the session bus, blocking calls with a reason on failure, and waiting for
// one signal on a context of the caller's own.
#ifndef PLATFORM_WAYLAND_GDBUS_UTIL_H_
#define PLATFORM_WAYLAND_GDBUS_UTIL_H_

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace duvazedi {

struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ScopedVariant = std::unique_ptr<GVariant, GVariantDeleter>;

// A connection of its own to the session bus: closed and released with the object.
struct GDBusConnectionDeleter {
  void operator()(GDBusConnection* connection) const;
};
using ScopedBus = std::unique_ptr<GDBusConnection, GDBusConnectionDeleter>;
ScopedBus OpenSessionBus(std::string* error);

// Calls |method| and answers its reply (of |reply_type|, when not null), or null with
// |error| ("Interface.Method: why"). |args| is consumed.
ScopedVariant CallMethod(GDBusConnection* bus, const char* name, const std::string& path,
                         const char* interface, const char* method, GVariant* args,
                         const char* reply_type, std::string* error, int timeout_ms = 5000);

// The object path (or string) that a reply of one "(o)" or "(s)" holds.
std::string FirstString(GVariant* reply);

// Listens for |signal| of |interface| on |path| from |sender| from now on, on a main
// context of its own; Wait iterates it.
class SignalWaiter {
 public:
  SignalWaiter(GDBusConnection* bus, const char* sender, const char* interface, const char* signal,
               const std::string& path);
  ~SignalWaiter();
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  // The signal's parameters once it came; null after |timeout_ms|.
  ScopedVariant Wait(int timeout_ms);

 private:
  GDBusConnection* const bus_;
  GMainContext* context_;
  guint subscription_ = 0;
  GVariant* parameters_ = nullptr;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_GDBUS_UTIL_H_
