// The disconnect bar on a real X desktop (Xvfb with openbox): where it shows and what it
// looks like, checked on screenshots; the button, the hot key, dragging, close requests.
#include "platform/gtk/disconnect_bar_gtk.h"

#include <gdk/gdkkeysyms.h>

#include <cmath>

#include "base/testing/test_name.h"
#include "platform/gtk/gtk_util.h"
#include "tests/windows/window_test.h"
#include "tests/windows/window_test_strings.h"

namespace duvazedi {
namespace {

constexpr uint16_t kCtrlAlt = GDK_CONTROL_MASK | GDK_MOD1_MASK;
constexpr uint32_t kGripShadow = 0x999999;

// The leftmost and rightmost columns of |box| holding text-dark pixels; {-1, -1} if none.
std::pair<int, int> InkColumns(const Screenshot& shot, const Box& box) {
  int left = -1, right = -1;
  for (int x = box.x; x < box.x + box.width; ++x) {
    for (int y = box.y; y < box.y + box.height; ++y) {
      if (!IsInk(shot.At(x, y))) continue;
      if (left < 0) left = x;
      right = x;
      break;
    }
  }
  return {left, right};
}

class DisconnectBarGtkTest : public WindowTest {
 protected:
  // Shows the bar and waits until the screen shows all of its border; the screenshot is
  // left in |shot_| and the border's bounds in |bounds_|.
  void ShowAndCapture(const UiStrings& strings, const std::string& username) {
    bar_.Show(strings, username, [this] { ++disconnects_; });
    ASSERT_TRUE(bar_.is_shown());
    Recapture();
  }
  void Recapture() {
    const int width = bar_.layout().width, height = bar_.layout().height;
    shot_ = CaptureWhen([&](const Screenshot& shot) {
      Box b = shot.BoundsOf(kBorderColour);
      return b.width == width && b.height == height;
    });
    bounds_ = shot_.BoundsOf(kBorderColour);
  }
  // Waits until no border is on the screen.
  bool BarGone() {
    return CaptureWhen([](const Screenshot& s) { return s.BoundsOf(kBorderColour).width == 0; })
               .BoundsOf(kBorderColour)
               .width == 0;
  }
  std::string ButtonText() const { return gtk_button_get_label(GTK_BUTTON(bar_.button())); }

  DisconnectBarGtk bar_;
  int disconnects_ = 0;
  Screenshot shot_;
  Box bounds_;
};

// The shape and the border as the screen shows them: a 5-pixel border of the bar's green
// on every side, and corners rounded with a 14-pixel radius, outside which the desktop
// shows through.
void ExpectRoundedGreenBorder(const Screenshot& shot, const Box& b) {
  const int right = b.x + b.width - 1, bottom = b.y + b.height - 1;
  const int mid_x = b.x + b.width / 2, mid_y = b.y + b.height / 2;
  for (int k = 0; k < DisconnectBarGtk::kBorderWidth; ++k) {
    EXPECT_EQ(shot.At(mid_x, b.y + k), kBorderColour) << "top, row " << k;
    EXPECT_EQ(shot.At(mid_x, bottom - k), kBorderColour) << "bottom, row " << k;
    EXPECT_EQ(shot.At(b.x + k, mid_y), kBorderColour) << "left, column " << k;
    EXPECT_EQ(shot.At(right - k, mid_y), kBorderColour) << "right, column " << k;
  }
  const int w = DisconnectBarGtk::kBorderWidth;
  EXPECT_NE(shot.At(mid_x, b.y + w), kBorderColour) << "the top border is thicker than 5";
  EXPECT_NE(shot.At(mid_x, bottom - w), kBorderColour);
  EXPECT_NE(shot.At(b.x + w + 1, mid_y), kBorderColour);
  EXPECT_NE(shot.At(right - w - 1, mid_y), kBorderColour);

  // In each corner square, pixels clearly outside the radius show the desktop, pixels
  // clearly inside belong to the bar.
  const double r = DisconnectBarGtk::kCornerRadius;
  int outside = 0, inside = 0;
  for (int dy = 0; dy < r; ++dy) {
    for (int dx = 0; dx < r; ++dx) {
      const double distance = std::hypot(r - dx - 0.5, r - dy - 0.5);
      const int xs[] = {b.x + dx, right - dx};
      const int ys[] = {b.y + dy, bottom - dy};
      for (int x : xs) {
        for (int y : ys) {
          if (distance > r + 1) {
            EXPECT_EQ(shot.At(x, y), TestDesktop::kRootColour) << "outside at " << x << "," << y;
            ++outside;
          } else if (distance < r - 1) {
            EXPECT_NE(shot.At(x, y), TestDesktop::kRootColour) << "inside at " << x << "," << y;
            ++inside;
          }
        }
      }
    }
  }
  EXPECT_GT(outside, 4 * 10);
  EXPECT_GT(inside, 4 * 100);
}

struct AppearanceCase {
  const char* name;  // of the screenshot
  bool right_to_left;
  const char* username;
};

class DisconnectBarAppearanceTest : public DisconnectBarGtkTest,
                                    public testing::WithParamInterface<AppearanceCase> {};

TEST_P(DisconnectBarAppearanceTest, BottomCentreOfTheWorkAreaRoundedWithAGreenBorder) {
  const AppearanceCase& c = GetParam();
  ShowAndCapture(c.right_to_left ? HebrewStrings() : UiStrings(), c.username);
  Save(shot_, std::string("disconnect_bar_") + c.name);

  // Centred on the work area (not the screen: the left panel shifts it), resting on the
  // bottom panel.
  const Box area = TestDesktop::WorkArea();
  const int width = bar_.layout().width, height = bar_.layout().height;
  EXPECT_EQ(bounds_,
            (Box{area.x + (area.width - width) / 2, area.y + area.height - height, width, height}));
  // The template's proportions at this font: 24 units high, a button 14 units high at most
  // a few pixels taller.
  const DialogUnits units = DialogUnits::Measure(gtk_widget_get_pango_context(bar_.window()));
  EXPECT_NEAR(height, units.Y(24), 6);
  ExpectRoundedGreenBorder(shot_, bounds_);

  // The parts, where GTK put them and where the screen shows them.
  const Box label = ScreenBox(bar_.label());
  const Box button = ScreenBox(bar_.button());
  const Box grip = {bounds_.x + bar_.layout().grips[0].x, bounds_.y + bar_.layout().grips[0].y,
                    bar_.layout().grips[0].width, bar_.layout().grips[0].height};
  EXPECT_EQ(shot_.At(grip.x, grip.y + grip.height / 2), kGripShadow);
  const auto [ink_left, ink_right] = InkColumns(shot_, label);
  ASSERT_GE(ink_left, 0) << "no text in the label";
  EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(bar_.label()))));
  if (!c.right_to_left) {
    EXPECT_LT(grip.x, label.x);
    EXPECT_LT(label.x + label.width, button.x);
    EXPECT_LE(ink_left - label.x, 2) << "left-to-right text starts at the label's left edge";
  } else {
    EXPECT_GT(grip.x, label.x + label.width);
    EXPECT_LT(button.x + button.width, label.x);
    EXPECT_LE(label.x + label.width - 1 - ink_right, 2)
        << "right-to-left text ends at the label's right edge";
  }
  // Both parts lie within the border.
  for (const Box& part : {label, button}) {
    EXPECT_GE(part.x, bounds_.x + DisconnectBarGtk::kBorderWidth);
    EXPECT_LE(part.x + part.width, bounds_.x + bounds_.width - DisconnectBarGtk::kBorderWidth);
    EXPECT_GE(part.y, bounds_.y + DisconnectBarGtk::kBorderWidth);
    EXPECT_LE(part.y + part.height, bounds_.y + bounds_.height - DisconnectBarGtk::kBorderWidth);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, DisconnectBarAppearanceTest,
                         testing::Values(AppearanceCase{"ltr", false, kShortName},
                                         AppearanceCase{"rtl", true, kShortName},
                                         AppearanceCase{"ltr_long_name", false, kLongName},
                                         AppearanceCase{"rtl_long_name", true, kLongName}),
                         base::NameMember());

TEST_F(DisconnectBarGtkTest, ALongNameWidensTheBarAndMovesTheButtonRight) {
  ShowAndCapture(UiStrings(), kShortName);
  const Screenshot short_shot = shot_;
  const Box short_bounds = bounds_;
  const Box short_button = ScreenBox(bar_.button());
  bar_.Hide();
  ShowAndCapture(UiStrings(), kLongName);
  const Box long_button = ScreenBox(bar_.button());

  // The bar grows by exactly the label's growth, which is the names' difference in width.
  GtkWidget* label = bar_.label();
  const int growth = bounds_.width - short_bounds.width;
  EXPECT_GT(growth, 100);
  EXPECT_EQ(growth,
            TextWidth(label, FormatSharingMessage(UiStrings().disconnect_message, kLongName)) -
                TextWidth(label, FormatSharingMessage(UiStrings().disconnect_message, kShortName)));
  // Within the bar the button moved right by that much and is otherwise the same, pixel for
  // pixel; the margin to the bar's right edge is unchanged.
  EXPECT_EQ(long_button.x - bounds_.x, short_button.x - short_bounds.x + growth);
  EXPECT_EQ(long_button.width, short_button.width);
  EXPECT_EQ(short_shot.Crop(short_button), shot_.Crop(long_button));
  EXPECT_EQ(bounds_.x + bounds_.width - (long_button.x + long_button.width),
            short_bounds.x + short_bounds.width - (short_button.x + short_button.width));
}

TEST_F(DisconnectBarGtkTest, AnOverlongNameIsEllipsizedSoTheButtonStaysOnTheScreen) {
  const std::string name = std::string(300, 'x') + "@example.com";
  ShowAndCapture(UiStrings(), name);
  Save(shot_, "disconnect_bar_overlong_name");
  const Box area = TestDesktop::WorkArea();
  EXPECT_EQ(bounds_.width, area.width);
  EXPECT_EQ(bounds_.x, area.x);
  EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(bar_.label()))));
  const Box button = ScreenBox(bar_.button());
  EXPECT_LE(button.x + button.width, area.x + area.width - DisconnectBarGtk::kBorderWidth);
}

TEST_F(DisconnectBarGtkTest, StaysAboveOtherWindows) {
  ShowAndCapture(UiStrings(), kShortName);
  const Box before = bounds_;
  // An ordinary window over the whole work area, raised and focused after the bar.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const Box area = TestDesktop::WorkArea();
  gtk_window_move(GTK_WINDOW(other), area.x, area.y);
  gtk_window_set_default_size(GTK_WINDOW(other), area.width, area.height);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(WaitForFocus(other));
  Recapture();
  Save(shot_, "disconnect_bar_above_other_window");
  EXPECT_EQ(bounds_, before);
  gtk_widget_destroy(other);
}

TEST_F(DisconnectBarGtkTest, ClickingDisconnectRunsTheCallbackOnceAndRemovesTheBar) {
  ShowAndCapture(UiStrings(), kShortName);
  const Box button = ScreenBox(bar_.button());
  desktop_->Click(Centre(button).x, Centre(button).y);
  ASSERT_TRUE(RunUntil([&] { return disconnects_ > 0; }));
  EXPECT_FALSE(bar_.is_shown());
  EXPECT_TRUE(BarGone());
  // Neither the click nor the hot key do anything more once the bar has gone.
  desktop_->Click(Centre(button).x, Centre(button).y);
  desktop_->PressKeys({GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Escape});
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(disconnects_, 1);
}

// Lock keys on while the hot key is pressed.
class DisconnectBarHotKeyTest : public DisconnectBarGtkTest,
                                public testing::WithParamInterface<std::vector<uint32_t>> {
 protected:
  void TapLocks() {
    for (uint32_t lock : GetParam()) desktop_->TapKey(lock);
  }
};

TEST_P(DisconnectBarHotKeyTest, CtrlAltEscRunsTheCallbackOnceAndRemovesTheBar) {
  ShowAndCapture(UiStrings(), kShortName);
  EXPECT_TRUE(bar_.has_hot_key());
  EXPECT_EQ(ButtonText(), "Disconnect (Ctrl+Alt+Esc)");
  TapLocks();
  desktop_->PressKeys({GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Escape});
  const bool pressed = RunUntil([&] { return disconnects_ > 0; });
  TapLocks();  // the locks off again for the next test
  ASSERT_TRUE(pressed);
  EXPECT_FALSE(bar_.is_shown());
  EXPECT_TRUE(BarGone());
  desktop_->PressKeys({GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Escape});
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(disconnects_, 1);
}

INSTANTIATE_TEST_SUITE_P(
    LockKeys, DisconnectBarHotKeyTest,
    testing::Values(std::vector<uint32_t>{}, std::vector<uint32_t>{GDK_KEY_Num_Lock},
                    std::vector<uint32_t>{GDK_KEY_Caps_Lock},
                    std::vector<uint32_t>{GDK_KEY_Num_Lock, GDK_KEY_Caps_Lock}),
    [](const auto& info) {
      std::string name;
      for (uint32_t key : info.param) name += key == GDK_KEY_Num_Lock ? "NumLock" : "CapsLock";
      return name.empty() ? std::string("NoLock") : name;
    });

TEST_F(DisconnectBarGtkTest, AHotKeyHeldByAnotherProgramLeavesTheButtonWithoutTheShortcut) {
  ASSERT_TRUE(desktop_->GrabKey(GDK_KEY_Escape, kCtrlAlt));
  ShowAndCapture(UiStrings(), kShortName);
  EXPECT_FALSE(bar_.has_hot_key());
  EXPECT_EQ(ButtonText(), "Disconnect");
  Save(shot_, "disconnect_bar_without_hot_key");
  // The key goes to the program holding it; the bar stays.
  desktop_->PressKeys({GDK_KEY_Control_L, GDK_KEY_Alt_L, GDK_KEY_Escape});
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(disconnects_, 0);
  EXPECT_TRUE(bar_.is_shown());
  // The button still works.
  const Box button = ScreenBox(bar_.button());
  desktop_->Click(Centre(button).x, Centre(button).y);
  EXPECT_TRUE(RunUntil([&] { return disconnects_ == 1; }));
  desktop_->UngrabKey(GDK_KEY_Escape, kCtrlAlt);
}

TEST_F(DisconnectBarGtkTest, APartlyHeldHotKeyIsNotKeptAtAll) {
  // Another program holds the combination only with Num Lock on.
  ASSERT_TRUE(desktop_->GrabKey(GDK_KEY_Escape, kCtrlAlt | GDK_MOD2_MASK));
  ShowAndCapture(UiStrings(), kShortName);
  EXPECT_FALSE(bar_.has_hot_key());
  EXPECT_EQ(ButtonText(), "Disconnect");
  // What the bar was granted it gave back: the plain combination is free for others.
  EXPECT_TRUE(desktop_->GrabKey(GDK_KEY_Escape, kCtrlAlt));
  desktop_->UngrabKey(GDK_KEY_Escape, kCtrlAlt);
  desktop_->UngrabKey(GDK_KEY_Escape, kCtrlAlt | GDK_MOD2_MASK);
}

TEST_F(DisconnectBarGtkTest, HideReleasesTheHotKeyAndTheBarCanBeShownAgain) {
  ShowAndCapture(UiStrings(), kShortName);
  ASSERT_TRUE(bar_.has_hot_key());
  EXPECT_FALSE(desktop_->GrabKey(GDK_KEY_Escape, kCtrlAlt)) << "the bar holds the hot key";
  bar_.Hide();
  EXPECT_TRUE(BarGone());
  EXPECT_TRUE(desktop_->GrabKey(GDK_KEY_Escape, kCtrlAlt));
  desktop_->UngrabKey(GDK_KEY_Escape, kCtrlAlt);
  bar_.Hide();  // hiding twice is harmless

  ShowAndCapture(HebrewStrings(), kShortName);
  EXPECT_TRUE(bar_.has_hot_key());
  EXPECT_EQ(ButtonText(), "ניתוק (Ctrl+Alt+Esc)");
  EXPECT_EQ(disconnects_, 0);
}

// Changed while shown, the label says so at once; the bar stays where the local user put it
// and keeps the hot key. The choice also holds for the next Show.
TEST_F(DisconnectBarGtkTest, WatchOnlyChangesTheLabelInPlace) {
  ShowAndCapture(UiStrings(), kShortName);
  const Box shown = bounds_;
  gtk_window_move(GTK_WINDOW(bar_.window()), shown.x - 100, shown.y - 200);
  shot_ = CaptureWhen(
      [&](const Screenshot& s) { return s.BoundsOf(kBorderColour).x == shown.x - 100; });
  const Box moved = shot_.BoundsOf(kBorderColour);
  ASSERT_EQ(moved.y, shown.y - 200);

  bar_.SetWatchOnly(true);
  ASSERT_TRUE(bar_.is_shown());
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(bar_.label()))),
            std::string("Your desktop is currently being shared with \u2068") + kShortName +
                "\u2069, who can only watch.");
  Recapture();
  EXPECT_EQ(bounds_.x, moved.x);
  EXPECT_EQ(bounds_.y, moved.y);
  EXPECT_GT(bounds_.width, moved.width);
  EXPECT_TRUE(bar_.has_hot_key());
  EXPECT_FALSE(desktop_->GrabKey(GDK_KEY_Escape, kCtrlAlt)) << "the bar holds the hot key";

  bar_.Hide();
  ShowAndCapture(UiStrings(), kShortName);
  EXPECT_NE(std::string::npos,
            std::string(gtk_label_get_text(GTK_LABEL(bar_.label()))).find("can only watch"));
  bar_.SetWatchOnly(false);
  EXPECT_EQ(std::string::npos,
            std::string(gtk_label_get_text(GTK_LABEL(bar_.label()))).find("can only watch"));
  EXPECT_EQ(disconnects_, 0);
}

TEST_F(DisconnectBarGtkTest, CloseRequestsAreIgnored) {
  ShowAndCapture(UiStrings(), kShortName);
  gtk_window_present(GTK_WINDOW(bar_.window()));
  ASSERT_TRUE(WaitForFocus(bar_.window()));
  desktop_->PressKeys({GDK_KEY_Alt_L, GDK_KEY_F4});
  // The window manager did ask the bar to close...
  ASSERT_TRUE(RunUntil([&] { return close_requests(bar_.window()) > 0; }));
  RunFor(base::TimeDelta::FromMilliseconds(100));
  // ... and the bar is still there, on the screen where it was.
  const Box before = bounds_;
  ASSERT_TRUE(bar_.is_shown());
  Recapture();
  EXPECT_EQ(bounds_, before);
  EXPECT_EQ(disconnects_, 0);
}

TEST_F(DisconnectBarGtkTest, DraggingAnywhereOnTheBarMovesIt) {
  ShowAndCapture(UiStrings(), kShortName);
  const Box before = bounds_;
  // Grab it by the label, away from the button.
  const Box label = ScreenBox(bar_.label());
  const int x = label.x + 20, y = Centre(label).y;
  desktop_->MovePointer(x, y);
  desktop_->PressButton(1);
  RunFor(base::TimeDelta::FromMilliseconds(100));  // GTK hands the move to the window manager
  for (int step = 1; step <= 5; ++step) {
    desktop_->MovePointer(x - 30 * step, y - 60 * step);
    RunFor(base::TimeDelta::FromMilliseconds(20));
  }
  desktop_->ReleaseButton(1);
  shot_ = CaptureWhen([&](const Screenshot& s) {
    return s.BoundsOf(kBorderColour) ==
           Box{before.x - 150, before.y - 300, before.width, before.height};
  });
  EXPECT_EQ(shot_.BoundsOf(kBorderColour),
            (Box{before.x - 150, before.y - 300, before.width, before.height}));
  EXPECT_EQ(disconnects_, 0);
}

}  // namespace
}  // namespace duvazedi
