/*
 * Opens a screen-sharing session with the desktop portal over D-Bus and passes keyboard and
 * pointer events into it. Open hands a new object to Start, which makes the portal's calls in the
 * order they depend on: create the session, select devices if input is wanted, select a monitor,
 * start, then fetch the PipeWire descriptor. All but the last go through Request, which pairs a
 * call with a Response signal on a path built from sender_ and a fresh token. The input methods go
 * through Notify, which waits for the plain reply alone. The handle in session_ ties the calls
 * together until the destructor closes it.
 */
#include "platform/wayland/portal_remote_desktop.h"

#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>

#include "base/logging.h"

namespace duvazedi {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";
// Calls the portal answers at once (its Response may wait for the local user).
constexpr int kCallTimeoutMs = 10000;
// An input event the portal has not passed on by then is not waited for any longer.
constexpr int kInputTimeoutMs = 1000;

// Device types and source types, as the portal numbers them.
constexpr uint32_t kKeyboard = 1;
constexpr uint32_t kPointer = 2;
constexpr uint32_t kMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
// "As long as the application is running": this process keeps the token for one episode.
constexpr uint32_t kPersistWhileRunning = 1;

// Returns a floating reference, which the g_variant_new call that takes it through "@a{sv}" sinks,
// so callers do not release it.
GVariant* EmptyOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// A property of the portal object; null when it has none.
ScopedVariant PortalProperty(GDBusConnection* bus, const char* interface, const char* name) {
  std::string error;
  ScopedVariant reply = CallMethod(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                   "Get", g_variant_new("(ss)", interface, name), "(v)", &error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Unpacking "v" gives a new reference to the inner value, so it outlives |reply|; the returned
  // ScopedVariant takes that reference over.
  g_variant_get(reply.get(), "(v)", &value);
  return ScopedVariant(value);
}

// Folds a failed call, a missing property and a value of another type into 0. Callers rely on
// that: version 0 means the interface is absent, and cursor modes 0 means none is offered. The
// type is checked first because g_variant_get_uint32 requires a uint32.
uint32_t Uint32Property(GDBusConnection* bus, const char* interface, const char* name) {
  ScopedVariant value = PortalProperty(bus, interface, name);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)
             ? g_variant_get_uint32(value.get())
             : 0;
}

}  // namespace

// static
bool PortalRemoteDesktop::Available(bool input) {
  std::string error;
  ScopedBus bus = OpenSessionBus(&error);
  if (!bus) return false;
  if (Uint32Property(bus.get(), kScreenCast, "version") == 0) return false;
  return !input || Uint32Property(bus.get(), kRemoteDesktop, "version") > 0;
}

// static
std::unique_ptr<PortalRemoteDesktop> PortalRemoteDesktop::Open(const Options& options,
                                                               std::string* error) {
  // The constructor is private, hence new instead of make_unique. When Start fails part way,
  // returning null destroys |desktop|, and its destructor closes whatever session was already
  // created.
  std::unique_ptr<PortalRemoteDesktop> desktop(new PortalRemoteDesktop());
  desktop->bus_ = options.bus;
  if (!desktop->bus_) desktop->bus_ = OpenSessionBus(error);
  if (!desktop->bus_ || !desktop->Start(options, error)) return nullptr;
  return desktop;
}

PortalRemoteDesktop::~PortalRemoteDesktop() {
  // Still ours only if nobody took it: TakePipeWireFd leaves -1 here.
  if (pipewire_fd_ >= 0) close(pipewire_fd_);
  // session_ stays empty until CreateSession has succeeded, so an earlier failure has nothing to
  // close.
  if (!bus_ || session_.empty()) return;
  std::string error;
  CallMethod(bus_.get(), kPortalName, session_, kSession, "Close", nullptr, nullptr, &error);
}

// Counts up per object, so the requests of one session get distinct paths: the first token ends in
// 1, the next in 2.
std::string PortalRemoteDesktop::NextToken() { return "zevodederi" + std::to_string(++tokens_); }

uint32_t PortalRemoteDesktop::Version(const char* interface) {
  return Uint32Property(bus_.get(), interface, "version");
}

// |token| must be the same string that |args| carries as handle_token, because the portal derives
// the request's object path from it. For sender_ "1_42" and the first token the path ends in
// "/request/1_42/zevodederi1". Two waits apply in turn: kCallTimeoutMs for the method's own reply,
// then |timeout_ms| for the signal.
ScopedVariant PortalRemoteDesktop::Request(const std::string& token, const char* interface,
                                           const char* method, GVariant* args, int timeout_ms,
                                           std::string* error) {
  // Listening before the call: the answer may come before the call returns.
  const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
  SignalWaiter response(bus_.get(), kPortalName, kRequest, "Response", path);
  if (!CallMethod(bus_.get(), kPortalName, kPortalPath, interface, method, args, "(o)", error,
                  kCallTimeoutMs)) {
    return nullptr;
  }
  ScopedVariant answer = response.Wait(timeout_ms);
  const std::string what = std::string(interface) + "." + method;
  if (!answer) {
    *error = what + ": no answer within " + std::to_string(timeout_ms / 1000) + " s";
    return nullptr;
  }
  uint32_t code = 2;
  GVariant* results = nullptr;
  // The "@" hands out the whole dictionary as a new reference, so the results stay valid after
  // |answer| is released.
  g_variant_get(answer.get(), "(u@a{sv})", &code, &results);
  ScopedVariant owned(results);
  // Response codes: 0 is success, 1 means the user cancelled, and other values mean the request
  // ended some other way. A refusal gets its own text so that the caller can tell it from a
  // failure.
  if (code == 1) {
    *error = "the local user declined to share the screen";
    return nullptr;
  }
  if (code != 0) {
    *error = what + " failed";
    return nullptr;
  }
  return owned;
}

// Returns false at the first step that fails and leaves the object half set up; Open then discards
// it. |error| is filled in by the failing step.
bool PortalRemoteDesktop::Start(const Options& options, std::string* error) {
  // Request paths name the caller as ":1.42" spelled "1_42".
  sender_ = g_dbus_connection_get_unique_name(bus_.get()) + 1;
  std::replace(sender_.begin(), sender_.end(), '.', '_');

  // Read only when input is wanted, so a screen cast alone works on a portal without the remote
  // desktop interface.
  const uint32_t remote_desktop_version = options.input ? Version(kRemoteDesktop) : 0;
  const uint32_t screen_cast_version = Version(kScreenCast);
  if (screen_cast_version == 0 || (options.input && remote_desktop_version == 0)) {
    *error = options.input ? "the desktop portal offers no remote desktop"
                           : "the desktop portal offers no screen cast";
    return false;
  }
  const char* session_interface = options.input ? kRemoteDesktop : kScreenCast;
  // Remote-desktop sessions persist from version 2 of their interface on; screen casts
  // from version 4.
  const bool persists = options.input ? remote_desktop_version >= 2 : screen_cast_version >= 4;

  // The same token serves as the handle of this request and of the session. Every later request
  // takes a new one, since its Response is awaited on a path of its own.
  std::string token = NextToken();
  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&create, "{sv}", "session_handle_token",
                        g_variant_new_string(token.c_str()));
  ScopedVariant results = Request(token, session_interface, "CreateSession",
                                  g_variant_new("(a{sv})", &create), kCallTimeoutMs, error);
  if (!results) return false;
  // Tried as a string first and then as an object path, because g_variant_lookup fails when the
  // type differs from the format. The "&" borrows from |results|, which is reassigned further
  // down, so the handle is copied into session_ first.
  const gchar* session = nullptr;
  if (!g_variant_lookup(results.get(), "session_handle", "&s", &session) &&
      !g_variant_lookup(results.get(), "session_handle", "&o", &session)) {
    *error = std::string(session_interface) + ".CreateSession named no session";
    return false;
  }
  session_ = session;

  // Adds the persistence options to whichever request carries them: SelectDevices for a session
  // with input, SelectSources for a screen cast alone. With input and RemoteDesktop version 1 it
  // adds nothing, even if ScreenCast is at version 4, and a restore token passed in is then left
  // unused.
  auto persist = [&](GVariantBuilder* builder) {
    if (!persists) return;
    g_variant_builder_add(builder, "{sv}", "persist_mode",
                          g_variant_new_uint32(kPersistWhileRunning));
    if (!options.restore_token.empty()) {
      g_variant_builder_add(builder, "{sv}", "restore_token",
                            g_variant_new_string(options.restore_token.c_str()));
    }
  };

  if (options.input) {
    token = NextToken();
    GVariantBuilder devices;
    g_variant_builder_init(&devices, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&devices, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&devices, "{sv}", "types", g_variant_new_uint32(kKeyboard | kPointer));
    persist(&devices);
    // g_variant_new ends the builder it is given, which is why each request fills a new one.
    if (!Request(token, kRemoteDesktop, "SelectDevices",
                 g_variant_new("(oa{sv})", session_.c_str(), &devices), kCallTimeoutMs, error)) {
      return false;
    }
  }

  // The cursor as metadata, so that the local user's movements can be told from ours;
  // drawn into the picture where the portal cannot.
  const uint32_t cursor_modes = Uint32Property(bus_.get(), kScreenCast, "AvailableCursorModes");
  // Picks the best mode on offer. A mask of 7 has bit 4 and gives metadata; 3 has no bit 4 but has
  // bit 2 and gives embedded; 0, as when the property is missing, gives hidden.
  const uint32_t cursor_mode = (cursor_modes & kCursorMetadata)   ? kCursorMetadata
                               : (cursor_modes & kCursorEmbedded) ? kCursorEmbedded
                                                                  : kCursorHidden;
  token = NextToken();
  GVariantBuilder sources;
  g_variant_builder_init(&sources, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&sources, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&sources, "{sv}", "types", g_variant_new_uint32(kMonitor));
  // One monitor at most, so the first stream in the answer to Start is the one to use.
  g_variant_builder_add(&sources, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  // The cursor_mode option exists from version 2 of ScreenCast on.
  if (screen_cast_version >= 2) {
    g_variant_builder_add(&sources, "{sv}", "cursor_mode", g_variant_new_uint32(cursor_mode));
  }
  if (!options.input) persist(&sources);
  if (!Request(token, kScreenCast, "SelectSources",
               g_variant_new("(oa{sv})", session_.c_str(), &sources), kCallTimeoutMs, error)) {
    return false;
  }

  // The dialog, unless a restore token spares it.
  token = NextToken();
  GVariantBuilder start;
  g_variant_builder_init(&start, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&start, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // This request may wait for a person, so it gets the caller's answer timeout instead of
  // kCallTimeoutMs. The empty string is the parent window: there is none to attach the dialog to.
  results = Request(token, session_interface, "Start",
                    g_variant_new("(osa{sv})", session_.c_str(), "", &start),
                    options.answer_timeout_ms, error);
  if (!results) return false;
  GVariant* streams = g_variant_lookup_value(results.get(), "streams", G_VARIANT_TYPE("a(ua{sv})"));
  ScopedVariant owned_streams(streams);
  if (!streams || g_variant_n_children(streams) == 0) {
    *error = "the local user chose no screen to share";
    return false;
  }
  // Takes the node id of the first stream; the null pointer skips its property dictionary.
  g_variant_get_child(streams, 0, "(u@a{sv})", &node_id_, nullptr);
  // Stays 0 if the answer names no devices. Both bits are needed: 3 (keyboard and pointer) makes
  // takes_input_ true, while 1 (keyboard alone) leaves the session watch-only, though Start still
  // succeeds.
  uint32_t devices = 0;
  g_variant_lookup(results.get(), "devices", "u", &devices);
  takes_input_ = options.input && (devices & kKeyboard) && (devices & kPointer);
  const gchar* restore_token = nullptr;
  if (g_variant_lookup(results.get(), "restore_token", "&s", &restore_token)) {
    restore_token_ = restore_token;
  }

  // Called directly on the connection because the descriptor travels beside the message, in a
  // GUnixFDList that has to be received separately.
  GUnixFDList* fds = nullptr;
  GError* raw = nullptr;
  GVariant* remote = g_dbus_connection_call_with_unix_fd_list_sync(
      bus_.get(), kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
      g_variant_new("(o@a{sv})", session_.c_str(), EmptyOptions()), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &raw);
  if (remote) {
    gint32 index = -1;
    // An "h" value is an index into the descriptor list, not a descriptor itself.
    g_variant_get(remote, "(h)", &index);
    g_variant_unref(remote);
    // g_unix_fd_list_get returns a duplicate, so pipewire_fd_ remains open when the list is
    // released below.
    pipewire_fd_ = fds ? g_unix_fd_list_get(fds, index, &raw) : -1;
  }
  if (fds) g_object_unref(fds);
  if (pipewire_fd_ < 0) {
    *error = std::string("the portal gave no PipeWire connection: ") +
             (raw ? raw->message : "no descriptor");
    if (raw) g_error_free(raw);
    return false;
  }
  // Comes last because Notify needs session_ set and the session started. A failure here is logged
  // by Notify and does not fail Start.
  if (takes_input_) {
    // The first key of a session may be lost (mutter behind the portal drops it).
    KeyboardKeycode(KEY_LEFTSHIFT, true);
    KeyboardKeycode(KEY_LEFTSHIFT, false);
  }
  return true;
}

// Passes ownership to the caller, who must close the descriptor. A second call returns -1.
int PortalRemoteDesktop::TakePipeWireFd() {
  const int fd = pipewire_fd_;
  pipewire_fd_ = -1;
  return fd;
}

void PortalRemoteDesktop::Notify(const char* method, GVariant* args) {
  // The portal handles its calls on threads of its own, which may pass them on out of
  // order: each waits for the one before to be answered (passed on) first.
  std::string error;
  // Blocks the calling thread until the reply or for about a second at most. The exchange runs
  // only after a failed call and returns the previous value, so the first failure is logged and
  // later ones are silent, while further events are still sent.
  if (!CallMethod(bus_.get(), kPortalName, kPortalPath, kRemoteDesktop, method, args, nullptr,
                  &error, kInputTimeoutMs) &&
      !input_failed_.exchange(true)) {
    LOG(ERROR) << "The desktop portal refused input: " << error;
  }
}

void PortalRemoteDesktop::KeyboardKeycode(uint32_t code, bool down) {
  // The portal's signature wants a signed key code and an unsigned state, 1 for pressed and 0 for
  // released; the casts match the variadic arguments to "iu".
  Notify("NotifyKeyboardKeycode", g_variant_new("(o@a{sv}iu)", session_.c_str(), EmptyOptions(),
                                                static_cast<int32_t>(code), down ? 1u : 0u));
}

void PortalRemoteDesktop::PointerMotionAbsolute(double x, double y) {
  // node_id_ tells the portal which stream's coordinates |x| and |y| are in.
  Notify("NotifyPointerMotionAbsolute",
         g_variant_new("(o@a{sv}udd)", session_.c_str(), EmptyOptions(), node_id_, x, y));
}

void PortalRemoteDesktop::PointerMotionRelative(double dx, double dy) {
  Notify("NotifyPointerMotion",
         g_variant_new("(o@a{sv}dd)", session_.c_str(), EmptyOptions(), dx, dy));
}

void PortalRemoteDesktop::PointerButton(uint32_t button, bool down) {
  Notify("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", session_.c_str(), EmptyOptions(),
                                              static_cast<int32_t>(button), down ? 1u : 0u));
}

void PortalRemoteDesktop::PointerAxisDiscrete(uint32_t axis, int steps) {
  Notify("NotifyPointerAxisDiscrete",
         g_variant_new("(o@a{sv}ui)", session_.c_str(), EmptyOptions(), axis, steps));
}

}  // namespace duvazedi
