#include "platform/gtk/disconnect_bar_layout.h"

#include <algorithm>

#include "base/utf_string_conversions.h"

namespace duvazedi {
namespace {

GdkRectangle Rect(int x, int y, int width, int height) { return {x, y, width, height}; }

void Mirror(int width, GdkRectangle* r) { r->x = width - r->x - r->width; }

}  // namespace

DisconnectBarLayout LayOutDisconnectBar(const DisconnectBarMeasures& m) {
  const DialogUnits& u = m.units;
  // The template, in dialog units: bar 145 x 24; grips at 6,6 and 8,6 (1 x 12);
  // label at 18,7 (43 x 8); button at 68,5 (70 x 14).
  const int template_width = u.X(145);
  const int template_height = u.Y(24);
  const GdkRectangle label0 = Rect(u.X(18), u.Y(7), u.X(43), u.Y(8));
  const GdkRectangle button0 = Rect(u.X(68), u.Y(5), u.X(70), u.Y(14));

  DisconnectBarLayout layout;
  int label_width = std::max(label0.width + m.label_text_width - m.label_placeholder_width,
                             m.label_minimum.width);
  const int button_width = std::max(
      button0.width + m.button_text_width - m.button_placeholder_width, m.button_minimum.width);
  layout.width = template_width + (label_width - label0.width) + (button_width - button0.width);
  if (m.max_width > 0 && layout.width > m.max_width) {
    const int cut = std::min(layout.width - m.max_width, std::max(0, label_width - label0.width));
    label_width -= cut;
    layout.width -= cut;
    layout.label_shortened = cut > 0;
  }

  // Growth in height keeps the template's margins above and below the tallest control and
  // keeps the controls centred.
  const int button_height = std::max(button0.height, m.button_minimum.height);
  const int label_height = std::max(label0.height, m.label_minimum.height);
  const int grow = std::max(button_height - button0.height, label_height - label0.height);
  layout.height = template_height + grow;
  auto recentre = [grow](int y0, int h0, int h) { return y0 + grow / 2 - (h - h0) / 2; };

  layout.button =
      Rect(button0.x + (label_width - label0.width),
           recentre(button0.y, button0.height, button_height), button_width, button_height);
  // The template puts the label's text a unit above the button's; on the button's midline
  // the two read as one line.
  layout.label = Rect(label0.x, layout.button.y + (button_height - label_height) / 2, label_width,
                      label_height);
  layout.grips[0] = Rect(u.X(6), u.Y(6), u.X(1), u.Y(12) + grow);
  layout.grips[1] = Rect(u.X(8), u.Y(6), u.X(1), u.Y(12) + grow);

  if (m.right_to_left) {
    Mirror(layout.width, &layout.label);
    Mirror(layout.width, &layout.button);
    for (GdkRectangle& grip : layout.grips) Mirror(layout.width, &grip);
  }
  return layout;
}

std::string FormatSharingMessage(const std::u16string& message, const std::string& username) {
  // First strong isolate ... pop directional isolate.
  const std::u16string name = u"\u2068" + base::UTF8ToUTF16(username) + u"\u2069";
  std::u16string text;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == u'$' && i + 1 < message.size() && message[i + 1] == u'1') {
      text += name;
      ++i;
    } else {
      text += message[i];
    }
  }
  return base::UTF16ToUTF8(text);
}

}  // namespace duvazedi
