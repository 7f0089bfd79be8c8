// zv-wayland-window: an application of the local user's on the Wayland desktop in the
// environment, for tests and benchmarks: a fullscreen window whose picture the caller
// decides and whose pointer events it sees.
//
//   zv-wayland-window [RRGGBB]
//
// Shows a fullscreen window of the colour (black by default) and prints "ready WIDTH
// HEIGHT" once the compositor has made it fullscreen and shown it so. Then, until its input ends:
//   fill X Y WIDTH HEIGHT RRGGBB   (a line on standard input) paints that rectangle and
//                                  commits it at once
//   motion X Y, button N down|up   (lines on standard output) the pointer over the window;
//                                  fullscreen, its positions are the screen's
#include <fcntl.h>
#include <unistd.h>
#include <xdg-shell-client-protocol.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/shm_file.h"
#include "platform/wayland/wayland_connection.h"

namespace duvazedi {
namespace {

// A rectangle in window pixels covering columns x to x + width - 1 and rows y to y + height - 1.
// The ones kept in stale and damage_ lie inside the picture; the one parsed from a command may
// not, until Fill clips it.
struct Rect {
  int x, y, width, height;
};

// Gives the exit status for a failure while running, 2, apart from main's 1 for bad arguments. The
// reason goes to standard error because the caller parses standard output.
int Fail(const std::string& why) {
  std::fprintf(stderr, "zv-wayland-window: %s\n", why.c_str());
  return 2;
}

// Everything runs on one thread: listeners fire while Run dispatches, and commands are read
// between dispatches. picture_ is the full copy that fills paint into; Commit brings one of the
// two shared buffers up to date from it and shows that buffer.
class Window {
 public:
  explicit Window(uint32_t colour) : colour_(colour) {}
  // Order matters: xdg-shell wants the toplevel gone before its xdg_surface, that before the
  // wl_surface, and xdg_wm_base after its surfaces. connection_ is a member, so it outlives all
  // the proxies destroyed here. The null checks cover a Run that returned early.
  ~Window() {
    buffers_.clear();
    if (pointer_) wl_pointer_destroy(pointer_);
    if (seat_) wl_seat_destroy(seat_);
    if (output_) wl_output_destroy(output_);
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (xdg_surface_) xdg_surface_destroy(xdg_surface_);
    if (surface_) wl_surface_destroy(surface_);
    if (wm_base_) xdg_wm_base_destroy(wm_base_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
  }

  int Run() {
    std::string error;
    connection_ = WaylandConnection::Connect("", &error);
    if (!connection_) return Fail(error);
    compositor_ = connection_->Bind<wl_compositor>(&wl_compositor_interface, 4);
    shm_ = connection_->Bind<wl_shm>(&wl_shm_interface, 1);
    wm_base_ = connection_->Bind<xdg_wm_base>(&xdg_wm_base_interface, 1);
    if (!compositor_ || !shm_ || !wm_base_) return Fail("the compositor has no xdg-shell");
    // The compositor may treat a client that leaves its pings unanswered as hung.
    static const xdg_wm_base_listener kWmBase = {
        [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }};
    xdg_wm_base_add_listener(wm_base_, &kWmBase, this);
    // Version 1: motion and buttons without the frame events of later versions.
    seat_ = connection_->Bind<wl_seat>(&wl_seat_interface, 1);
    if (seat_) {
      // The second entry, the seat's name, can stay null because a version 1 seat never sends that
      // event.
      static const wl_seat_listener kSeat = {&OnSeatCapabilities, nullptr};
      wl_seat_add_listener(seat_, &kSeat, this);
    }
    // The output's size, for a compositor that leaves the first size to the window.
    output_ = connection_->Bind<wl_output>(&wl_output_interface, 1);
    if (output_) {
      static const wl_output_listener kOutput = {
          [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
             const char*, int32_t) {},
          [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
            // An output may list modes it is not using; only the current one gives the size to
            // fall back on.
            if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
            static_cast<Window*>(data)->output_width_ = width;
            static_cast<Window*>(data)->output_height_ = height;
          }};
      wl_output_add_listener(output_, &kOutput, this);
    }
    // Waits for the first events of the globals bound above, so that the output's mode is known
    // before the first configure may need it.
    if (!connection_->Roundtrip()) return Fail(connection_->ErrorText());

    surface_ = wl_compositor_create_surface(compositor_);
    xdg_surface_ = xdg_wm_base_get_xdg_surface(wm_base_, surface_);
    static const xdg_surface_listener kSurface = {&OnSurfaceConfigure};
    xdg_surface_add_listener(xdg_surface_, &kSurface, this);
    toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
    static const xdg_toplevel_listener kToplevel = {&OnToplevelConfigure, &OnClose};
    xdg_toplevel_add_listener(toplevel_, &kToplevel, this);
    xdg_toplevel_set_title(toplevel_, "zv-wayland-window");
    xdg_toplevel_set_fullscreen(toplevel_, nullptr);
    // This commit carries no buffer on purpose: xdg-shell sends the first configure in answer to
    // it, and attaching a buffer before that configure is a protocol error. The first picture is
    // therefore drawn from OnSurfaceConfigure.
    wl_surface_commit(surface_);

    // ReadCommands reads until nothing is left; on a blocking descriptor its last read would stop
    // the loop, and with it the pongs and buffer releases.
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    while (!input_ended_ && !closed_) {
      if (!connection_->Dispatch(-1, 0)) return Fail(connection_->ErrorText());
      // Listeners cannot return a failure, so they leave it in error_ and it is picked up here
      // after each dispatch.
      if (!error_.empty()) return Fail(error_);
      ReadCommands();
    }
    return 0;
  }

 private:
  // The release listener holds this object's address, so it lives on the heap behind a unique_ptr
  // and does not move when the vector grows.
  struct Buffer {
    std::unique_ptr<ShmBuffer> shm;
    bool busy = false;
    // What changed in the picture since this buffer last showed it.
    std::vector<Rect> stale;
  };

  static void OnSeatCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* self = static_cast<Window*>(data);
    // Capabilities can be announced again; without the second test each announcement would create
    // another pointer and every event would be printed twice.
    if (!(capabilities & WL_SEAT_CAPABILITY_POINTER) || self->pointer_) return;
    self->pointer_ = wl_seat_get_pointer(seat);
    static const wl_pointer_listener kPointer = {
        [](void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
          // Entering is reported as a motion too, since the pointer may enter and then rest.
          // Positions are 24.8 fixed point and lose their fraction: 300.5 is printed as 300.
          Say("motion " + std::to_string(wl_fixed_to_int(x)) + " " +
              std::to_string(wl_fixed_to_int(y)));
        },
        [](void*, wl_pointer*, uint32_t, wl_surface*) {},
        [](void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
          Say("motion " + std::to_string(wl_fixed_to_int(x)) + " " +
              std::to_string(wl_fixed_to_int(y)));
        },
        [](void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
          Say("button " + std::to_string(button) +
              (state == WL_POINTER_BUTTON_STATE_PRESSED ? " down" : " up"));
        },
        [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}};
    wl_pointer_add_listener(self->pointer_, &kPointer, self);
  }

  // Only records the proposal; the xdg_surface configure that follows ends the sequence and
  // applies it. A size of 0 leaves the choice to the window. Each event carries the complete list
  // of states, hence the reset to false first.
  static void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height,
                                  wl_array* states) {
    auto* self = static_cast<Window*>(data);
    self->pending_width_ = width;
    self->pending_height_ = height;
    self->pending_fullscreen_ = false;
    const auto* state = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
      if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) self->pending_fullscreen_ = true;
    }
  }

  static void OnClose(void* data, xdg_toplevel*) { static_cast<Window*>(data)->closed_ = true; }

  static void OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* self = static_cast<Window*>(data);
    // The acknowledgement has to precede the commit that answers it, which Resize or Repaint makes
    // below.
    xdg_surface_ack_configure(surface, serial);
    if (self->pending_width_ <= 0 || self->pending_height_ <= 0) {
      // The window's choice: the whole output, as it asked to be fullscreen.
      self->pending_width_ = self->output_width_;
      self->pending_height_ = self->output_height_;
    }
    if (self->pending_width_ <= 0 || self->pending_height_ <= 0) {
      self->error_ = "the compositor gave the window no size and has no output";
      return;
    }
    // width_ and height_ start at 0, so the first usable configure always gets here and creates
    // the buffers.
    if (self->pending_width_ != self->width_ || self->pending_height_ != self->height_) {
      self->Resize(self->pending_width_, self->pending_height_);
    }
    if (self->pending_fullscreen_ && !self->fullscreen_) {
      // Shown as asked: the next picture shown says so.
      self->fullscreen_ = true;
      // A frame request belongs to the next commit, so it must come before Repaint. If Resize has
      // just run, its commit took the second buffer and this one takes the first, so neither waits
      // for a release.
      wl_callback* frame = wl_surface_frame(self->surface_);
      static const wl_callback_listener kFrame = {&OnFrameDone};
      wl_callback_add_listener(frame, &kFrame, self);
      self->Repaint();
    }
  }

  static void OnFrameDone(void* data, wl_callback* callback, uint32_t) {
    wl_callback_destroy(callback);
    auto* self = static_cast<Window*>(data);
    if (self->announced_) return;
    self->announced_ = true;
    Say("ready " + std::to_string(self->width_) + " " + std::to_string(self->height_));
  }

  // Standard output into a pipe is block buffered; without the flush a caller waiting for "ready"
  // or a motion would not see it.
  static void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  // Starts over in the window's first colour: earlier fills are lost and both buffers are
  // replaced. On failure it returns without painting, and Run ends on error_.
  void Resize(int width, int height) {
    width_ = width;
    height_ = height;
    picture_.assign(static_cast<size_t>(width) * height, colour_);
    buffers_.clear();
    for (int i = 0; i < 2; ++i) {
      auto buffer = std::make_unique<Buffer>();
      buffer->shm =
          ShmBuffer::Create(shm_, WL_SHM_FORMAT_XRGB8888, width, height, 4 * width, &error_);
      if (!buffer->shm) return;
      static const wl_buffer_listener kBuffer = {
          [](void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }};
      wl_buffer_add_listener(buffer->shm->buffer(), &kBuffer, buffer.get());
      buffers_.push_back(std::move(buffer));
    }
    Repaint();
  }

  // Shows the whole picture again.
  void Repaint() {
    // The full rectangle replaces the older entries, as it covers them all.
    for (auto& buffer : buffers_) buffer->stale = {{0, 0, width_, height_}};
    damage_ = {{0, 0, width_, height_}};
    Commit();
  }

  // Clips to the picture, then paints. In a 640x480 window, "fill -10 470 50 20" becomes x 0, y
  // 470, width 40, height 10. Before the first configure the size is 0x0, so any fill is dropped;
  // callers should wait for "ready".
  void Fill(const Rect& wanted, uint32_t colour) {
    const int left = std::max(wanted.x, 0), top = std::max(wanted.y, 0);
    const int right = std::min(wanted.x + wanted.width, width_);
    const int bottom = std::min(wanted.y + wanted.height, height_);
    if (left >= right || top >= bottom) return;
    const Rect rect = {left, top, right - left, bottom - top};
    for (int y = top; y < bottom; ++y) {
      std::fill_n(&picture_[static_cast<size_t>(y) * width_ + left], rect.width, colour);
    }
    // Both buffers miss this change, though Commit updates only one. If fill A went out in one
    // buffer and fill B goes out in the other, that one copies A and B.
    for (auto& buffer : buffers_) buffer->stale.push_back(rect);
    damage_.push_back(rect);
    Commit();
  }

  // Shows the picture in a buffer the compositor is not reading; when both are busy, the
  // next release brings it (ReadCommands commits what is left).
  void Commit() {
    if (damage_.empty()) return;
    Buffer* free = nullptr;
    for (auto& buffer : buffers_) {
      if (!buffer->busy) free = buffer.get();
    }
    // stale and damage_ stay as they are, so nothing is lost and later fills add to them.
    if (!free) return;
    uint8_t* pixels = free->shm->mutable_pixels();
    // stale is measured against this buffer's own last content, damage_ against the last commit.
    // With two buffers taking turns stale is often the larger, and copying only damage_ would
    // bring back old pixels.
    for (const Rect& r : free->stale) {
      for (int y = r.y; y < r.y + r.height; ++y) {
        std::memcpy(pixels + static_cast<size_t>(y) * 4 * width_ + 4 * r.x,
                    &picture_[static_cast<size_t>(y) * width_ + r.x], 4 * r.width);
      }
    }
    free->stale.clear();
    wl_surface_attach(surface_, free->shm->buffer(), 0, 0);
    for (const Rect& r : damage_) wl_surface_damage_buffer(surface_, r.x, r.y, r.width, r.height);
    damage_.clear();
    wl_surface_commit(surface_);
    // From here until the release event the compositor may read the pixels, so they must not be
    // written.
    free->busy = true;
    wl_display_flush(connection_->display());
  }

  void ReadCommands() {
    char chunk[4096];
    while (true) {
      const ssize_t got = read(0, chunk, sizeof(chunk));
      // Zero means the input has ended; a negative result normally means nothing is waiting yet.
      // Lines already received are still carried out below before Run leaves its loop.
      if (got == 0) input_ended_ = true;
      if (got <= 0) break;
      input_.append(chunk, static_cast<size_t>(got));
    }
    size_t newline;
    // A command may arrive split over several reads, so only lines with their newline are taken
    // and the rest stays in input_ for the next call.
    while ((newline = input_.find('\n')) != std::string::npos) {
      const std::string line = input_.substr(0, newline);
      input_.erase(0, newline + 1);
      Rect rect;
      unsigned colour = 0;
      if (std::sscanf(line.c_str(), "fill %d %d %d %d %x", &rect.x, &rect.y, &rect.width,
                      &rect.height, &colour) == 5) {
        Fill(rect, colour);
      } else {
        std::fprintf(stderr, "zv-wayland-window: not a command: %s\n", line.c_str());
      }
    }
    // The release listener only clears busy; this call, made after every dispatch, is what then
    // shows a picture that had to wait.
    Commit();
  }

  const uint32_t colour_;
  std::unique_ptr<WaylandConnection> connection_;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wm_base_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  wl_output* output_ = nullptr;
  int output_width_ = 0, output_height_ = 0;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdg_surface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  int pending_width_ = 0, pending_height_ = 0;
  bool pending_fullscreen_ = false;
  // Never goes back to false, so only one frame callback is requested and "ready" is printed once.
  bool fullscreen_ = false;
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> picture_;  // 0x00RRGGBB, what the window shows
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::vector<Rect> damage_;  // changed since the last commit
  std::string input_;
  std::string error_;
  bool announced_ = false;
  bool input_ended_ = false;
  bool closed_ = false;
};

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::strlen(argv[1]) != 6)) {
    std::fprintf(stderr, "usage: zv-wayland-window [RRGGBB]\n");
    return 1;
  }
  // The digits give the same 0x00RRGGBB value that picture_ holds: "FF8000" becomes 0xFF8000.
  const uint32_t colour = argc == 2 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 16)) : 0;
  return duvazedi::Window(colour).Run();
}
