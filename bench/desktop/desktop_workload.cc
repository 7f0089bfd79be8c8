#include "bench/desktop/desktop_workload.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace duvazedi {

namespace {

// The core font xterm uses by default ("fixed") is 6 x 13 pixels.
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;
constexpr int kTypingCharactersPerSecond = 16;
constexpr int kScrollLinesPerSecond = 10;
constexpr int kDriverIntervalMs = 50;
constexpr uint32_t kRootColour = 0x3a6ea5;

const char* const kWords[] = {
    "the",    "screen",  "host",    "client",  "session", "frame",   "packet",  "text",
    "window", "scroll",  "typing",  "remote",  "helper",  "access",  "code",    "pixels",
    "region", "encoder", "decoder", "channel", "message", "network", "display", "update",
    "copy",   "palette", "stream",  "buffer",  "thread",  "task",    "loop",    "timer",
    "of",     "and",     "to",      "in",      "is",      "for",     "with",    "from"};

// A deterministic stream of words, as prose or as lines of code.
class TextSource {
 public:
  std::string Word() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return kWords[(state_ >> 33) % std::size(kWords)];
  }
  std::string CodeLine(int max_columns) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    const int indent = static_cast<int>((state_ >> 40) % 4) * 2;
    std::string line(static_cast<size_t>(indent), ' ');
    const int words = 2 + static_cast<int>((state_ >> 50) % 9);
    for (int i = 0; i < words; ++i) {
      std::string word = Word();
      if (i == 0 && (state_ >> 20) % 3 == 0) word = "if (" + word;
      line += (i ? (i % 3 == 2 ? "_" : " ") : "") + word;
    }
    line += (state_ >> 10) % 2 ? ";" : " {";
    if (static_cast<int>(line.size()) > max_columns) line.resize(static_cast<size_t>(max_columns));
    return line;
  }

 private:
  uint64_t state_ = 12345;
};

bool Stopped(const char* stop_file) { return access(stop_file, F_OK) == 0; }

// Once stopped, the text stays on the screen until the xterm is closed (which hangs up on
// this process).
[[noreturn]] void Hold() {
  for (;;) pause();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int TypeText(const char* stop_file) {
  TextSource text;
  int column = 0;
  while (!Stopped(stop_file)) {
    std::string word = text.Word() + " ";
    if (column + static_cast<int>(word.size()) > 72) {
      std::fputs("\r\n", stdout);
      column = 0;
    }
    for (char c : word) {
      std::fputc(c, stdout);
      std::fflush(stdout);
      SleepMs(1000 / kTypingCharactersPerSecond);
      if (Stopped(stop_file)) Hold();
    }
    column += static_cast<int>(word.size());
  }
  Hold();
}

int ScrollText(const char* stop_file, int columns, int rows) {
  TextSource text;
  int line = 0;
  // A screenful first, as when a file is opened, then a steady scroll.
  for (; line < rows; ++line) std::printf("%5d  %s\r\n", line, text.CodeLine(columns - 8).c_str());
  std::fflush(stdout);
  while (!Stopped(stop_file)) {
    std::printf("%5d  %s\r\n", line++, text.CodeLine(columns - 8).c_str());
    std::fflush(stdout);
    SleepMs(1000 / kScrollLinesPerSecond);
  }
  Hold();
}

int StaticText(int columns, int rows) {
  TextSource text;
  for (int line = 0; line < rows - 1; ++line) {
    std::printf("%s\r\n", text.CodeLine(columns - 1).c_str());
  }
  std::fflush(stdout);
  Hold();
}

// A smooth, colourful texture standing in for a photograph or a video.
std::vector<uint32_t> NaturalTexture(int size) {
  std::vector<float> lattice(64 * 64 * 3);
  uint64_t state = 99;
  for (float& value : lattice) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    value = static_cast<float>((state >> 40) & 0xffff) / 65535.0f;
  }
  auto noise = [&](float x, float y, int channel) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto at = [&](int xi, int yi) { return lattice[((yi & 63) * 64 + (xi & 63)) * 3 + channel]; };
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return top + (bottom - top) * sy;
  };
  std::vector<uint32_t> texture(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c) {
        float v = 0, amplitude = 0.55f, frequency = 1.0f / 48;
        for (int octave = 0; octave < 5; ++octave) {
          v += amplitude * noise(x * frequency, y * frequency, c);
          amplitude *= 0.5f;
          frequency *= 2;
        }
        pixel |= static_cast<uint32_t>(std::fmin(255.0f, v * 240.0f)) << (8 * c);
      }
      texture[static_cast<size_t>(y) * size + x] = pixel;
    }
  }
  return texture;
}

}  // namespace

const char* WorkloadName(Workload workload) {
  switch (workload) {
    case Workload::kTyping:
      return "typing";
    case Workload::kScrolling:
      return "scrolling";
    case Workload::kDragging:
      return "dragging";
    case Workload::kNatural:
      return "natural";
  }
  return "";
}

bool RunWorkloadChild(int argc, char** argv, int* status) {
  if (argc < 2 || std::strncmp(argv[1], "--zv-child=", 11) != 0) return false;
  const std::string mode = argv[1] + 11;
  const char* stop_file = argc > 2 ? argv[2] : "/nonexistent";
  const int columns = argc > 3 ? std::atoi(argv[3]) : 80;
  const int rows = argc > 4 ? std::atoi(argv[4]) : 24;
  if (mode == "type") {
    *status = TypeText(stop_file);
  } else if (mode == "scroll") {
    *status = ScrollText(stop_file, columns, rows);
  } else if (mode == "static") {
    *status = StaticText(columns, rows);
  } else {
    std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
    *status = 1;
  }
  return true;
}

DesktopWorkload::DesktopWorkload(std::string self, std::string display, int width, int height)
    : self_(std::move(self)), display_(std::move(display)), width_(width), height_(height) {}

DesktopWorkload::~DesktopWorkload() { Stop(); }

bool DesktopWorkload::SpawnXterm(const std::vector<std::string>& options,
                                 const std::vector<std::string>& child, std::string* error) {
  std::vector<std::string> args = {"xterm", "-display", display_, "-bg", "white", "-fg", "black"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-e", self_});
  args.insert(args.end(), child.begin(), child.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // xterm complains about fonts it falls back from; that is not news.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, "xterm", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *error = "cannot start xterm (is it installed?)";
    return false;
  }
  children_.push_back(pid);
  return true;
}

uint32_t DesktopWorkload::FindWindowByInstance(const std::string& instance) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  for (int attempt = 0; attempt < 200; ++attempt) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
    if (tree) {
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_property_reply_t* property =
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_CLASS,
                                                    XCB_ATOM_STRING, 0, 64),
                                   nullptr);
        bool match = false;
        if (property) {
          const char* value = static_cast<const char*>(xcb_get_property_value(property));
          const int length = xcb_get_property_value_length(property);
          match = length > 0 && instance == std::string(value, strnlen(value, length));
          free(property);
        }
        if (match) {
          const xcb_window_t window = children[i];
          free(tree);
          return window;
        }
      }
      free(tree);
    }
    SleepMs(25);
  }
  return 0;
}

bool DesktopWorkload::Start(Workload workload, std::string* error) {
  char stop_template[] = "/tmp/zv-desktop-XXXXXX";
  const int fd = mkstemp(stop_template);
  if (fd < 0) {
    *error = "cannot make a temporary file";
    return false;
  }
  close(fd);
  unlink(stop_template);
  stop_file_ = stop_template;

  connection_ = xcb_connect(display_.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    *error = "cannot connect to the X display " + display_;
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const uint32_t background = kRootColour;
  xcb_change_window_attributes(connection_, screen->root, XCB_CW_BACK_PIXEL, &background);
  xcb_clear_area(connection_, 0, screen->root, 0, 0, 0, 0);
  xcb_flush(connection_);

  const int columns = (width_ - 4) / kCellWidth, rows = (height_ - 4) / kCellHeight;
  const std::string full = std::to_string(columns) + "x" + std::to_string(rows) + "+0+0";
  switch (workload) {
    case Workload::kTyping:
      return SpawnXterm({"-geometry", full}, {"--zv-child=type", stop_file_}, error);
    case Workload::kScrolling:
      return SpawnXterm(
          {"-geometry", full},
          {"--zv-child=scroll", stop_file_, std::to_string(columns), std::to_string(rows)}, error);
    case Workload::kDragging: {
      if (!SpawnXterm({"-name", "zvdrag", "-geometry", "80x24+40+40"},
                      {"--zv-child=static", stop_file_, "80", "24"}, error)) {
        return false;
      }
      const uint32_t window = FindWindowByInstance("zvdrag");
      if (!window) {
        *error = "the dragged xterm did not appear";
        return false;
      }
      driver_ = std::thread([this, window] { DragLoop(window); });
      return true;
    }
    case Workload::kNatural:
      driver_ = std::thread([this] { NaturalLoop(); });
      return true;
  }
  return true;
}

void DesktopWorkload::DragLoop(uint32_t window) {
  // Moves the window as a hand would drag it: steady steps, bouncing off the edges.
  const int window_width = 80 * kCellWidth + 4, window_height = 24 * kCellHeight + 4;
  int x = 40, y = 40, dx = 8, dy = 4;
  while (!frozen_) {
    x += dx;
    y += dy;
    if (x < 0 || x + window_width > width_) dx = -dx, x += 2 * dx;
    if (y < 0 || y + window_height > height_) dy = -dy, y += 2 * dy;
    const uint32_t position[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    xcb_flush(connection_);
    SleepMs(kDriverIntervalMs);
  }
}

void DesktopWorkload::NaturalLoop() {
  constexpr int kTextureSize = 1024;
  const std::vector<uint32_t> texture = NaturalTexture(kTextureSize);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const int w = width_ / 3 & ~1, h = height_ / 3 & ~1;
  const xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root,
                    static_cast<int16_t>(width_ / 2 - w / 2), static_cast<int16_t>(height_ / 3),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(connection_, window);
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, window, 0, nullptr);
  const int strip_rows = 32;
  std::vector<uint32_t> strip(static_cast<size_t>(w) * strip_rows);
  double t = 0;
  while (!frozen_) {
    // The camera pans slowly along a curve, as in a video.
    const int ox = static_cast<int>(300 + 200 * std::sin(t * 0.3));
    const int oy = static_cast<int>(300 + 150 * std::cos(t * 0.2));
    for (int y0 = 0; y0 < h; y0 += strip_rows) {
      const int rows = std::min(strip_rows, h - y0);
      for (int y = 0; y < rows; ++y) {
        const uint32_t* src =
            &texture[static_cast<size_t>((oy + y0 + y) % kTextureSize) * kTextureSize];
        for (int x = 0; x < w; ++x) {
          strip[static_cast<size_t>(y) * w + x] = src[(ox + x) % kTextureSize];
        }
      }
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y0), 0, screen->root_depth,
                    static_cast<uint32_t>(rows * w * 4),
                    reinterpret_cast<const uint8_t*>(strip.data()));
    }
    xcb_flush(connection_);
    t += kDriverIntervalMs / 1000.0;
    SleepMs(kDriverIntervalMs);
  }
}

void DesktopWorkload::Freeze() {
  if (!stop_file_.empty()) {
    FILE* f = std::fopen(stop_file_.c_str(), "w");
    if (f) std::fclose(f);
  }
  frozen_ = true;
  if (driver_.joinable()) driver_.join();
}

void DesktopWorkload::Stop() {
  Freeze();
  for (pid_t pid : children_) kill(pid, SIGTERM);
  for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  children_.clear();
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
  if (!stop_file_.empty()) unlink(stop_file_.c_str());
  stop_file_.clear();
}

}  // namespace duvazedi
