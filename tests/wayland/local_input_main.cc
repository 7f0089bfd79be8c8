// zv-local-input: the local user's own devices on a headless Wayland desktop (the one in
// the environment), for tests: input from another program, on a connection (or
// remote-desktop session) of its own, which the host under test must take for the local
// user's.
//
//   zv-local-input pointer X Y WIDTH HEIGHT [click]
//                                             moves the pointer to pixel (X, Y) of the
//                                             WIDTH x HEIGHT screen (and clicks the left
//                                             button there), then exits
//   zv-local-input keyboard LAYOUT            (wlroots) a keyboard with LAYOUT's keymap
//                                             that stays plugged in: prints "ready" once
//                                             the seat has it, and lives until killed
//   zv-local-input keys KEY...                (GNOME) presses and releases each key in
//                                             turn: Tab, Space, Enter, Escape, Left, Right
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "duvazedi/host/input/input_sink.h"
#include "platform/desktop_session.h"
#include "platform/wayland/mutter_remote_desktop.h"
#include "platform/wayland/wlr_input_sink.h"

namespace duvazedi {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zv-local-input pointer X Y WIDTH HEIGHT [click]\n"
               "       zv-local-input keyboard LAYOUT\n"
               "       zv-local-input keys KEY...\n");
  return 1;
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "zv-local-input: %s\n", error.c_str());
  return 2;
}

int MovePointer(int x, int y, int width, int height, bool click) {
  std::string error;
  switch (DetectDesktopSession()) {
    case DesktopSession::kGnome: {
      std::unique_ptr<MutterRemoteDesktop> session = MutterRemoteDesktop::Open(&error);
      if (!session) return Fail(error);
      session->PointerMotionAbsolute(x, y);
      if (click) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        session->PointerButton(BTN_LEFT, true);
        session->PointerButton(BTN_LEFT, false);
      }
      // The call goes out on GDBus's own thread; the session must outlive it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return 0;
    }
    case DesktopSession::kWlroots: {
      std::unique_ptr<InputSink> sink = WlrInputSink::Create();
      MouseInput move;
      move.flags = MouseInput::kMove | MouseInput::kAbsolute;
      move.dx = x * MouseInput::kAbsoluteMax / (width - 1);
      move.dy = y * MouseInput::kAbsoluteMax / (height - 1);
      if (!sink->SendInput(InputRecord::Mouse(move), &error)) return Fail(error);
      for (uint32_t flags : {MouseInput::kLeftDown, MouseInput::kLeftUp}) {
        if (!click) break;
        move.flags = flags;
        if (!sink->SendInput(InputRecord::Mouse(move), &error)) return Fail(error);
      }
      return 0;
    }
    default:
      return Fail("not a GNOME or wlroots Wayland session");
  }
}

int PressKeys(int count, char** names) {
  if (DetectDesktopSession() != DesktopSession::kGnome) return Fail("not a GNOME session");
  static const struct {
    const char* name;
    uint32_t code;
  } kKeys[] = {{"Tab", KEY_TAB},    {"Space", KEY_SPACE}, {"Enter", KEY_ENTER},
               {"Escape", KEY_ESC}, {"Left", KEY_LEFT},   {"Right", KEY_RIGHT}};
  std::vector<uint32_t> codes;
  for (int i = 0; i < count; ++i) {
    uint32_t code = 0;
    for (const auto& key : kKeys) {
      if (std::strcmp(key.name, names[i]) == 0) code = key.code;
    }
    if (code == 0) return Fail(std::string("no key named ") + names[i]);
    codes.push_back(code);
  }
  std::string error;
  std::unique_ptr<MutterRemoteDesktop> session = MutterRemoteDesktop::Open(&error);
  if (!session) return Fail(error);
  for (uint32_t code : codes) {
    session->KeyboardKeycode(code, true);
    session->KeyboardKeycode(code, false);
    // A dialog moves its focus between keys as a person's typing would let it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The calls go out on GDBus's own thread; the session must outlive them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;
}

int PlugKeyboard(const std::string& layout) {
  if (DetectDesktopSession() != DesktopSession::kWlroots) return Fail("not a wlroots session");
  setenv("XKB_DEFAULT_LAYOUT", layout.c_str(), 1);
  // A virtual keyboard of its own with the layout's keymap; a key makes it the seat's.
  std::unique_ptr<InputSink> sink = WlrInputSink::Create();
  std::string error;
  KeyboardInput shift;
  shift.scan_code = 0x2A;
  if (!sink->SendInput(InputRecord::Keyboard(shift), &error)) return Fail(error);
  shift.flags = KeyboardInput::kKeyUp;
  if (!sink->SendInput(InputRecord::Keyboard(shift), &error)) return Fail(error);
  std::printf("ready\n");
  std::fflush(stdout);
  pause();
  return 0;
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "pointer") == 0) {
    const int width = std::atoi(argv[4]);
    const int height = std::atoi(argv[5]);
    const bool click = argc == 7 && std::strcmp(argv[6], "click") == 0;
    if (width < 2 || height < 2 || (argc == 7 && !click)) return duvazedi::Usage();
    return duvazedi::MovePointer(std::atoi(argv[2]), std::atoi(argv[3]), width, height, click);
  }
  if (argc == 3 && std::strcmp(argv[1], "keyboard") == 0) return duvazedi::PlugKeyboard(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "keys") == 0)
    return duvazedi::PressKeys(argc - 2, argv + 2);
  return duvazedi::Usage();
}
