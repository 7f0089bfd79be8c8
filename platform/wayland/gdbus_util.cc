/*
 * Wraps blocking GIO calls so that connections and replies are owned by smart pointers and a
 * failure comes back as null with a text in |error|. SignalWaiter subscribes in its constructor,
 * so building it before the call that triggers a signal keeps an early signal from being missed.
 * Signals are queued on the waiter's own main context until Wait runs it on the calling thread. A
 * waiter keeps a bare pointer to the bus, which must outlive it.
 */
#include "platform/wayland/gdbus_util.h"

namespace duvazedi {

namespace {

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ScopedError = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace

void GDBusConnectionDeleter::operator()(GDBusConnection* connection) const {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

ScopedBus OpenSessionBus(std::string* error) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GDBusConnection* connection = nullptr;
  if (address) {
    // Opens a new connection where g_bus_get_sync would hand out a shared one, so the deleter can
    // close it without cutting off other users.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
  }
  ScopedError failure(raw);
  // |raw| comes from whichever step failed: without an address the second step never runs, so
  // |failure| is set whenever |connection| is null.
  if (!connection) *error = std::string("cannot reach the session bus: ") + failure->message;
  return ScopedBus(connection);
}

ScopedVariant CallMethod(GDBusConnection* bus, const char* name, const std::string& path,
                         const char* interface, const char* method, GVariant* args,
                         const char* reply_type, std::string* error, int timeout_ms) {
  GError* raw = nullptr;
  // A reply of another type than |reply_type| is an error as well, so a non-null reply can be
  // unpacked by that type.
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path.c_str(), interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &raw);
  ScopedError failure(raw);
  if (!reply) *error = std::string(interface) + "." + method + ": " + failure->message;
  return ScopedVariant(reply);
}

// |reply| must be non-null and have at least one child. A first child of another type gives an
// empty string.
std::string FirstString(GVariant* reply) {
  const gchar* text = nullptr;
  GVariant* first = g_variant_get_child_value(reply, 0);
  if (g_variant_is_of_type(first, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(first, G_VARIANT_TYPE_STRING)) {
    text = g_variant_get_string(first, nullptr);
  }
  // Copied before the unref, since |text| points into |first|.
  std::string result = text ? text : "";
  g_variant_unref(first);
  return result;
}

SignalWaiter::SignalWaiter(GDBusConnection* bus, const char* sender, const char* interface,
                           const char* signal, const std::string& path)
    : bus_(bus), context_(g_main_context_new()) {
  // Heard on our own context, which only Wait iterates.
  g_main_context_push_thread_default(context_);
  // The subscription keeps the context that is thread-default at this moment, hence the push
  // before it and the pop right after.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, sender, interface, signal, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        GVariant** slot = static_cast<GVariant**>(data);
        // Keeps the first signal and ignores others until Wait empties the slot. The reference
        // keeps the parameters alive after the callback returns.
        if (!*slot) *slot = g_variant_ref(parameters);
      },
      &parameters_, nullptr);
  g_main_context_pop_thread_default(context_);
}

SignalWaiter::~SignalWaiter() {
  // Comes first because the callback writes through the address of |parameters_|.
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  // What was dispatched for the subscription is let go here.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
  if (parameters_) g_variant_unref(parameters_);
}

ScopedVariant SignalWaiter::Wait(int timeout_ms) {
  // Blocks in the context (no polling): the signal or the time-out wakes it.
  bool timed_out = false;
  GSource* timeout = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out, nullptr);
  g_source_attach(timeout, context_);
  while (!parameters_ && !timed_out) g_main_context_iteration(context_, TRUE);
  // Needed even when the signal came first: the source points at the local |timed_out|, and the
  // context lives on after this call.
  g_source_destroy(timeout);
  g_source_unref(timeout);
  // Hands the reference over and empties the slot, so a further Wait can receive another signal.
  GVariant* parameters = parameters_;
  parameters_ = nullptr;
  return ScopedVariant(parameters);
}

}  // namespace duvazedi
