/*
 * Drives mutter over D-Bus in two phases. Start makes a remote-desktop session, ties a screen cast
 * to it by session id, adds a stream of the primary monitor and starts the whole, waiting for each
 * reply because the next call needs the path or id in it. After that, input goes out through
 * Notify as calls that expect no answer, so a failure there is not reported to the caller. The
 * object paths gathered during Start address the later calls, and the destructor uses the
 * remote-desktop path to stop the session.
 */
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

ScopedVariant Call(GDBusConnection* connection, const char* name, const std::string& path,
                   const char* interface, const char* method, GVariant* args,
                   const char* reply_type, std::string* error) {
  return CallMethod(connection, name, path, interface, method, args, reply_type, error,
                    kCallTimeoutMs);
}

std::string ObjectPath(const ScopedVariant& reply) { return FirstString(reply.get()); }

}  // namespace

// Only asks the bus whether the name has an owner, so no session is created. A missing bus or a
// failed call counts as not available.
bool MutterRemoteDesktop::Available() {
  std::string error;
  ScopedBus bus = OpenSessionBus(&error);
  if (!bus) return false;
  ScopedVariant reply =
      Call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "NameHasOwner", g_variant_new("(s)", kRemoteDesktopName), "(b)", &error);
  // GLib writes a gboolean, which is an int, so a C++ bool could not take the value here.
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  return has;
}

std::unique_ptr<MutterRemoteDesktop> MutterRemoteDesktop::Open(std::string* error) {
  std::unique_ptr<MutterRemoteDesktop> desktop(new MutterRemoteDesktop());
  desktop->connection_ = OpenSessionBus(error);
  // When Start fails halfway, dropping the object runs the destructor, which stops a
  // remote-desktop session that was already created.
  if (!desktop->connection_ || !desktop->Start(error)) return nullptr;
  return desktop;
}

bool MutterRemoteDesktop::Start(std::string* error) {
  ScopedVariant reply = Call(connection_.get(), kRemoteDesktopName, kRemoteDesktopPath,
                             kRemoteDesktopName, "CreateSession", nullptr, "(o)", error);
  if (!reply) return false;
  remote_desktop_path_ = ObjectPath(reply);

  // The screen cast is tied to this session by its SessionId property, which therefore has to be
  // read before the cast is created.
  reply = Call(connection_.get(), kRemoteDesktopName, remote_desktop_path_,
               "org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", kRemoteDesktopSession, "SessionId"), "(v)", error);
  if (!reply) return false;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  // Unpacking "v" hands over a reference of our own. This owner releases it at the end of Start,
  // so boxed stays valid for the string read below.
  ScopedVariant session_id(boxed);
  if (!g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) {
    *error = "mutter's remote-desktop session has no session id";
    return false;
  }

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id",
                        g_variant_new_string(g_variant_get_string(boxed, nullptr)));
  // g_variant_new consumes the builder's contents, so the builder needs no clearing after this
  // call.
  reply = Call(connection_.get(), kScreenCastName, kScreenCastPath, kScreenCastName,
               "CreateSession", g_variant_new("(a{sv})", &properties), "(o)", error);
  if (!reply) return false;
  screen_cast_path_ = ObjectPath(reply);

  // An empty connector names the primary monitor.
  GVariantBuilder stream_properties;
  g_variant_builder_init(&stream_properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&stream_properties, "{sv}", "cursor-mode",
                        g_variant_new_uint32(kCursorModeMetadata));
  reply = Call(connection_.get(), kScreenCastName, screen_cast_path_, kScreenCastSession,
               "RecordMonitor", g_variant_new("(sa{sv})", "", &stream_properties), "(o)", error);
  if (!reply) return false;
  // Needed twice: to pick out this stream's signal below, and as the stream that absolute pointer
  // positions refer to.
  stream_path_ = ObjectPath(reply);

  // The node comes as a signal once the session starts.
  SignalWaiter added(connection_.get(), kScreenCastName, kScreenCastStream, "PipeWireStreamAdded",
                     stream_path_);
  // The waiter above exists before this call, since the signal may arrive ahead of the reply and
  // would otherwise be missed. Starting the remote-desktop session starts the tied cast too; the
  // cast gets no Start of its own.
  reply = Call(connection_.get(), kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession,
               "Start", nullptr, nullptr, error);
  if (!reply) return false;
  ScopedVariant node = added.Wait(kNodeTimeoutMs);
  if (!node) {
    *error = "mutter started the screen cast but named no PipeWire stream";
    return false;
  }
  g_variant_get(node.get(), "(u)", &node_id_);
  // Mutter drops the first key of a session; a shift press and release is that key.
  KeyboardKeycode(KEY_LEFTSHIFT, true);
  KeyboardKeycode(KEY_LEFTSHIFT, false);
  return true;
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
  // An empty path means that CreateSession never succeeded, so there is nothing to stop.
  if (!connection_ || remote_desktop_path_.empty()) return;
  std::string error;
  // The error is dropped: nothing more can be done about it during destruction.
  Call(connection_.get(), kRemoteDesktopName, remote_desktop_path_, kRemoteDesktopSession, "Stop",
       nullptr, nullptr, &error);
}

void MutterRemoteDesktop::Notify(const char* method, GVariant* args) {
  // No callback: no answer is waited for, and calls go out in order.
  g_dbus_connection_call(connection_.get(), kRemoteDesktopName, remote_desktop_path_.c_str(),
                         kRemoteDesktopSession, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

void MutterRemoteDesktop::KeyboardKeycode(uint32_t code, bool down) {
  // The bool is promoted to int when passed as a variadic argument, which is the size that "b"
  // reads.
  Notify("NotifyKeyboardKeycode", g_variant_new("(ub)", code, down));
}

void MutterRemoteDesktop::PointerMotionAbsolute(double x, double y) {
  // The coordinates are relative to the stream, hence its path as the first argument.
  Notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_path_.c_str(), x, y));
}

void MutterRemoteDesktop::PointerMotionRelative(double dx, double dy) {
  Notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void MutterRemoteDesktop::PointerButton(uint32_t button, bool down) {
  // The method's signature takes a signed button code, so the cast keeps the argument in step with
  // "i".
  Notify("NotifyPointerButton", g_variant_new("(ib)", static_cast<int32_t>(button), down));
}

void MutterRemoteDesktop::PointerAxisDiscrete(uint32_t axis, int steps) {
  // Callers pass axis 0 for vertical and 1 for horizontal steps.
  Notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, steps));
}

}  // namespace duvazedi
