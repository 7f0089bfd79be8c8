#include "platform/gtk/layer_overlay.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

namespace duvazedi {

bool HasLayerOverlay() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_supported();
}

bool WindowsTakeTheKeyboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display) && !gtk_layer_is_supported();
}

bool MakeLayerOverlay(GtkWindow* window, OverlayPlace place) {
  if (!HasLayerOverlay()) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "zevodederi");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // Anchored to the bottom edge only, the compositor centres it along that edge; anchored
  // nowhere, on the output.
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, place == OverlayPlace::kBottomCentre);
  // Covers what is below it rather than pushing application windows aside.
  gtk_layer_set_exclusive_zone(window, 0);
  // Never the keyboard: the helper's keys and the local user's keep going to the local
  // user's window. (sway 1.7 gives an on-demand overlay the keyboard when it maps and keeps
  // it there whatever is clicked; Enter then pressed the bar's Disconnect.) The overlay
  // is for the mouse.
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  return true;
}

}  // namespace duvazedi
