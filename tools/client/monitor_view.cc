#include "tools/client/monitor_view.h"

#include <algorithm>

#include "duvazedi/proto/control.pb.h"

namespace duvazedi {

namespace {

// What a screen's coordinates may be; anything beyond is not a monitor.
constexpr int32_t kMaxCoordinate = 1 << 15;
constexpr size_t kMaxMonitors = 16;

}  // namespace

bool MonitorView::SetLayout(const protocol::MonitorLayout& layout) {
  const int before = shown();
  const ScreenRect before_rect =
      before == kWholeScreen ? ScreenRect() : monitors_[static_cast<size_t>(before)].rect;
  monitors_.clear();
  for (const protocol::MonitorRect& m : layout.monitors()) {
    if (monitors_.size() == kMaxMonitors) break;
    const int64_t right = static_cast<int64_t>(m.x()) + m.width();
    const int64_t bottom = static_cast<int64_t>(m.y()) + m.height();
    if (m.x() < 0 || m.y() < 0 || m.width() <= 0 || m.height() <= 0 || right > kMaxCoordinate ||
        bottom > kMaxCoordinate) {
      continue;
    }
    monitors_.push_back({ScreenRect::MakeXYWH(m.x(), m.y(), m.width(), m.height()),
                         m.name().substr(0, 64), m.primary()});
  }
  const int after = shown();
  return after != before ||
         (after != kWholeScreen && monitors_[static_cast<size_t>(after)].rect != before_rect);
}

int MonitorView::shown() const {
  return chosen_ >= 0 && static_cast<size_t>(chosen_) < monitors_.size() ? chosen_ : kWholeScreen;
}

ScreenRect MonitorView::Rect(const ScreenSize& picture) const {
  const ScreenRect whole = ScreenRect::MakeSize(picture);
  const int monitor = shown();
  if (monitor == kWholeScreen) return whole;
  const ScreenRect rect = monitors_[static_cast<size_t>(monitor)].rect.Intersection(whole);
  // A monitor beyond the picture (the screen shrank first): show the whole picture.
  return rect.is_empty() ? whole : rect;
}

ScreenPoint MonitorView::ToScreen(const ScreenSize& picture, int x, int y) const {
  const ScreenRect rect = Rect(picture);
  if (rect.is_empty()) return {0, 0};
  return {std::clamp(rect.left() + x, rect.left(), rect.right() - 1),
          std::clamp(rect.top() + y, rect.top(), rect.bottom() - 1)};
}

}  // namespace duvazedi
