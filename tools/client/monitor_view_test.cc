#include "tools/client/monitor_view.h"

#include <gtest/gtest.h>

#include "duvazedi/proto/control.pb.h"

namespace duvazedi {
namespace {

protocol::MonitorLayout Layout(std::initializer_list<ScreenRect> rects) {
  protocol::MonitorLayout layout;
  for (const ScreenRect& rect : rects) {
    protocol::MonitorRect* m = layout.add_monitors();
    m->set_x(rect.left());
    m->set_y(rect.top());
    m->set_width(rect.width());
    m->set_height(rect.height());
  }
  return layout;
}

const ScreenSize kScreen(1824, 768);
const ScreenRect kLeft = ScreenRect::MakeXYWH(0, 0, 1024, 768);
const ScreenRect kRight = ScreenRect::MakeXYWH(1024, 0, 800, 600);

TEST(MonitorViewTest, TheChosenMonitorIsShownAndPointsLandOnIt) {
  MonitorView view;
  view.Choose(1);
  EXPECT_EQ(ScreenRect::MakeSize(kScreen), view.Rect(kScreen));  // before the host tells
  EXPECT_TRUE(view.SetLayout(Layout({kLeft, kRight})));
  EXPECT_EQ(1, view.shown());
  EXPECT_EQ(kRight, view.Rect(kScreen));
  EXPECT_EQ((ScreenPoint{1034, 20}), view.ToScreen(kScreen, 10, 20));
  // Beyond the view's edge: its last pixel, never the neighbouring monitor.
  EXPECT_EQ((ScreenPoint{1823, 599}), view.ToScreen(kScreen, 5000, 5000));
  EXPECT_EQ((ScreenPoint{1024, 0}), view.ToScreen(kScreen, -3, -3));
}

TEST(MonitorViewTest, FollowsMonitorsRemovedAndAddedAgain) {
  MonitorView view;
  view.Choose(1);
  view.SetLayout(Layout({kLeft, kRight}));
  EXPECT_FALSE(view.SetLayout(Layout({kLeft, kRight})));  // nothing changed
  EXPECT_TRUE(view.SetLayout(Layout({})));                // the second monitor went
  EXPECT_EQ(MonitorView::kWholeScreen, view.shown());
  EXPECT_EQ(ScreenRect::MakeSize(kScreen), view.Rect(kScreen));
  EXPECT_TRUE(view.SetLayout(Layout({kLeft, ScreenRect::MakeXYWH(1024, 0, 640, 480)})));
  EXPECT_EQ(ScreenRect::MakeXYWH(1024, 0, 640, 480), view.Rect(kScreen));
  // A monitor beyond a picture that shrank first: the whole picture.
  EXPECT_EQ(ScreenRect::MakeSize(ScreenSize(1024, 768)), view.Rect(ScreenSize(1024, 768)));
}

TEST(MonitorViewTest, DropsRectanglesNoScreenHas) {
  MonitorView view;
  protocol::MonitorLayout layout =
      Layout({kLeft, ScreenRect::MakeXYWH(-5, 0, 10, 10), ScreenRect::MakeXYWH(0, 0, 0, 10),
              ScreenRect::MakeXYWH(30000, 0, 5000, 10)});
  protocol::MonitorRect* huge = layout.add_monitors();
  huge->set_x(0x7fffffff);
  huge->set_width(0x7fffffff);
  huge->set_height(1);
  for (int i = 0; i < 20; ++i) *layout.add_monitors() = layout.monitors(0);
  view.SetLayout(layout);
  ASSERT_EQ(16u, view.monitors().size());
  EXPECT_EQ(kLeft, view.monitors()[0].rect);
}

}  // namespace
}  // namespace duvazedi
