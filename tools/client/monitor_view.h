// Which part of the host's screen the helper looks at: the whole screen, or one of the
// host's monitors (the "monitors" extension). The host tells the monitors whenever they
// change; a monitor the helper chose that goes away leaves the whole screen shown, and
// comes back into view if a monitor takes its place again.
//
// Positions the helper points at are in the view's own pixels; ToScreen puts them on the
// host's screen, so that a click on the second monitor's corner lands there.
#ifndef TOOLS_CLIENT_MONITOR_VIEW_H_
#define TOOLS_CLIENT_MONITOR_VIEW_H_

#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

namespace protocol {
class MonitorLayout;
}  // namespace protocol

class MonitorView {
 public:
  // A monitor as the host said: its rectangle on the screen and its name.
  struct Monitor {
    ScreenRect rect;
    std::string name;
    bool primary = false;
  };

  static constexpr int kWholeScreen = -1;

  // The host's monitors now. Rectangles that are empty, lie outside the bounds a screen
  // may have or come beyond the first 16 are dropped. True when the rectangle shown on a
  // picture may have changed.
  bool SetLayout(const protocol::MonitorLayout& layout);
  const std::vector<Monitor>& monitors() const { return monitors_; }

  // The monitor to show (0 for the first), or kWholeScreen.
  void Choose(int monitor) { chosen_ = monitor; }
  int chosen() const { return chosen_; }
  // The monitor shown now: the one chosen if the host has it, else kWholeScreen.
  int shown() const;

  // The part of a |picture| of this size that is shown: the chosen monitor's rectangle
  // within it, or the whole picture.
  ScreenRect Rect(const ScreenSize& picture) const;
  // A point of the view (its own pixels) on the host's screen, kept within the view.
  ScreenPoint ToScreen(const ScreenSize& picture, int x, int y) const;

 private:
  std::vector<Monitor> monitors_;
  int chosen_ = kWholeScreen;
};

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_MONITOR_VIEW_H_
