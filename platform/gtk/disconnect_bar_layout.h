// Where the disconnect bar's parts go. The bar comes from a template in dialog units: a
// 145 x 24 bar holding two etched grip lines, the sharing-with label and the Disconnect
// button. The label and the button were sized for placeholder texts; the real texts widen
// each by the difference in width, the button moves right by the label's growth and the
// bar grows by both, so the template's spacing stays. Controls the toolkit cannot draw that
// small get their minimum size instead (a taller button makes the bar taller by as much).
// A right-to-left layout mirrors every part.
#ifndef PLATFORM_GTK_DISCONNECT_BAR_LAYOUT_H_
#define PLATFORM_GTK_DISCONNECT_BAR_LAYOUT_H_

#include <gdk/gdk.h>

#include <string>

#include "platform/gtk/dialog_units.h"

namespace duvazedi {

// The template's placeholder texts, whose widths the real texts are compared with.
inline constexpr char kSharingWithPlaceholder[] = "kSharingWith";
inline constexpr char kDisconnectButtonPlaceholder[] = "kDisconnectButton";

struct DisconnectBarMeasures {
  DialogUnits units;
  // Text widths in pixels, each measured in its own control's font.
  int label_placeholder_width = 0;
  int label_text_width = 0;
  int button_placeholder_width = 0;
  int button_text_width = 0;
  // The smallest size the toolkit draws each control at with its real text.
  PixelSize label_minimum;
  PixelSize button_minimum;
  // The widest the bar may be (the work area's width), or 0 for no limit. The label gives
  // way first, down to its template width.
  int max_width = 0;
  bool right_to_left = false;
};

struct DisconnectBarLayout {
  int width = 0;
  int height = 0;
  GdkRectangle grips[2] = {};
  GdkRectangle label = {};
  GdkRectangle button = {};
  // The label is narrower than its text (the bar hit max_width) and must be ellipsized.
  bool label_shortened = false;
};

DisconnectBarLayout LayOutDisconnectBar(const DisconnectBarMeasures& measures);

// |message| (UTF-16, from the host's strings) as UTF-8 with every "$1" replaced by
// |username|. The name comes from the remote side: malformed UTF-8 in it is mended, and it
// is set apart as a bidirectional isolate so that its characters can neither reorder the
// sentence around it nor be reordered by it.
std::string FormatSharingMessage(const std::u16string& message, const std::string& username);

}  // namespace duvazedi

#endif  // PLATFORM_GTK_DISCONNECT_BAR_LAYOUT_H_
