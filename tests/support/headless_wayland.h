// Headless Wayland compositors for tests, started the way a user's session has them:
//
// - HeadlessSway: sway with the headless backend and the pixman renderer. sway refuses to
//   run as root, so as root it runs in a user namespace of its own (uid 1000 inside).
// - HeadlessMutter: GNOME's compositor with a virtual monitor, on a private session bus
//   with PipeWire and WirePlumber (what its screen casts need).
//
// Each lives in a private runtime folder (XDG_RUNTIME_DIR, 0700) that goes with it. Its
// terminal is foot. Not thread-safe.
#ifndef TESTS_SUPPORT_HEADLESS_WAYLAND_H_
#define TESTS_SUPPORT_HEADLESS_WAYLAND_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_desktop.h"

namespace duvazedi {

class HeadlessWayland : public TestDesktop {
 public:
  ~HeadlessWayland() override;

  int width() const override { return width_; }
  int height() const override { return height_; }
  std::vector<std::string> Environment() const override;
  bool StartTerminal(const std::vector<std::string>& command, std::string* error) override;
  void Stop() override;

  const std::string& runtime_dir() const { return runtime_dir_; }
  const std::string& wayland_display() const { return wayland_display_; }
  // The compositor's process, for measuring what it costs; -1 when not running.
  pid_t compositor_pid() const { return compositor_pid_; }

 protected:
  HeadlessWayland() = default;

  // Makes the runtime folder; false with |error|.
  bool MakeRuntimeDir(const std::string& prefix, std::string* error);
  // Starts |argv| with the desktop's environment and |env| added, its output in
  // runtime_dir/|log|; -1 when it cannot start.
  pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log);
  // Runs |argv| like Spawn and waits; its exit status, or -1.
  int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          std::string* output = nullptr);
  // Waits until |path| exists; false after |seconds|.
  bool WaitForPath(const std::string& path, int seconds);
  std::string Log(const std::string& name) const;

  // The compositor's own additions to Environment().
  virtual std::vector<std::string> DesktopEnvironment() const = 0;

  int width_ = 0, height_ = 0;
  std::string runtime_dir_;
  std::string wayland_display_;
  pid_t compositor_pid_ = -1;

 private:
  std::vector<pid_t> children_;
  int terminals_ = 0;
};

class HeadlessSway : public HeadlessWayland {
 public:
  bool Start(int width, int height, std::string* error) override;
  bool SetKeyboardLayout(const std::string& layout, std::string* error) override;
  std::vector<uint32_t> Capture() override;

 private:
  std::vector<std::string> DesktopEnvironment() const override;
  int Msg(const std::vector<std::string>& args, std::string* output = nullptr);
  std::string ipc_socket_;
};

class HeadlessMutter : public HeadlessWayland {
 public:
  bool Start(int width, int height, std::string* error) override;
  // Mutter without GNOME Shell keeps a US keymap (the shell is what sets the user's
  // layout): succeeds for "us" only.
  bool SetKeyboardLayout(const std::string& layout, std::string* error) override;
  // Through a screen cast of its own, read by GStreamer's PipeWire source: a consumer
  // independent of the host's.
  std::vector<uint32_t> Capture() override;

  const std::string& bus_address() const { return bus_address_; }

 private:
  std::vector<std::string> DesktopEnvironment() const override;
  bool NameOnBus(const std::string& name);
  std::string bus_address_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_HEADLESS_WAYLAND_H_
