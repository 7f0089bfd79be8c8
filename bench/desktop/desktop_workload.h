// Real desktop work on an X display for the desktop benchmark: xterms that type and
// scroll text, an xterm dragged across the screen, a window of moving natural pixels, a
// browser scrolling a long page (page_workload.h), an editor with syntax colours in an
// xterm with an anti-aliased font, a terminal with a coloured listing dragged over a
// photographed desktop, and a still desktop. Terminal text comes from this benchmark's own
// executable run inside the xterm in a child mode (RunWorkloadChild), so it needs nothing but
// xterm.
#ifndef BENCH_DESKTOP_DESKTOP_WORKLOAD_H_
#define BENCH_DESKTOP_DESKTOP_WORKLOAD_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace duvazedi {

enum class Workload {
  kTyping,
  kScrolling,
  kDragging,
  kNatural,
  kPage,
  kEditing,
  kDragOverPhoto,
  kStill,
};

const char* WorkloadName(Workload workload);

class DesktopWorkload {
 public:
  // |self| is this executable, started inside the xterms with a child-mode argument.
  DesktopWorkload(std::string self, std::string display, int width, int height);
  DesktopWorkload(const DesktopWorkload&) = delete;
  DesktopWorkload& operator=(const DesktopWorkload&) = delete;
  ~DesktopWorkload();

  // How often the driven workloads (dragging, natural pixels) change the screen; 50 ms
  // unless set before Start.
  void set_step_interval_ms(int ms) { step_interval_ms_ = ms; }
  // Starts the X clients and the driver; false with |error| when one cannot start.
  bool Start(Workload workload, std::string* error);
  // Stops every change on the screen (the text stops, the window stays where it is), so
  // that the picture can be compared; the clients stay up.
  void Freeze();
  // Ends the X clients.
  void Stop();
  // Which pixels of the screen are text (windows of text, pages without their
  // photographs), one byte each, row by row; false with |error| when that cannot be told.
  bool TextMask(std::vector<uint8_t>* mask, std::string* error);

 private:
  // Starts xterm with |options|, running this executable with |child| arguments inside.
  bool SpawnXterm(const std::vector<std::string>& options, const std::vector<std::string>& child,
                  std::string* error);
  void DragLoop(uint32_t window, int window_width, int window_height);
  // The root window shows a photograph.
  void SetPhotoBackground();
  // Starts the xterm named |instance| with an anti-aliased font and dark colours.
  bool SpawnColourXterm(const std::string& instance, const std::string& geometry,
                        const std::vector<std::string>& child, std::string* error);
  void NaturalLoop();
  uint32_t FindWindowByInstance(const std::string& instance);

  const std::string self_;
  const std::string display_;
  const int width_;
  const int height_;
  std::string stop_file_;
  std::vector<pid_t> children_;
  xcb_connection_t* connection_ = nullptr;
  std::atomic<bool> frozen_{false};
  int step_interval_ms_;
  // The windows whose pixels are text, by instance name; the natural pixels' window.
  std::vector<std::string> text_windows_;
  std::atomic<uint32_t> natural_window_{0};
  int natural_width_ = 0;
  int natural_height_ = 0;
  std::unique_ptr<class PageWorkload> page_;
  std::thread driver_;
};

// Starts |args| (the program first, looked up on PATH) in a process group of its own, so
// that it can be stopped and ended with every process it starts; its output goes to
// /dev/null. The pid, or -1 when it cannot start.
pid_t SpawnQuietGroup(std::vector<std::string> args);

// A deterministic stream of words, as prose, as lines of code or as numbers.
class TextSource {
 public:
  std::string Word();
  // |words| words, the first capitalised, with a full stop.
  std::string Sentence(int words);
  std::string CodeLine(int max_columns);
  // A number below |below|.
  int Number(int below);

 private:
  uint64_t Next();
  uint64_t state_ = 12345;
};

// When |argv| asks for a child mode (the text inside an xterm), runs it and returns true
// with the process's exit status in |status|; otherwise returns false.
bool RunWorkloadChild(int argc, char** argv, int* status);

}  // namespace duvazedi

#endif  // BENCH_DESKTOP_DESKTOP_WORKLOAD_H_
