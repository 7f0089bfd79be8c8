#include "platform/wayland/mutter_remote_desktop.h"

#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include "base/logging.h"

namespace duvazedi {

namespace {

constexpr char kRemoteDesktopName[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRemoteDesktopPath[] = "/org/gnome/Mutter/RemoteDesktop";
constexpr char kRemoteDesktopSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char kScreenCastName[] = "org.gnome.Mutter.ScreenCast";
constexpr char kScreenCastPath[] = "/org/gnome/Mutter/ScreenCast";
constexpr char kScreenCastSession[] = "org.gnome.Mutter.ScreenCast.Session";
constexpr char kScreenCastStream[] = "org.gnome.Mutter.ScreenCast.Stream";
constexpr int kCallTimeoutMs = 5000;
constexpr int kNodeTimeoutMs = 5000;
// The cursor travels as stream metadata, not drawn into the picture, so that a local
// movement can be told from ours.
constexpr uint32_t kCursorModeMetadata = 2;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ScopedVariant = std::unique_ptr<GVariant, GVariantDeleter>;

GDBusConnection* OpenSessionBus(std::string* error) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  GDBusConnection* connection = nullptr;
  if (address) {
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
  }
  std::unique_ptr<GError, GErrorDeleter> failure(raw);
  if (!connection) *error = std::string("cannot reach the session bus: ") + failure->message;
  return connection;
}

// Calls |method| and answers its reply, or null with |error|.
ScopedVariant Call(GDBusConnection* connection, const char* name, const std::string& path,
                   const char* interface, const char* method, GVariant* args,
                   const char* reply_type, std::string* error) {
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, name, path.c_str(), interface, method, args,
                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  std::unique_ptr<GError, GErrorDeleter> failure(raw);
  if (!reply) *error = std::string(interface) + "." + method + ": " + failure->message;
  return ScopedVariant(reply);
}

std::string ObjectPath(const ScopedVariant& reply) {
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return path;
}

}  // namespace

bool MutterRemoteDesktop::Available() {
  std::string error;
  GDBusConnection* bus = OpenSessionBus(&error);
  if (!bus) return false;
  ScopedVariant reply =
      Call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "NameHasOwner", g_variant_new("(s)", kRemoteDesktopName), "(b)", &error);
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return has;
}

std::unique_ptr<MutterRemoteDesktop> MutterRemoteDesktop::Open(std::string* error) {
  std::unique_ptr<MutterRemoteDesktop> desktop(new MutterRemoteDesktop());
  desktop->connection_ = OpenSessionBus(error);
  if (!desktop->connection_ || !desktop->Start(error)) return nullptr;
  return desktop;
}

bool MutterRemoteDesktop::Start(std::string* error) {
  ScopedVariant reply = Call(connection_, kRemoteDesktopName, kRemoteDesktopPath,
                             kRemoteDesktopName, "CreateSession", nullptr, "(o)", error);
  if (!reply) return false;
  remote_desktop_path_ = ObjectPath(reply);

  reply =
      Call(connection_, kRemoteDesktopName, remote_desktop_path_, "org.freedesktop.DBus.Properties",
           "Get", g_variant_new("(ss)", kRemoteDesktopSession, "SessionId"), "(v)", error);
  if (!reply) return false;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  ScopedVariant session_id(boxed);
  if (!g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) {
    *error = "mutter's remote-desktop session has no session id";
    return false;
  }

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id",
                        g_variant_new_string(g_variant_get_string(boxed, nullptr)));
  reply = Call(connection_, kScreenCastName, kScreenCastPath, kScreenCastName, "CreateSession",
               g_variant_new("(a{sv})", &properties), "(o)", error);
  if (!reply) return false;
  screen_cast_path_ = ObjectPath(reply);

  // An empty connector names the primary monitor.
  GVariantBuilder stream_properties;
  g_variant_builder_init(&stream_properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&stream_properties, "{sv}", "cursor-mode",
                        g_variant_new_uint32(kCursorModeMetadata));
  reply = Call(connection_, kScreenCastName, screen_cast_path_, kScreenCastSession, "RecordMonitor",
               g_variant_new("(sa{sv})", "", &stream_properties), "(o)", error);
  if (!reply) return false;
  stream_path_ = ObjectPath(reply);

  // The node comes as a signal once the session starts; it is heard on a context of our
  // own, iterated here until it came.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  uint32_t node = 0;
  const guint subscription = g_dbus_connection_signal_subscribe(
      connection_, kScreenCastName, kScreenCastStream, "PipeWireStreamAdded", stream_path_.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters,
         gpointer data) { g_variant_get(parameters, "(u)", static_cast<uint32_t*>(data)); },
      &node, nullptr);
  g_main_context_pop_thread_default(context);
  reply = Call(connection_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession,
               "Start", nullptr, nullptr, error);
  const gint64 deadline = g_get_monotonic_time() + kNodeTimeoutMs * 1000;
  while (reply && node == 0 && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, FALSE);
    if (node == 0) g_usleep(2000);
  }
  g_dbus_connection_signal_unsubscribe(connection_, subscription);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
  if (!reply) return false;
  if (node == 0) {
    *error = "mutter started the screen cast but named no PipeWire stream";
    return false;
  }
  node_id_ = node;
  // Mutter drops the first key of a session; a shift press and release is that key.
  KeyboardKeycode(KEY_LEFTSHIFT, true);
  KeyboardKeycode(KEY_LEFTSHIFT, false);
  return true;
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
  if (!connection_) return;
  if (!remote_desktop_path_.empty()) {
    std::string error;
    Call(connection_, kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "Stop",
         nullptr, nullptr, &error);
  }
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void MutterRemoteDesktop::Notify(const char* method, GVariant* args) {
  // No callback: no answer is waited for, and calls go out in order.
  g_dbus_connection_call(connection_, kRemoteDesktopName, remote_desktop_path_.c_str(),
                         kRemoteDesktopSession, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

void MutterRemoteDesktop::KeyboardKeycode(uint32_t code, bool down) {
  Notify("NotifyKeyboardKeycode", g_variant_new("(ub)", code, down));
}

void MutterRemoteDesktop::PointerMotionAbsolute(double x, double y) {
  Notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_path_.c_str(), x, y));
}

void MutterRemoteDesktop::PointerMotionRelative(double dx, double dy) {
  Notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void MutterRemoteDesktop::PointerButton(uint32_t button, bool down) {
  Notify("NotifyPointerButton", g_variant_new("(ib)", static_cast<int32_t>(button), down));
}

void MutterRemoteDesktop::PointerAxisDiscrete(uint32_t axis, int steps) {
  Notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, steps));
}

}  // namespace duvazedi
