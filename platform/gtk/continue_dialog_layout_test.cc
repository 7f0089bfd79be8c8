// The continue prompt's geometry from its template.
#include "platform/gtk/continue_dialog_layout.h"

#include <gtest/gtest.h>

#include "platform/gtk/testing/gdk_rectangle_test_util.h"

namespace duvazedi {
namespace {

// At these sizes X(n) is exactly 2n, while Y rounds: Y(7) is (119 + 4) / 8 = 15.
constexpr DialogUnits kUnits = {8, 17};

// Every measure here fits the template: both minimum widths are below X(98) = 196, the minimum
// heights equal Y(14) = 30, and the prompt's 51 is below Y(30) = 64. Each test then changes what
// it needs to outgrow.
ContinueDialogMeasures TemplateMeasures() {
  ContinueDialogMeasures m;
  m.units = kUnits;
  m.stop_minimum = {110, 30};
  m.continue_minimum = {90, 30};
  m.prompt_height_for_width = [](int) { return 51; };  // three lines
  return m;
}

TEST(ContinueDialogLayoutTest, FittingTextsKeepTheTemplate) {
  ContinueDialogLayout layout = LayOutContinueDialog(TemplateMeasures());
  // 221 x 58 units; prompt 7,7 207x30; Stop Sharing 7,38 and Continue 116,38, 98x14.
  EXPECT_EQ(layout.width, 442);
  EXPECT_EQ(layout.height, 123);
  EXPECT_EQ(layout.prompt, (GdkRectangle{14, 15, 414, 64}));
  EXPECT_EQ(layout.stop_button, (GdkRectangle{14, 81, 196, 30}));
  EXPECT_EQ(layout.continue_button, (GdkRectangle{232, 81, 196, 30}));
}

// The prompt outgrows its 64 pixels by 36, and both the buttons and the bottom edge move by that
// amount.
TEST(ContinueDialogLayoutTest, ALongerPromptPushesTheButtonsDown) {
  ContinueDialogMeasures m = TemplateMeasures();
  int asked_width = 0;
  m.prompt_height_for_width = [&asked_width](int width) {
    asked_width = width;
    return 100;
  };
  ContinueDialogLayout layout = LayOutContinueDialog(m);
  // The prompt is measured at the final width less both margins, 442 - 28.
  EXPECT_EQ(asked_width, 414);
  EXPECT_EQ(layout.prompt.height, 100);
  EXPECT_EQ(layout.stop_button.y, 81 + 36);
  EXPECT_EQ(layout.continue_button.y, 81 + 36);
  EXPECT_EQ(layout.height, 123 + 36);
}

// Only Continue asks for more, yet both buttons take its height of 36, 6 above the template's 30;
// the widths stay separate.
TEST(ContinueDialogLayoutTest, WideOrTallButtonsGrowTheDialog) {
  ContinueDialogMeasures m = TemplateMeasures();
  m.continue_minimum = {300, 36};
  ContinueDialogLayout layout = LayOutContinueDialog(m);
  EXPECT_EQ(layout.continue_button.width, 300);
  EXPECT_EQ(layout.stop_button.width, 196);
  EXPECT_EQ(layout.width, 14 + 196 + 22 + 300 + 14);
  EXPECT_EQ(layout.prompt.width, layout.width - 28);
  EXPECT_EQ(layout.continue_button.x + layout.continue_button.width, layout.width - 14);
  EXPECT_EQ(layout.stop_button.height, 36);
  EXPECT_EQ(layout.height, 123 + 6);
}

// Unequal button widths tell a true mirror from a mere swap of positions. The dialog is 14 + 250 +
// 22 + 196 + 14 = 496 wide, so Stop Sharing moves from 14 to 232 and Continue from 286 to 14.
TEST(ContinueDialogLayoutTest, RightToLeftMirrorsEveryPart) {
  ContinueDialogMeasures m = TemplateMeasures();
  m.stop_minimum = {250, 30};
  ContinueDialogLayout ltr = LayOutContinueDialog(m);
  m.right_to_left = true;
  ContinueDialogLayout rtl = LayOutContinueDialog(m);
  ASSERT_EQ(rtl.width, ltr.width);
  // Takes a copy, so the left-to-right layout stays intact for the later comparisons.
  auto mirrored = [&](GdkRectangle r) {
    r.x = ltr.width - r.x - r.width;
    return r;
  };
  EXPECT_EQ(rtl.prompt, mirrored(ltr.prompt));
  EXPECT_EQ(rtl.stop_button, mirrored(ltr.stop_button));
  EXPECT_EQ(rtl.continue_button, mirrored(ltr.continue_button));
  EXPECT_LT(rtl.continue_button.x, rtl.stop_button.x);
}

}  // namespace
}  // namespace duvazedi
