// The continue prompt on a real X desktop (Xvfb with openbox): where it shows and what it
// looks like, checked on screenshots; its answers and close requests.
#include "platform/gtk/continue_dialog_gtk.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <vector>

#include "base/testing/test_name.h"
#include "tests/windows/window_test.h"
#include "tests/windows/window_test_strings.h"

namespace duvazedi {
namespace {

class ContinueDialogGtkTest : public WindowTest {
 protected:
  // Shows the prompt and waits until the screen shows its buttons' texts.
  void ShowAndCapture(const UiStrings& strings) {
    dialog_.Show(strings, [this](bool answer) { answers_.push_back(answer); });
    ASSERT_TRUE(dialog_.is_shown());
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(dialog_.window()); }));
    shot_ = CaptureWhen([&](const Screenshot& shot) {
      return shot.InkPixels(ScreenBox(dialog_.continue_button())) > 20 &&
             shot.InkPixels(ScreenBox(dialog_.stop_button())) > 20 &&
             shot.InkPixels(ScreenBox(dialog_.prompt())) > 100;
    });
  }
  bool DialogGone(const Box& where) {
    Screenshot shot = CaptureWhen([&](const Screenshot& s) {
      return s.At(Centre(where).x, Centre(where).y) == TestDesktop::kRootColour;
    });
    return shot.At(Centre(where).x, Centre(where).y) == TestDesktop::kRootColour;
  }

  ContinueDialogGtk dialog_;
  std::vector<bool> answers_;
  Screenshot shot_;
};

class ContinueDialogAppearanceTest : public ContinueDialogGtkTest,
                                     public testing::WithParamInterface<bool> {};

TEST_P(ContinueDialogAppearanceTest, CentredOnTheWorkAreaWithTheDefaultButtonFocused) {
  const bool right_to_left = GetParam();
  ShowAndCapture(right_to_left ? HebrewStrings() : UiStrings());
  Save(shot_, right_to_left ? "continue_dialog_rtl" : "continue_dialog_ltr");

  GtkWidget* window = dialog_.window();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Zevodederi");
  const Box client = ScreenBox(window);
  EXPECT_EQ(client.width, dialog_.layout().width);
  EXPECT_EQ(client.height, dialog_.layout().height);
  // The template's proportions at this font: 221 x 58 units, unless the texts need more.
  const DialogUnits units = DialogUnits::Measure(gtk_widget_get_pango_context(window));
  EXPECT_EQ(client.width, units.X(221));
  EXPECT_NEAR(client.height, units.Y(58), 10);

  // Framed with a title by the window manager, the frame inside the work area and the
  // dialog in its middle.
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
  EXPECT_GT(frame.height, client.height + 10) << "no title bar";
  const Box area = TestDesktop::WorkArea();
  EXPECT_GE(frame.x, area.x);
  EXPECT_GE(frame.y, area.y);
  EXPECT_LE(frame.x + frame.width, area.x + area.width);
  EXPECT_LE(frame.y + frame.height, area.y + area.height);
  EXPECT_NEAR(Centre(client).x, Centre(area).x, 10);
  EXPECT_NEAR(Centre(client).y, Centre(area).y, 30);
  // It asks the window manager to offer moving only: no close, minimise, maximise or
  // resize (Motif hints: the functions field is valid and holds "move"; whether the
  // window manager's title bar follows is up to it).
  const std::vector<uint32_t> hints = desktop_->Property32(XWindowId(window), "_MOTIF_WM_HINTS");
  ASSERT_GE(hints.size(), 2u);
  EXPECT_TRUE(hints[0] & 1);
  EXPECT_EQ(hints[1], 4u);

  // The prompt wraps onto several lines, all of them shown; Continue is the default and has
  // the focus, on the reading direction's far side.
  PangoLayout* prompt = gtk_label_get_layout(GTK_LABEL(dialog_.prompt()));
  EXPECT_GE(pango_layout_get_line_count(prompt), 2);
  int prompt_height = 0;
  pango_layout_get_pixel_size(prompt, nullptr, &prompt_height);
  EXPECT_LE(prompt_height, ScreenBox(dialog_.prompt()).height);
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(window)), dialog_.continue_button());
  EXPECT_TRUE(gtk_widget_has_focus(dialog_.continue_button()));
  const Box stop = ScreenBox(dialog_.stop_button());
  const Box go_on = ScreenBox(dialog_.continue_button());
  EXPECT_EQ(stop.y, go_on.y);
  if (right_to_left) {
    EXPECT_LT(go_on.x, stop.x);
  } else {
    EXPECT_GT(go_on.x, stop.x);
  }
  for (const Box& part : {stop, go_on, ScreenBox(dialog_.prompt())}) {
    EXPECT_GE(part.x, client.x);
    EXPECT_LE(part.x + part.width, client.x + client.width);
    EXPECT_LE(part.y + part.height, client.y + client.height);
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, ContinueDialogAppearanceTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "rtl" : "ltr"; });

struct AnswerCase {
  const char* name;
  bool press_continue;
};

class ContinueDialogAnswerTest : public ContinueDialogGtkTest,
                                 public testing::WithParamInterface<AnswerCase> {};

TEST_P(ContinueDialogAnswerTest, AButtonAnswersOnceAndRemovesTheDialog) {
  ShowAndCapture(UiStrings());
  const Box client = ScreenBox(dialog_.window());
  const Box button =
      ScreenBox(GetParam().press_continue ? dialog_.continue_button() : dialog_.stop_button());
  desktop_->Click(Centre(button).x, Centre(button).y);
  ASSERT_TRUE(RunUntil([&] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, std::vector<bool>{GetParam().press_continue});
  EXPECT_FALSE(dialog_.is_shown());
  EXPECT_TRUE(DialogGone(client));
  desktop_->Click(Centre(button).x, Centre(button).y);
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(answers_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ContinueDialogAnswerTest,
                         testing::Values(AnswerCase{"Continue", true},
                                         AnswerCase{"StopSharing", false}),
                         base::NameMember());

TEST_F(ContinueDialogGtkTest, EnterPressesContinue) {
  ShowAndCapture(UiStrings());
  ASSERT_TRUE(WaitForFocus(dialog_.window()));
  desktop_->PressKeys({GDK_KEY_Return});
  ASSERT_TRUE(RunUntil([&] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, std::vector<bool>{true});
}

TEST_F(ContinueDialogGtkTest, CloseRequestsAreIgnored) {
  ShowAndCapture(UiStrings());
  ASSERT_TRUE(WaitForFocus(dialog_.window()));
  desktop_->PressKeys({GDK_KEY_Alt_L, GDK_KEY_F4});
  // The window manager did ask the dialog to close, and it is still there.
  ASSERT_TRUE(RunUntil([&] { return close_requests(dialog_.window()) > 0; }));
  RunFor(base::TimeDelta::FromMilliseconds(100));
  ASSERT_TRUE(dialog_.is_shown());
  EXPECT_TRUE(gtk_widget_get_mapped(dialog_.window()));
  Screenshot shot = desktop_->Capture();
  EXPECT_GT(shot.InkPixels(ScreenBox(dialog_.continue_button())), 20);
  EXPECT_TRUE(answers_.empty());
}

TEST_F(ContinueDialogGtkTest, HideNeverAnswersAndTheDialogCanBeShownAgain) {
  dialog_.Hide();  // never shown: nothing happens
  ShowAndCapture(UiStrings());
  const Box client = ScreenBox(dialog_.window());
  dialog_.Hide();
  EXPECT_FALSE(dialog_.is_shown());
  EXPECT_TRUE(DialogGone(client));
  dialog_.Hide();
  RunFor(base::TimeDelta::FromMilliseconds(50));
  EXPECT_TRUE(answers_.empty());

  ShowAndCapture(HebrewStrings());
  const Box button = ScreenBox(dialog_.stop_button());
  desktop_->Click(Centre(button).x, Centre(button).y);
  ASSERT_TRUE(RunUntil([&] { return !answers_.empty(); }));
  EXPECT_EQ(answers_, std::vector<bool>{false});
}

}  // namespace
}  // namespace duvazedi
