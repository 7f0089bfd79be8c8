// A private Xvfb screen for benchmarks, named by $DISPLAY, with a painter connected to it.
#ifndef BENCH_SUPPORT_PRIVATE_DISPLAY_H_
#define BENCH_SUPPORT_PRIVATE_DISPLAY_H_

#include <string>
#include <vector>

#include "tests/capture/x_root_painter.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {

class PrivateDisplay {
 public:
  // Starts a 24-bit |width| x |height| server (with |extra_args|), points $DISPLAY at it and
  // connects the painter; false with |error| when any of that fails.
  bool Start(int width, int height, std::string* error,
             const std::vector<std::string>& extra_args = {});

  XvfbProcess& xvfb() { return xvfb_; }
  XRootPainter& painter() { return painter_; }

 private:
  XvfbProcess xvfb_;
  XRootPainter painter_;
};

}  // namespace duvazedi

#endif  // BENCH_SUPPORT_PRIVATE_DISPLAY_H_
