/*
 * Brings up a throwaway X server, a window manager and two strut-reserving panels, then drives and
 * inspects them over one xcb connection. Start() runs in dependency order: server, connection,
 * root window settings, window manager, panels, and last a wait for the work area. Both waits go
 * through WaitForRootProperty(), which needs the property events Start() selects on the root. The
 * input, property and capture methods use connection_ and root_ unchecked, so they need a
 * successful Start(). Stop() undoes whatever part of that was reached.
 */
#include "tests/windows/test_desktop.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

namespace duvazedi {
namespace {

// Applies to each WaitForRootProperty() call separately; Start() makes two, so it can take about
// twice this before it gives up.
constexpr int kStartTimeoutMs = 15000;

// xcb hands out replies as malloc'd blocks, hence free as the deleter. A null reply (the request
// failed) is fine to wrap, and callers test for it.
template <typename T>
std::unique_ptr<T, decltype(&free)> Reply(T* reply) {
  return std::unique_ptr<T, decltype(&free)>(reply, &free);
}

}  // namespace

Box Screenshot::BoundsOf(uint32_t rgb) const {
  // The edges start inverted, so the first match sets all four. A lone match at (5, 7) gives left
  // = right = 5 and top = bottom = 7, hence a 1x1 box through the + 1 below.
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (At(x, y) != rgb) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // right is still -1 only if nothing matched, since any match makes it at least 0.
  if (right < 0) return Box();
  return {left, top, right - left + 1, bottom - top + 1};
}

std::vector<uint32_t> Screenshot::Crop(const Box& box) const {
  std::vector<uint32_t> out;
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.x + box.width; ++x) {
      // Positions off the screen are filled rather than skipped, so the result always has width *
      // height entries and two crops of the same size compare pixel by pixel. The filler has its
      // top byte set, which Capture() clears in real pixels, so it never equals one.
      out.push_back(x >= 0 && y >= 0 && x < width && y < height ? At(x, y) : 0xFF000000u);
    }
  }
  return out;
}

int Screenshot::InkPixels(const Box& box) const {
  const std::vector<uint32_t> pixels = Crop(box);
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), IsInk));
}

bool Screenshot::Save(const std::string& path) const {
  // cairo wants a writable buffer while this method is const, so it gets a copy, which has to
  // outlive the surface. RGB24 takes 32 bits per pixel and ignores the top byte, which matches the
  // layout of pixels.
  std::vector<uint32_t> copy = pixels;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(copy.data()), CAIRO_FORMAT_RGB24, width, height, width * 4);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

TestDesktop::~TestDesktop() { Stop(); }

bool TestDesktop::Start() {
  if (!xvfb_.Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24")) {
    error_ = "Xvfb: " + xvfb_.error();
    return false;
  }
  // xcb_connect() returns an object even when it fails, so the error is asked for separately and
  // Stop() still has to disconnect it.
  connection_ = xcb_connect(display().c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    error_ = "cannot connect to " + display();
    return false;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  // Property events are selected before the window manager starts, so that its changes to the root
  // can wake WaitForRootProperty().
  const uint32_t values[] = {kRootColour, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_change_window_attributes(connection_, root_, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  // A new background pixel shows only once the window is repainted. Zero width and height extend
  // the area to the window's far edges.
  xcb_clear_area(connection_, 0, root_, 0, 0, 0, 0);
  if (!StartWindowManager()) return false;

  // Order of the twelve: widths reserved at left, right, top and bottom, then a start and end pair
  // for each of those edges. Here 40 pixels are reserved at the bottom, from x = 0 to x = 1023;
  // the ends are inclusive.
  const uint32_t bottom[12] = {0, 0, 0, kBottomPanelHeight, 0, 0, 0, 0, 0, 0, 0, kWidth - 1};
  AddPanel({0, kHeight - kBottomPanelHeight, kWidth, kBottomPanelHeight}, bottom);
  // 96 pixels at the left from y = 0 to 768 - 40 - 1 = 727, stopping where the bottom panel
  // begins.
  const uint32_t left[12] = {
      kLeftPanelWidth, 0, 0, 0, 0, kHeight - kBottomPanelHeight - 1, 0, 0, 0, 0, 0, 0};
  AddPanel({0, 0, kLeftPanelWidth, kHeight - kBottomPanelHeight}, left);
  // With these panels {96, 0, 928, 728}. The property lists four numbers per virtual desktop and
  // the comparison is exact, so the window manager has to run with a single desktop.
  const Box area = WorkArea();
  if (!WaitForRootProperty(
          "_NET_WORKAREA",
          {static_cast<uint32_t>(area.x), static_cast<uint32_t>(area.y),
           static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height)})) {
    error_ = "openbox did not publish the work area the panels leave; it says";
    for (uint32_t v : last_value_) error_ += " " + std::to_string(v);
    return false;
  }
  return true;
}

bool TestDesktop::StartWindowManager() {
  char home_template[] = "/tmp/zv-openbox-XXXXXX";
  if (!mkdtemp(home_template)) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  home_ = home_template;
  // Its own home, so it neither reads a user's configuration nor writes into their files.
  std::vector<std::string> env = {
      "DISPLAY=" + display(),    "HOME=" + home_,          "XDG_CONFIG_HOME=" + home_,
      "XDG_CACHE_HOME=" + home_, "XDG_DATA_HOME=" + home_, "PATH=/usr/local/bin:/usr/bin:/bin",
  };
  // Once it manages windows, openbox runs the startup command, which marks the root window.
  std::vector<std::string> args = {
      "openbox",     "--sm-disable", "--config-file",
      ZV_OPENBOX_RC, "--startup",    "xprop -root -f ZV_WM_READY 32c -set ZV_WM_READY 1"};
  wm_pid_ = fork();
  if (wm_pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (wm_pid_ == 0) {
    // Has the kernel end the window manager if the test process dies without reaching Stop().
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int log = open("openbox.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
      // The copies on stdout and stderr survive the exec, while the original descriptor is closed
      // by O_CLOEXEC. If the log can't be opened, output goes wherever the test's own goes.
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    std::vector<char*> argv, envp;
    // These point into args and env, which stay alive in this frame until the exec replaces the
    // process.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execvpe("openbox", argv.data(), envp.data());
    // Reached only when the exec failed. _exit() skips the exit handlers and static destructors
    // inherited from the parent, which just sees ZV_WM_READY never appear and times out.
    _exit(127);
  }
  // Windows mapped before then may be lost to its start-up; the panels must be managed for
  // their struts to count.
  if (!WaitForRootProperty("ZV_WM_READY", {1})) {
    error_ = "openbox did not start (is it installed? see openbox.log)";
    return false;
  }
  return true;
}

// The window id isn't kept: the panel lives until the connection closes. All properties are set
// before the map request, so they are in place when the window manager first looks at the window.
void TestDesktop::AddPanel(const Box& box, const uint32_t strut[12]) {
  const xcb_window_t window = xcb_generate_id(connection_);
  const uint32_t values[] = {0x3C3C3C};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, box.x, box.y, box.width,
                    box.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL, values);
  const xcb_atom_t dock = Atom("_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 1, &dock);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STRUT_PARTIAL"),
                      XCB_ATOM_CARDINAL, 32, 12, strut);
  // The older property holds just the four widths, which are the first four values of the partial
  // strut.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_STRUT"),
                      XCB_ATOM_CARDINAL, 32, 4, strut);
  // A position of the program's own choosing (USPosition | USSize | PPosition | PSize), so
  // the window manager leaves the panel where it is.
  uint32_t hints[18] = {1 | 2 | 4 | 8, static_cast<uint32_t>(box.x), static_cast<uint32_t>(box.y),
                        static_cast<uint32_t>(box.width), static_cast<uint32_t>(box.height)};
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  xcb_map_window(connection_, window);
  xcb_flush(connection_);
}

// Reads, compares, then sleeps until a property changes, until the value matches or the deadline
// passes. An empty |value| accepts any non-empty 32-bit property. What was seen last stays in
// last_value_, from which Start() builds its error text.
bool TestDesktop::WaitForRootProperty(const char* name, const std::vector<uint32_t>& value) {
  const xcb_atom_t atom = Atom(name);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    // Events up to here are answered by the look below; only later ones matter.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
    auto reply = Reply(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
    // A property that doesn't exist yet comes back with format 0, so the wait simply goes on.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) > 0) {
      const uint32_t* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
      const size_t n = xcb_get_property_value_length(reply.get()) / 4;
      last_value_.assign(data, data + n);
      if (value.empty() || last_value_ == value) return true;
    }
    if (xcb_connection_has_error(connection_)) return false;
    // Sleep until the server reports a change (or the time is up); one that came in with
    // the reply is already queued.
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      free(event);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd pfd = {xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

// Can be called repeatedly and after a partial Start(), because each step tests and then resets
// its own state. The window manager is reaped before its display and its home directory go away.
void TestDesktop::Stop() {
  if (wm_pid_ > 0) {
    kill(wm_pid_, SIGTERM);
    while (waitpid(wm_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    wm_pid_ = -1;
  }
  if (connection_) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }
  xvfb_.Stop();
  if (!home_.empty()) {
    std::error_code ignored;
    // The error_code overload reports failures there instead of throwing, which matters as the
    // destructor also runs this.
    std::filesystem::remove_all(home_, ignored);
    home_.clear();
  }
}

// Creates the atom if the server doesn't know the name yet, so a property can be waited for before
// anyone has set it. Costs a round trip per call.
xcb_atom_t TestDesktop::Atom(const char* name) {
  auto reply = Reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Searches the server's current mapping, a table of |per| keysyms for each keycode, and returns
// the first key with a match in any column. A shifted symbol therefore finds its key, but the
// caller must press Shift itself. With min_keycode 8, a match in row 30 gives 38; 0 means not
// found.
uint8_t TestDesktop::Keycode(uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto reply = Reply(xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int per = reply->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < per; ++k) {
      if (syms[i * per + k] == keysym) return static_cast<uint8_t>(setup->min_keycode + i);
    }
  }
  return 0;
}

// Only queues the request; the callers end with Sync() to get it sent and handled.
void TestDesktop::FakeInput(uint8_t type, uint8_t detail, int x, int y) {
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
}

void TestDesktop::MovePointer(int x, int y) {
  // For motion events, detail 0 makes the coordinates absolute rather than relative.
  FakeInput(XCB_MOTION_NOTIFY, 0, x, y);
  Sync();
}

void TestDesktop::PressButton(int button) {
  FakeInput(XCB_BUTTON_PRESS, button);
  Sync();
}

void TestDesktop::ReleaseButton(int button) {
  FakeInput(XCB_BUTTON_RELEASE, button);
  Sync();
}

void TestDesktop::Click(int x, int y) {
  MovePointer(x, y);
  PressButton(1);
  ReleaseButton(1);
}

void TestDesktop::PressKeys(std::initializer_list<uint32_t> keysyms) {
  std::vector<uint8_t> codes;
  // Every lookup is a round trip, so all are done before the first press goes out. For {Alt, F4}
  // the events are then Alt down, F4 down, F4 up, Alt up, which keeps the modifier held around the
  // key.
  for (uint32_t keysym : keysyms) codes.push_back(Keycode(keysym));
  for (uint8_t code : codes) FakeInput(XCB_KEY_PRESS, code);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) FakeInput(XCB_KEY_RELEASE, *it);
  Sync();
}

void TestDesktop::TapKey(uint32_t keysym) { PressKeys({keysym}); }

bool TestDesktop::GrabKey(uint32_t keysym, uint16_t modifiers) {
  // Checking the request waits for the server's verdict, so no Sync() is needed. Another client
  // already holding the same combination makes it fail.
  xcb_generic_error_t* error = xcb_request_check(
      connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, Keycode(keysym),
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  free(error);
  return error == nullptr;
}

void TestDesktop::UngrabKey(uint32_t keysym, uint16_t modifiers) {
  xcb_ungrab_key(connection_, Keycode(keysym), root_, modifiers);
  Sync();
}

std::vector<uint32_t> TestDesktop::Property32(uint32_t window, const char* property) {
  auto reply = Reply(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
      nullptr));
  // A missing property has format 0 and ends up here too. The request above asks for at most 256
  // values, so longer properties are cut; the length below is in bytes, hence the division by 4.
  if (!reply || reply->format != 32) return {};
  const uint32_t* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

Screenshot TestDesktop::Capture() {
  Screenshot shot;
  auto reply = Reply(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, kWidth, kHeight, ~0u),
      nullptr));
  // A full screen is 1024 * 768 * 4 = 3145728 bytes. On failure the screenshot stays 0x0 with no
  // pixels, in which BoundsOf() finds nothing.
  if (!reply || xcb_get_image_data_length(reply.get()) < kWidth * kHeight * 4) return shot;
  shot.width = kWidth;
  shot.height = kHeight;
  const uint32_t* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
  shot.pixels.assign(data, data + kWidth * kHeight);
  // The fourth byte of a depth 24 pixel carries no colour; clearing it lets pixels compare equal
  // to plain 0xRRGGBB values.
  for (uint32_t& p : shot.pixels) p &= 0xFFFFFF;
  return shot;
}

void TestDesktop::Sync() {
  // The server handles a connection's requests in order, so the reply to this small query shows
  // the earlier ones are done. It doesn't show that other clients, such as the window manager,
  // have reacted to them.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

TestDesktop* SharedTestDesktop(std::string* error) {
  // Lives until the process exits; its destructor stops the window manager and Xvfb.
  static TestDesktop desktop;
  // Being static too, this runs Start() once per process; after a failure every later call reports
  // the same error without trying again.
  static const bool started = desktop.Start();
  if (!started) {
    *error = desktop.error();
    return nullptr;
  }
  return &desktop;
}

}  // namespace duvazedi
