/*
 * Measures a font by laying out sample letters for the width and reading the font's metrics for
 * the height.
 */
#include "platform/gtk/dialog_units.h"

#include <pango/pango.h>

namespace duvazedi {

DialogUnits DialogUnits::Measure(PangoContext* context) {
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  PangoFontMetrics* metrics =
      pango_context_get_metrics(context, pango_context_get_font_description(context), nullptr);
  DialogUnits units;
  // width / 26 is twice the average of 52 letters, so adding 1 and halving rounds it: 390 gives
  // 15, then 8.
  units.char_width = (width / 26 + 1) / 2;
  units.char_height = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) +
                                   pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);
  return units;
}

}  // namespace duvazedi
