// A browser-like page for the desktop benchmark: Debian's Chromium shows a long generated
// page of text, tables, code and photographs and scrolls it steadily, as someone reading.
// The page reports where its photographs are in its title, so that the benchmark can tell
// text pixels from photographs.
#ifndef BENCH_DESKTOP_PAGE_WORKLOAD_H_
#define BENCH_DESKTOP_PAGE_WORKLOAD_H_

#include <sys/types.h>

#include <string>
#include <vector>

struct xcb_connection_t;

namespace duvazedi {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class PageWorkload {
 public:
  PageWorkload() = default;
  PageWorkload(const PageWorkload&) = delete;
  PageWorkload& operator=(const PageWorkload&) = delete;
  ~PageWorkload();

  // Writes the page into a temporary folder and starts Chromium on |display| filling the
  // screen; false with |error| when it cannot.
  bool Start(const std::string& display, int width, int height, std::string* error);
  // Stops the browser where it is (its processes are stopped, the picture stays).
  void Freeze();
  void Stop();
  // The photographs on the screen as the page last reported them; false when the page
  // has not reported yet.
  bool PhotoRects(xcb_connection_t* connection, std::vector<PixelRect>* rects) const;

 private:
  bool WritePage(int width, std::string* error);

  std::string folder_;
  pid_t browser_ = -1;
  bool frozen_ = false;
};

// A smooth, colourful texture of |size| x |size| pixels (0x00RRGGBB) standing in for a
// photograph.
std::vector<uint32_t> NaturalTexture(int size);

}  // namespace duvazedi

#endif  // BENCH_DESKTOP_PAGE_WORKLOAD_H_
