// The local user's windows above everything else on Wayland. Wayland lets no application
// keep its window above the others; compositors with the layer-shell protocol (wlroots
// compositors such as sway, KDE Plasma) have an overlay layer that sits above every
// application window, fullscreen ones included, which no application can cover. GNOME has
// no such layer: there the windows stay ordinary toplevels.
//
// UI thread only; before the window is realised.
#ifndef PLATFORM_GTK_LAYER_OVERLAY_H_
#define PLATFORM_GTK_LAYER_OVERLAY_H_

#include <gtk/gtk.h>

namespace duvazedi {

enum class OverlayPlace {
  kBottomCentre,  // on the output's bottom edge, centred along it
  kCentre,
};

// Whether the display is a Wayland compositor with the layer shell.
bool HasLayerOverlay();

// Puts |window| on the overlay layer at |place|, for the mouse alone (it never takes the
// keyboard, so that no key of the helper's can answer it); answers true. False (and the window is
// left as it was) when the display has no layer shell: on X11 the window manager's keep-above
// stands in.
bool MakeLayerOverlay(GtkWindow* window, OverlayPlace place);

// Whether the host's windows take the keyboard when they show, whatever the host asks: on
// Wayland without the layer shell (GNOME) the compositor focuses every new window. The
// helper's keys would then land in them, and Enter would answer for the local user: their
// buttons are then for the mouse alone.
bool WindowsTakeTheKeyboard();

}  // namespace duvazedi

#endif  // PLATFORM_GTK_LAYER_OVERLAY_H_
