// The disconnect bar's geometry from its template, and the sharing-with text.
#include "platform/gtk/disconnect_bar_layout.h"

#include <gtest/gtest.h>

#include "platform/gtk/testing/gdk_rectangle_test_util.h"

namespace duvazedi {
namespace {

// Sans 10 on a 96-dpi screen: 8 x 17 pixels.
constexpr DialogUnits kUnits = {8, 17};

// Texts as wide as the template's placeholders, controls that fit the template.
DisconnectBarMeasures TemplateMeasures() {
  DisconnectBarMeasures m;
  m.units = kUnits;
  m.label_placeholder_width = m.label_text_width = 80;
  m.button_placeholder_width = m.button_text_width = 120;
  m.label_minimum = {80, 17};
  m.button_minimum = {130, 28};
  return m;
}

TEST(DisconnectBarLayoutTest, PlaceholderTextsKeepTheTemplate) {
  DisconnectBarLayout layout = LayOutDisconnectBar(TemplateMeasures());
  // 145 x 24 units; label 18,7 43x8 (moved down a unit to the button's midline); button
  // 68,5 70x14; grips 6,6 and 8,6 1x12.
  EXPECT_EQ(layout.width, 290);
  EXPECT_EQ(layout.height, 51);
  EXPECT_EQ(layout.label, (GdkRectangle{36, 17, 86, 17}));
  EXPECT_EQ(layout.button, (GdkRectangle{136, 11, 140, 30}));
  EXPECT_EQ(layout.grips[0], (GdkRectangle{12, 13, 2, 26}));
  EXPECT_EQ(layout.grips[1], (GdkRectangle{16, 13, 2, 26}));
  EXPECT_FALSE(layout.label_shortened);
}

TEST(DisconnectBarLayoutTest, LongerTextsWidenTheBarAndMoveTheButtonRight) {
  DisconnectBarMeasures m = TemplateMeasures();
  m.label_text_width += 150;
  m.label_minimum.width += 150;
  m.button_text_width += 40;
  m.button_minimum.width += 40;
  DisconnectBarLayout layout = LayOutDisconnectBar(m);
  EXPECT_EQ(layout.width, 290 + 150 + 40);
  EXPECT_EQ(layout.label, (GdkRectangle{36, 17, 86 + 150, 17}));
  EXPECT_EQ(layout.button, (GdkRectangle{136 + 150, 11, 140 + 40, 30}));
  // The gap between label and button and the right margin stay the template's.
  EXPECT_EQ(layout.button.x - (layout.label.x + layout.label.width), 136 - (36 + 86));
  EXPECT_EQ(layout.width - (layout.button.x + layout.button.width), 290 - (136 + 140));
}

TEST(DisconnectBarLayoutTest, ShorterTextsNarrowTheBar) {
  DisconnectBarMeasures m = TemplateMeasures();
  m.label_text_width -= 20;
  m.label_minimum.width -= 20;
  DisconnectBarLayout layout = LayOutDisconnectBar(m);
  EXPECT_EQ(layout.width, 270);
  EXPECT_EQ(layout.label.width, 66);
  EXPECT_EQ(layout.button.x, 116);
}

TEST(DisconnectBarLayoutTest, ControlsNeverGetSmallerThanTheToolkitDrawsThem) {
  DisconnectBarMeasures m = TemplateMeasures();
  // The theme pads buttons more than the template allowed for, and draws them taller.
  m.button_minimum = {170, 34};
  m.label_minimum = {95, 17};
  DisconnectBarLayout layout = LayOutDisconnectBar(m);
  EXPECT_EQ(layout.label.width, 95);
  EXPECT_EQ(layout.button.x, 136 + 95 - 86);
  EXPECT_EQ(layout.button.width, 170);
  // Four pixels taller: the bar grows by as much, the button keeps the template's top and
  // bottom margins, the label stays on the button's midline, the grips grow with the bar.
  EXPECT_EQ(layout.height, 55);
  EXPECT_EQ(layout.button, (GdkRectangle{145, 11, 170, 34}));
  EXPECT_EQ(layout.height - (layout.button.y + layout.button.height), 51 - (11 + 30));
  EXPECT_EQ(layout.label.y, 11 + (34 - 17) / 2);
  EXPECT_EQ(layout.grips[0], (GdkRectangle{12, 13, 2, 30}));
  EXPECT_EQ(layout.width, 290 + (95 - 86) + (170 - 140));
}

TEST(DisconnectBarLayoutTest, RightToLeftMirrorsEveryPart) {
  DisconnectBarMeasures m = TemplateMeasures();
  m.label_text_width += 60;
  m.label_minimum.width += 60;
  DisconnectBarLayout ltr = LayOutDisconnectBar(m);
  m.right_to_left = true;
  DisconnectBarLayout rtl = LayOutDisconnectBar(m);
  ASSERT_EQ(rtl.width, ltr.width);
  ASSERT_EQ(rtl.height, ltr.height);
  auto mirrored = [&](GdkRectangle r) {
    r.x = ltr.width - r.x - r.width;
    return r;
  };
  EXPECT_EQ(rtl.label, mirrored(ltr.label));
  EXPECT_EQ(rtl.button, mirrored(ltr.button));
  EXPECT_EQ(rtl.grips[0], mirrored(ltr.grips[0]));
  EXPECT_EQ(rtl.grips[1], mirrored(ltr.grips[1]));
  // The button is now on the left, the grips on the right.
  EXPECT_LT(rtl.button.x, rtl.label.x);
  EXPECT_GT(rtl.grips[0].x, rtl.label.x + rtl.label.width);
}

TEST(DisconnectBarLayoutTest, AVeryLongLabelIsShortenedToFitTheWorkArea) {
  DisconnectBarMeasures m = TemplateMeasures();
  m.label_text_width += 3000;
  m.label_minimum.width += 3000;
  m.max_width = 1024;
  DisconnectBarLayout layout = LayOutDisconnectBar(m);
  EXPECT_EQ(layout.width, 1024);
  EXPECT_TRUE(layout.label_shortened);
  EXPECT_EQ(layout.label.width, 86 + (1024 - 290));
  // The button stays whole and on the bar.
  EXPECT_EQ(layout.button.width, 140);
  EXPECT_EQ(layout.button.x + layout.button.width, 1024 - (290 - 136 - 140));

  // Narrower than the template itself: the label keeps its template width, the bar
  // overflows rather than losing the button.
  m.max_width = 200;
  layout = LayOutDisconnectBar(m);
  EXPECT_EQ(layout.label.width, 86);
  EXPECT_EQ(layout.width, 290);
  EXPECT_TRUE(layout.label_shortened);
}

TEST(DisconnectBarLayoutTest, ALabelThatFitsIsNotShortened) {
  DisconnectBarMeasures m = TemplateMeasures();
  m.max_width = 290;
  EXPECT_FALSE(LayOutDisconnectBar(m).label_shortened);
  EXPECT_EQ(LayOutDisconnectBar(m).width, 290);
}

// U+2068 and U+2069 in UTF-8: the isolate around the name.
#define FSI "\xE2\x81\xA8"
#define PDI "\xE2\x81\xA9"

TEST(FormatSharingMessageTest, ReplacesEveryPlaceholderWithTheIsolatedName) {
  struct Case {
    std::u16string message;
    std::string username;
    std::string expected;
  } cases[] = {
      {u"Your desktop is currently being shared with $1.", "helper@example.com",
       "Your desktop is currently being shared with " FSI "helper@example.com" PDI "."},
      {u"$1 and $1", "a", FSI "a" PDI " and " FSI "a" PDI},
      {u"No name here, $2 or $ 1", "a", "No name here, $2 or $ 1"},
      {u"Ends in $", "a", "Ends in $"},
      // A name that looks like the placeholder is not expanded again.
      {u"with $1!", "$1", "with " FSI "$1" PDI "!"},
      // Hebrew message, Latin name.
      {u"\u05E9\u05D5\u05EA\u05E3 \u05E2\u05DD $1.", "bob@example.com",
       "\xD7\xA9\xD7\x95\xD7\xAA\xD7\xA3 \xD7\xA2\xD7\x9D " FSI "bob@example.com" PDI "."},
      // Malformed UTF-8 from the remote side shows as a replacement character.
      {u"with $1", "ev\xFFil", "with " FSI "ev\xEF\xBF\xBDil" PDI},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSharingMessage(c.message, c.username), c.expected) << c.username;
  }
}

}  // namespace
}  // namespace duvazedi
