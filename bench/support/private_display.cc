/*
 * Brings up the server first, then the environment, then the painter, stopping at the first
 * failure.
 */
#include "bench/support/private_display.h"

#include <stdlib.h>

namespace duvazedi {

bool PrivateDisplay::Start(int width, int height, std::string* error,
                           const std::vector<std::string>& extra_args) {
  if (!xvfb_.Start(std::to_string(width) + "x" + std::to_string(height) + "x24", extra_args)) {
    *error = "Xvfb did not start: " + xvfb_.error();
    return false;
  }
  // Replaces an inherited DISPLAY, so code in this process that later opens the default display
  // reaches this server.
  setenv("DISPLAY", xvfb_.display().c_str(), 1);
  if (!painter_.Connect(xvfb_.display())) {
    *error = "cannot draw on " + xvfb_.display();
    return false;
  }
  return true;
}

}  // namespace duvazedi
