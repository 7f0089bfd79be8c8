#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/headless_wayland.h"

namespace duvazedi {

namespace {

constexpr char kScreenCast[] = "org.gnome.Mutter.ScreenCast";

GVariant* Call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args) {
  return g_dbus_connection_call_sync(bus, kScreenCast, path, interface, method, args, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

std::string PathOf(GVariant* reply) {
  if (!reply) return "";
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string result = path;
  g_variant_unref(reply);
  return result;
}

// A screen cast session on |bus| for as long as it lives; node() is its PipeWire stream.
class ScreenCast {
 public:
  explicit ScreenCast(const std::string& address) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    session_ = PathOf(Call(bus_, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                           g_variant_new("(a{sv})", &none)));
    if (session_.empty()) return;
    GVariantBuilder hidden_cursor;
    g_variant_builder_init(&hidden_cursor, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hidden_cursor, "{sv}", "cursor-mode", g_variant_new_uint32(0));
    const std::string stream =
        PathOf(Call(bus_, session_.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                    g_variant_new("(sa{sv})", "", &hidden_cursor)));
    if (stream.empty()) return;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, kScreenCast, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
        stream.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters,
           gpointer data) { g_variant_get(parameters, "(u)", static_cast<uint32_t*>(data)); },
        &node_, nullptr);
    g_main_context_pop_thread_default(context);
    GVariant* started =
        Call(bus_, session_.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Start", nullptr);
    if (started) g_variant_unref(started);
    for (int i = 0; started && node_ == 0 && i < 2500; ++i) {
      if (!g_main_context_iteration(context, FALSE)) g_usleep(2000);
    }
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
  }
  ~ScreenCast() {
    if (!bus_) return;
    if (!session_.empty()) {
      GVariant* stopped =
          Call(bus_, session_.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr);
      if (stopped) g_variant_unref(stopped);
    }
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  uint32_t node() const { return node_; }

 private:
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  uint32_t node_ = 0;
};

}  // namespace

bool HeadlessMutter::Start(int width, int height, std::string* error) {
  width_ = width;
  height_ = height;
  if (!MakeRuntimeDir("zv-mutter", error)) return false;
  bus_address_ = "unix:path=" + runtime_dir_ + "/bus";
  // Known before the bus starts: the services it starts (the desktop portal) open it.
  wayland_display_ = "zv-mutter";
  if (Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
            {}, "dbus.log") <= 0 ||
      !WaitForPath(runtime_dir_ + "/bus", 10)) {
    *error = "the session bus did not start: " + Log("dbus.log");
    return false;
  }
  if (Spawn({"pipewire"}, {}, "pipewire.log") <= 0 ||
      !WaitForPath(runtime_dir_ + "/pipewire-0", 10)) {
    *error = "PipeWire did not start: " + Log("pipewire.log");
    return false;
  }
  Spawn({"wireplumber"}, {}, "wireplumber.log");
  compositor_pid_ = Spawn({"mutter", "--headless", "--virtual-monitor",
                           std::to_string(width) + "x" + std::to_string(height), "--wayland",
                           "--no-x11", "--wayland-display", wayland_display_},
                          {}, "mutter.log");
  if (compositor_pid_ <= 0 || !WaitForPath(runtime_dir_ + "/" + wayland_display_, 20)) {
    *error = "mutter did not start: " + Log("mutter.log");
    return false;
  }
  for (int i = 0; i < 500 && !NameOnBus("org.gnome.Mutter.RemoteDesktop"); ++i) usleep(20000);
  if (!NameOnBus("org.gnome.Mutter.RemoteDesktop")) {
    *error = "mutter did not offer its remote-desktop interface: " + Log("mutter.log");
    return false;
  }
  return true;
}

std::vector<std::string> HeadlessMutter::DesktopEnvironment() const {
  return {"XDG_CURRENT_DESKTOP=GNOME", "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
}

bool HeadlessMutter::NameOnBus(const std::string& name) {
  std::string output;
  return Run({"gdbus", "call", "--address", bus_address_, "--dest", "org.freedesktop.DBus",
              "--object-path", "/org/freedesktop/DBus", "--method",
              "org.freedesktop.DBus.NameHasOwner", name},
             {}, &output) == 0 &&
         output.find("true") != std::string::npos;
}

bool HeadlessMutter::SetKeyboardLayout(const std::string& layout, std::string* error) {
  if (layout == "us") return true;
  *error = "mutter without GNOME Shell has only the US layout, not " + layout;
  return false;
}

std::vector<uint32_t> HeadlessMutter::Capture() {
  ScreenCast cast(bus_address_);
  if (cast.node() == 0) return {};
  const std::string path = runtime_dir_ + "/screen.rgb";
  unlink(path.c_str());
  if (Run({"gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string(cast.node()),
           "num-buffers=1", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink",
           "location=" + path},
          {}) != 0) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t count = static_cast<size_t>(width_) * height_;
  if (bytes.size() != 3 * count) return {};
  std::vector<uint32_t> pixels(count);
  for (size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(&bytes[3 * i]);
    pixels[i] = p[0] << 16 | p[1] << 8 | p[2];
  }
  return pixels;
}

}  // namespace duvazedi
