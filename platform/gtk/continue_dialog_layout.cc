/*
 * Computes the whole geometry left to right in pixels and mirrors it at the end. Widths are
 * settled first, because the prompt's height depends on the width it wraps to, and the heights
 * follow from that.
 */
#include "platform/gtk/continue_dialog_layout.h"

#include <algorithm>

namespace duvazedi {

ContinueDialogLayout LayOutContinueDialog(const ContinueDialogMeasures& m) {
  const DialogUnits& u = m.units;
  const int margin = u.X(7);
  // Taken from rounded edges so that Continue lands exactly on X(116): at a char_width of 6 this
  // is 174 - 11 - 147 = 16, where X(11) would give 17.
  const int gap = u.X(116) - u.X(7) - u.X(98);  // between the two buttons
  const int button_height = std::max({u.Y(14), m.stop_minimum.height, m.continue_minimum.height});
  const int stop_width = std::max(u.X(98), m.stop_minimum.width);
  const int continue_width = std::max(u.X(98), m.continue_minimum.width);

  ContinueDialogLayout layout;
  layout.width = std::max(u.X(221), margin + stop_width + gap + continue_width + margin);
  const int prompt_width = layout.width - 2 * margin;
  // The template's height is the floor, also when no measuring function is set.
  const int prompt_height =
      std::max(u.Y(30), m.prompt_height_for_width ? m.prompt_height_for_width(prompt_width) : 0);
  const int buttons_y = u.Y(38) + prompt_height - u.Y(30);
  layout.height = u.Y(58) + (prompt_height - u.Y(30)) + (button_height - u.Y(14));

  layout.prompt = {margin, u.Y(7), prompt_width, prompt_height};
  layout.stop_button = {margin, buttons_y, stop_width, button_height};
  layout.continue_button = {layout.width - margin - continue_width, buttons_y, continue_width,
                            button_height};
  if (m.right_to_left) {
    // In a 442 wide dialog a button at 14, 196 wide, moves to 442 - 14 - 196 = 232.
    for (GdkRectangle* r : {&layout.prompt, &layout.stop_button, &layout.continue_button})
      r->x = layout.width - r->x - r->width;
  }
  return layout;
}

}  // namespace duvazedi
