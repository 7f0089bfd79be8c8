// Dialog units: the font-relative measure the windows' templates are drawn in. A
// horizontal unit is a quarter of the font's average character width, a vertical unit an
// eighth of its height, so a layout keeps its proportions at whatever font the desktop uses.
#ifndef PLATFORM_GTK_DIALOG_UNITS_H_
#define PLATFORM_GTK_DIALOG_UNITS_H_

typedef struct _PangoContext PangoContext;

namespace duvazedi {

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct DialogUnits {
  int char_width = 0;   // average character width in pixels
  int char_height = 0;  // font height (ascent + descent) in pixels

  // Template units to pixels, rounded to the nearest pixel.
  int X(int units) const { return (units * char_width + 2) / 4; }
  int Y(int units) const { return (units * char_height + 4) / 8; }

  // The units of |context|'s font: the average width is taken over the 52 Latin letters.
  static DialogUnits Measure(PangoContext* context);
};

}  // namespace duvazedi

#endif  // PLATFORM_GTK_DIALOG_UNITS_H_
