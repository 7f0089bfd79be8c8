// Where the continue prompt's parts go. The prompt comes from a template in dialog units: a
// 221 x 58 client area with the wrapped prompt text at 7,7 (207 x 30), Stop Sharing at
// 7,38 and the default Continue at 116,38 (each 98 x 14). Buttons the toolkit cannot draw
// that small get their minimum size, widening the dialog; a prompt that needs more lines
// than the template's three makes it taller. A right-to-left layout mirrors every part.
#ifndef PLATFORM_GTK_CONTINUE_DIALOG_LAYOUT_H_
#define PLATFORM_GTK_CONTINUE_DIALOG_LAYOUT_H_

#include <gdk/gdk.h>

#include <functional>

#include "platform/gtk/dialog_units.h"

namespace duvazedi {

struct ContinueDialogMeasures {
  DialogUnits units;
  PixelSize stop_minimum;
  PixelSize continue_minimum;
  // The prompt's height when wrapped to a given width.
  std::function<int(int width)> prompt_height_for_width;
  bool right_to_left = false;
};

struct ContinueDialogLayout {
  int width = 0;
  int height = 0;
  GdkRectangle prompt = {};
  GdkRectangle stop_button = {};
  GdkRectangle continue_button = {};
};

ContinueDialogLayout LayOutContinueDialog(const ContinueDialogMeasures& measures);

}  // namespace duvazedi

#endif  // PLATFORM_GTK_CONTINUE_DIALOG_LAYOUT_H_
