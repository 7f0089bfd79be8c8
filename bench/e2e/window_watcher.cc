/*
 * Measures when a window's pixels change, as its X server holds them. Start finds the window,
 * subscribes to its damage events, loads the keyboard map and gives it the focus. For each key,
 * Arm stores a baseline image, Key injects the key, and WaitForChange compares each damaged area
 * with that baseline. They share one connection, its event queue and the baseline without a lock,
 * so they belong on one thread, in that order.
 */
#include "bench/e2e/window_watcher.h"

#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/support/rfb_viewer.h"

namespace duvazedi {

namespace {

// Owns a reply that xcb allocated with malloc. Copying is barred because two owners would free it
// twice; a null reply is fine to hold and tests false.
template <typename T>
struct Freed {
  explicit Freed(T* p) : p(p) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
  T* p;
};

}  // namespace

WindowWatcher::~WindowWatcher() {
  if (c_) xcb_disconnect(c_);
}

bool WindowWatcher::Start(const std::string& display, const std::string& instance,
                          int exclude_bottom, std::string* error) {
  c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c_)) {
    *error = "cannot connect to " + display;
    return false;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The client may not have mapped its window yet, so the search repeats every 100 ms for up to 10
  // seconds.
  while (!(window_ = FindWindow(instance))) {
    if (Clock::now() > deadline) {
      *error = "no window " + instance + " on " + display;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Freed<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr));
  if (!geometry) {
    *error = "cannot read the window's size";
    return false;
  }
  // Read once, and used later as the row length of the baseline, so the window must keep its size
  // while it is watched. With 48 rows excluded, a height of 800 leaves 752.
  width_ = geometry->width;
  height_ = std::max(1, geometry->height - exclude_bottom);

  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
  if (!damage || !damage->present) {
    *error = display + " has no DAMAGE extension";
    return false;
  }
  // The server assigns extension event numbers at run time, so the code is an offset from the
  // first one.
  damage_event_ = damage->first_event + XCB_DAMAGE_NOTIFY;
  // DAMAGE needs XFixes 2 to have been asked for on the connection.
  free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr));
  free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
  damage_ = xcb_generate_id(c_);
  // At this level drawing keeps being reported without the damage having to be subtracted after
  // each event.
  xcb_damage_create(c_, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);

  const xcb_setup_t* setup = xcb_get_setup(c_);
  min_keycode_ = setup->min_keycode;
  Freed<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      c_,
      xcb_get_keyboard_mapping(c_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
      nullptr));
  if (!map) {
    *error = "cannot read the keyboard map";
    return false;
  }
  // The map is a flat table with this many entries for each keycode, starting at min_keycode_.
  keysyms_per_code_ = map->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.p);
  keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.p));

  // Injected keys go to the window with the focus. The round trip that follows makes the server
  // handle the focus and damage requests before Start returns.
  xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  return true;
}

// Walks the whole tree from the root, because a window manager may have put the client's window
// inside a frame. Returns 0 when no viewable window matches.
uint32_t WindowWatcher::FindWindow(const std::string& instance) {
  std::vector<xcb_window_t> pending = {root_};
  while (!pending.empty()) {
    const xcb_window_t window = pending.back();
    pending.pop_back();
    Freed<xcb_get_property_reply_t> cls(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr));
    if (cls && xcb_get_property_value_length(cls.p) > 0) {
      const char* value = static_cast<const char*>(xcb_get_property_value(cls.p));
      // WM_CLASS holds the instance and then the class, each ended by a null. strnlen stops after
      // the instance and stays within the value if the null is absent.
      if (instance == std::string(value, strnlen(value, xcb_get_property_value_length(cls.p)))) {
        Freed<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return window;
      }
    }
    Freed<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
    // A window can vanish during the walk; its missing reply just ends that branch.
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree.p));
  }
  return 0;
}

std::vector<uint32_t> WindowWatcher::Read(int x, int y, int w, int h) {
  Freed<xcb_get_image_reply_t> image(
      xcb_get_image_reply(c_,
                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_,
                                        static_cast<int16_t>(x), static_cast<int16_t>(y),
                                        static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                          nullptr));
  std::vector<uint32_t> pixels;
  // Needs four bytes a pixel, so 100x50 takes 20000; anything shorter gives an empty result, which
  // callers treat as a failed read.
  if (!image || xcb_get_image_data_length(image.p) < w * h * 4) return pixels;
  pixels.resize(static_cast<size_t>(w) * h);
  std::memcpy(pixels.data(), xcb_get_image_data(image.p), pixels.size() * 4);
  // Drops the top byte, which is no part of the colour, so it cannot count as a difference.
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

bool WindowWatcher::Arm() {
  // What was drawn before is not the change looked for.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) free(event);
  // Taken between two drains: events queued ahead of the image's reply report drawing that the
  // baseline already holds.
  baseline_ = Read(0, 0, width_, height_);
  while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) free(event);
  return !baseline_.empty();
}

// Needs a successful Arm first, as it indexes the baseline. Gives nothing on timeout or a broken
// connection.
std::optional<WindowWatcher::Clock::time_point> WindowWatcher::WaitForChange(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      // The mask strips the bit that marks events sent by another client.
      if ((event->response_type & 0x7f) == damage_event_) {
        auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        const int x0 = std::max<int>(0, notify->area.x);
        const int y0 = std::max<int>(0, notify->area.y);
        // Clips to the watched part: at width 1280, an area at x 1200 and 200 wide leaves 80
        // columns. An area wholly in the excluded bottom rows ends up with y1 not above y0 and is
        // skipped.
        const int x1 = std::min<int>(width_, notify->area.x + notify->area.width);
        const int y1 = std::min<int>(height_, notify->area.y + notify->area.height);
        if (x1 > x0 && y1 > y0) {
          const std::vector<uint32_t> now = Read(x0, y0, x1 - x0, y1 - y0);
          if (!now.empty() &&
              VisiblyChanged(&baseline_[static_cast<size_t>(y0) * width_ + x0], now.data(),
                             static_cast<size_t>(x1 - x0), static_cast<size_t>(width_),
                             static_cast<size_t>(x1 - x0), y1 - y0)) {
            // Taken after the read and comparison, so the measured time includes both.
            const auto at = Clock::now();
            free(event);
            return at;
          }
        }
      }
      free(event);
    }
    if (xcb_connection_has_error(c_)) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a whole millisecond left rounds to 0 and ends the wait; a negative timeout would
    // make poll block without limit.
    if (left.count() <= 0) return std::nullopt;
    pollfd fd = {xcb_get_file_descriptor(c_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// Matches only the first keysym of each keycode, the one typed without modifiers, and returns
// false if there is none. With min_keycode_ 8 and 7 keysyms per code, index 210 gives keycode 8 +
// 30 = 38.
bool WindowWatcher::Key(uint32_t keysym, bool down) {
  for (size_t i = 0; keysyms_per_code_ > 0 && i < keysyms_.size(); ++i) {
    if (keysyms_[i] != keysym || i % keysyms_per_code_ != 0) continue;
    const uint8_t code = static_cast<uint8_t>(min_keycode_ + i / keysyms_per_code_);
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, root_,
                        0, 0, 0);
    // xcb buffers requests, so without this the key could sit unsent while its echo is being
    // timed.
    xcb_flush(c_);
    return true;
  }
  return false;
}

}  // namespace duvazedi
