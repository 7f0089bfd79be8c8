#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/headless_wayland.h"
#include "tests/support/ppm_file.h"

namespace duvazedi {

bool HeadlessSway::Start(int width, int height, std::string* error) {
  width_ = width;
  height_ = height;
  if (!MakeRuntimeDir("zv-sway", error)) return false;
  const std::string config = runtime_dir_ + "/sway.config";
  std::ofstream(config) << "output HEADLESS-1 resolution " << width << "x" << height
                        << " position 0 0\n"
                        << "xwayland disable\n"
                           "default_border none\n"
                           "focus_follows_mouse no\n"
                           "input type:keyboard xkb_layout us\n";
  std::vector<std::string> argv = {"sway", "--config", config};
  // sway makes its IPC socket where SWAYSOCK says.
  ipc_socket_ = runtime_dir_ + "/sway-ipc.sock";
  // sway will not run as root; in a user namespace it is uid 1000 (root outside).
  if (getuid() == 0) {
    argv.insert(argv.begin(), {"unshare", "--user", "--map-user=1000", "--map-group=1000", "--"});
  }
  compositor_pid_ = Spawn(argv,
                          {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                           "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1", "WAYLAND_DISPLAY="},
                          "sway.log");
  // sway names its socket wayland-1 in a runtime folder of its own.
  wayland_display_ = "wayland-1";
  if (compositor_pid_ <= 0 || !WaitForPath(runtime_dir_ + "/" + wayland_display_, 15) ||
      !WaitForPath(ipc_socket_, 15)) {
    *error = "sway did not start: " + Log("sway.log");
    return false;
  }
  std::string version;
  if (Msg({"-t", "get_version"}, &version) != 0) {
    *error = "sway's IPC socket (" + ipc_socket_ + ") did not answer: " + version + Log("sway.log");
    return false;
  }
  return true;
}

std::vector<std::string> HeadlessSway::DesktopEnvironment() const {
  return {"XDG_CURRENT_DESKTOP=sway", "SWAYSOCK=" + ipc_socket_};
}

int HeadlessSway::Msg(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv = {"swaymsg", "--socket", ipc_socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, {}, output);
}

bool HeadlessSway::SetKeyboardLayout(const std::string& layout, std::string* error) {
  std::string output;
  if (Msg({"input", "type:keyboard", "xkb_layout", layout}, &output) != 0) {
    *error = "swaymsg input type:keyboard xkb_layout " + layout + " failed: " + output;
    return false;
  }
  return true;
}

std::vector<uint32_t> HeadlessSway::Capture() {
  const std::string path = runtime_dir_ + "/screen.ppm";
  if (Run({"grim", "-t", "ppm", path}, {}) != 0) return {};
  return ReadPpm(path, width_, height_);
}

}  // namespace duvazedi
