// Small GTK helpers the host's windows share. UI thread only (see gtk_ui_thread.h).
#ifndef PLATFORM_GTK_GTK_UTIL_H_
#define PLATFORM_GTK_GTK_UTIL_H_

#include <gtk/gtk.h>

#include <string>

#include "duvazedi/host/ui_strings.h"
#include "platform/gtk/dialog_units.h"

namespace duvazedi {

// Width in pixels of |text| (UTF-8) on one line in |widget|'s font; 0 for an empty text.
int TextWidth(GtkWidget* widget, const std::string& text);

// The smallest size GTK draws |widget| at (it must be visible).
PixelSize MinimumSize(GtkWidget* widget);

// Puts |child| at |rect| in |fixed|, sized to it.
void PlaceChild(GtkWidget* fixed, GtkWidget* child, const GdkRectangle& rect);

// The work area (the screen less panels and docks) of the primary monitor; of the first
// monitor when none is primary. False when the display has no monitor at all.
bool PrimaryWorkArea(GdkRectangle* work_area);

// GTK's text direction for the host's strings.
GtkTextDirection TextDirection(const UiStrings& strings);

// Sets |direction| on |widget| and everything inside it (GTK does not pass it down).
void SetDirectionRecursive(GtkWidget* widget, GtkTextDirection direction);

}  // namespace duvazedi

#endif  // PLATFORM_GTK_GTK_UTIL_H_
