/*
 * Measures widgets, places them at computed rectangles and applies the strings' text direction;
 * take MinimumSize before PlaceChild, whose size request raises the minimum GTK then reports.
 */
#include "platform/gtk/gtk_util.h"

namespace duvazedi {

int TextWidth(GtkWidget* widget, const std::string& text) {
  if (text.empty()) return 0;
  // A layout made from the widget carries its font and style; the caller owns it, hence the unref
  // below.
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  return width;
}

PixelSize MinimumSize(GtkWidget* widget) {
  GtkRequisition minimum;
  gtk_widget_get_preferred_size(widget, &minimum, nullptr);
  return {minimum.width, minimum.height};
}

void PlaceChild(GtkWidget* fixed, GtkWidget* child, const GdkRectangle& rect) {
  gtk_fixed_put(GTK_FIXED(fixed), child, rect.x, rect.y);
  // The request is only a lower bound: a child whose own minimum exceeds |rect| still gets that
  // larger size and may overlap its neighbours.
  gtk_widget_set_size_request(child, rect.width, rect.height);
}

bool PrimaryWorkArea(GdkRectangle* work_area) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  // |work_area| is left unwritten here.
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, work_area);
  return true;
}

GtkTextDirection TextDirection(const UiStrings& strings) {
  return strings.direction == UiStrings::RTL ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
}

void SetDirectionRecursive(GtkWidget* widget, GtkTextDirection direction) {
  gtk_widget_set_direction(widget, direction);
  if (GTK_IS_CONTAINER(widget)) {
    // Unlike gtk_container_foreach, forall also visits a container's internal children.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          SetDirectionRecursive(child, static_cast<GtkTextDirection>(GPOINTER_TO_INT(data)));
        },
        GINT_TO_POINTER(direction));
  }
}

}  // namespace duvazedi
