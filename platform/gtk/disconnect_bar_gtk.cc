/*
 * Builds, paints and takes down a small always-on-top GTK bar that says who the desktop is shared
 * with and lets the local user end the session. Show stores the texts and the callback, tries for
 * the hot key, then calls Build, which creates the widgets, measures them, has LayOutDisconnectBar
 * compute positions and applies the result. A button click and the hot key both end in Disconnect,
 * which hides the bar before it runs the callback. Destroying the window clears the widget
 * pointers through OnDestroy, so window_ tells whether the bar exists. SetWatchOnly relies on this
 * to replace the window while the hot key and callback stay in place.
 */
#include "platform/gtk/disconnect_bar_gtk.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <cmath>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "platform/gtk/gtk_ui_thread.h"
#include "platform/gtk/gtk_util.h"
#include "platform/gtk/layer_overlay.h"

namespace duvazedi {
namespace {

// A rounded rectangle as pixel rows: a pixel belongs to the shape when its centre lies
// inside the corner circles. The X shape extension clips the window to it.
cairo_region_t* RoundedRegion(int width, int height, int radius) {
  cairo_region_t* region = cairo_region_create();
  // The clamp keeps the left and right insets of a row from overlapping on a very small bar.
  radius = std::min({radius, width / 2, height / 2});
  for (int y = 0; y < height; ++y) {
    int inset = 0;
    const int from_edge = std::min(y, height - 1 - y);
    if (from_edge < radius) {
      // Distance from the pixel row's centre to the corner circle's centre. With radius 14, row 0
      // has dy 13.5, the half chord is about 3.7, and 14 - 3.7 - 0.5 rounds up to an inset of 10;
      // row 13 has dy 0.5 and an inset of 0.
      const double dy = radius - from_edge - 0.5;
      inset = static_cast<int>(std::ceil(radius - std::sqrt(radius * radius - dy * dy) - 0.5));
    }
    const cairo_rectangle_int_t row = {inset, y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &row);
  }
  return region;
}

void RoundedRectPath(cairo_t* cr, double x, double y, double width, double height, double radius) {
  // Starts without a current point, so no stray line leads into the first arc. Cairo joins each
  // arc to the next with a straight line, which draws the sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// An etched vertical line: a shadow column and a highlight column beside it.
void DrawGrip(cairo_t* cr, const GdkRectangle& grip) {
  const double half = grip.width / 2.0;
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_rectangle(cr, grip.x, grip.y, half, grip.height);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, grip.x + half, grip.y, grip.width - half, grip.height);
  cairo_fill(cr);
}

}  // namespace

DisconnectBarGtk::DisconnectBarGtk() = default;

// The signal handlers and the hot key hold a raw pointer to this object, so both must go before it
// does.
DisconnectBarGtk::~DisconnectBarGtk() { Hide(); }

void DisconnectBarGtk::Show(const UiStrings& strings, const std::string& username,
                            base::Closure disconnect) {
  CHECK(!window_);
  if (!EnsureGtkOnUiThread()) {
    LOG(ERROR) << "Unable to show the disconnect window: no display";
    return;
  }
  disconnect_ = std::move(disconnect);
  // Copies are kept because SetWatchOnly may call Build again long after Show has returned.
  strings_ = strings;
  username_ = username;

  // The hot key decides the button's text, so it comes first.
  hot_key_ = X11HotKey::Grab(XK_Escape, ControlMask | Mod1Mask,
                             base::Bind(&DisconnectBarGtk::Disconnect, base::Unretained(this)));
  Build();
}

void DisconnectBarGtk::SetWatchOnly(bool watch_only) {
  if (watch_only == watch_only_) return;
  watch_only_ = watch_only;
  // While hidden, only the flag changes; the next Show reads it in Build.
  if (!window_) return;
  // Made again with the other label, where the local user left it.
  int x = 0, y = 0;
  // The position has to be read before the window is destroyed. OnDestroy then nulls window_, and
  // the final move overrides the default place that Build chose.
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_widget_destroy(window_);
  Build();
  if (window_) gtk_window_move(GTK_WINDOW(window_), x, y);
}

// Expects window_ to be null, since it overwrites the pointer. The order matters: texts and
// direction are set first, then sizes are measured, and only then are the children placed and the
// window shaped and shown.
void DisconnectBarGtk::Build() {
  const UiStrings& strings = strings_;
  const std::string& username = username_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, base::UTF16ToUTF8(strings.product_name).c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  // On every virtual desktop: the local user must always be able to end the session.
  gtk_window_stick(window);
  overlay_ = MakeLayerOverlay(window, OverlayPlace::kBottomCentre);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  // The visual must be chosen before the window is realized. Making the window app-paintable keeps
  // GTK from filling the corners with its own background.
  transparent_corners_ = !GDK_IS_X11_SCREEN(screen) && rgba;
  if (transparent_corners_) {
    gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(OnButtonPress), this);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed);
  // Added first, so drawn below the label and the button.
  GtkWidget* background = gtk_drawing_area_new();
  g_signal_connect(background, "draw", G_CALLBACK(OnDrawBackground), this);
  gtk_fixed_put(GTK_FIXED(fixed), background, 0, 0);

  const std::u16string& message =
      watch_only_ ? strings.disconnect_message_watch_only : strings.disconnect_message;
  label_ = gtk_label_new(FormatSharingMessage(message, username).c_str());
  gtk_label_set_xalign(GTK_LABEL(label_), 0);  // mirrored by GTK for right-to-left
  gtk_label_set_single_line_mode(GTK_LABEL(label_), TRUE);
  // The shortcut is mentioned only if the grab succeeded; hot_key_ is null otherwise.
  const std::string button_text = base::UTF16ToUTF8(
      hot_key_ ? strings.disconnect_button_text_plus_shortcut : strings.disconnect_button_text);
  button_ = gtk_button_new_with_label(button_text.c_str());
  if (WindowsTakeTheKeyboard()) {
    gtk_widget_set_can_focus(button_, FALSE);
  } else {
    gtk_widget_set_can_default(button_, TRUE);
  }
  g_signal_connect(button_, "clicked", G_CALLBACK(OnClicked), this);
  SetDirectionRecursive(window_, TextDirection(strings));
  SetDirectionRecursive(button_, TextDirection(strings));
  SetDirectionRecursive(label_, TextDirection(strings));
  // Made visible before measuring, because GTK reports no size for a hidden widget.
  gtk_widget_show(label_);
  gtk_widget_show_all(button_);

  DisconnectBarMeasures measures;
  measures.units = DialogUnits::Measure(gtk_widget_get_pango_context(window_));
  // The layout adds the difference between the two widths to the template's label width: with a
  // template label of 86 pixels, a placeholder of 80 and a text of 230, the label becomes 236
  // wide.
  measures.label_placeholder_width = TextWidth(label_, kSharingWithPlaceholder);
  measures.label_text_width = TextWidth(label_, gtk_label_get_text(GTK_LABEL(label_)));
  GtkWidget* button_label = gtk_bin_get_child(GTK_BIN(button_));
  measures.button_placeholder_width = TextWidth(button_label, kDisconnectButtonPlaceholder);
  measures.button_text_width = TextWidth(button_label, button_text);
  measures.label_minimum = MinimumSize(label_);
  measures.button_minimum = MinimumSize(button_);
  measures.right_to_left = strings.direction == UiStrings::RTL;
  GdkRectangle work_area;
  const bool have_work_area = PrimaryWorkArea(&work_area);
  // Without a work area max_width stays 0, which the layout takes as no limit.
  if (have_work_area) measures.max_width = work_area.width;
  layout_ = LayOutDisconnectBar(measures);

  // Set only after measuring, since an ellipsized label reports a much smaller minimum width.
  if (layout_.label_shortened) gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_END);
  // A drawing area has no size of its own; this request also gives the fixed-size window its full
  // extent.
  gtk_widget_set_size_request(background, layout_.width, layout_.height);
  PlaceChild(fixed, label_, layout_.label);
  PlaceChild(fixed, button_, layout_.button);
  if (!WindowsTakeTheKeyboard()) gtk_window_set_default(window, button_);

  cairo_region_t* shape = RoundedRegion(layout_.width, layout_.height, kCornerRadius);
  gtk_widget_shape_combine_region(window_, shape);
  cairo_region_destroy(shape);

  // For a 1920 x 1040 work area at 0,0 and a 290 x 51 bar, this moves the window to 815,989. An
  // overlay is not positioned here.
  if (have_work_area && !overlay_) {
    // Centred on the work area, its bottom edge on the work area's bottom edge.
    gtk_window_move(window, work_area.x + (work_area.width - layout_.width) / 2,
                    work_area.y + work_area.height - layout_.height);
  }
  gtk_widget_show_all(window_);
}

void DisconnectBarGtk::Hide() {
  hot_key_.reset();
  disconnect_.Reset();
  if (window_) gtk_widget_destroy(window_);  // OnDestroy forgets the widgets
}

void DisconnectBarGtk::Disconnect() {
  // Taken out first because Hide resets disconnect_. The callback runs last, from a local, since
  // it may destroy this object; no member may be touched after it.
  base::Closure disconnect = std::move(disconnect_);
  Hide();
  if (!disconnect.is_null()) disconnect.Run();
}

gboolean DisconnectBarGtk::OnDelete(GtkWidget*, GdkEvent*, gpointer) {
  // Only the button or the hot key ends the session; a close request does nothing.
  return TRUE;
}

// Leaves hot_key_ and disconnect_ alone, so a rebuild by SetWatchOnly keeps both working.
void DisconnectBarGtk::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<DisconnectBarGtk*>(data);
  self->window_ = nullptr;
  self->label_ = nullptr;
  self->button_ = nullptr;
}

gboolean DisconnectBarGtk::OnButtonPress(GtkWidget* window, GdkEventButton* event, gpointer data) {
  // Presses on the button never get here (it takes its own); anywhere else drags the bar.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (static_cast<DisconnectBarGtk*>(data)->overlay_) return FALSE;
  // Hands the drag to the window manager, which needs root coordinates and the time of the press.
  gtk_window_begin_move_drag(GTK_WINDOW(window), event->button, event->x_root, event->y_root,
                             event->time);
  return TRUE;
}

void DisconnectBarGtk::OnClicked(GtkButton*, gpointer self) {
  static_cast<DisconnectBarGtk*>(self)->Disconnect();
}

gboolean DisconnectBarGtk::OnDrawBackground(GtkWidget* area, cairo_t* cr, gpointer data) {
  auto* self = static_cast<DisconnectBarGtk*>(data);
  const int width = gtk_widget_get_allocated_width(area);
  const int height = gtk_widget_get_allocated_height(area);
  // The border colour everywhere, then the theme's window background inside the border;
  // the window's shape cuts the outer corners, or they are left transparent.
  if (self->transparent_corners_) {
    cairo_save(cr);
    // The source operator replaces pixels, alpha included; with the default operator, painting a
    // fully transparent colour would change nothing. The restore brings the default back, while
    // the rounded clip set after it holds for the rest of the drawing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    RoundedRectPath(cr, 0, 0, width, height, kCornerRadius);
    cairo_clip(cr);
  }
  cairo_set_source_rgb(cr, kBorderRed, kBorderGreen, kBorderBlue);
  cairo_paint(cr);
  cairo_save(cr);
  // The inner radius is 14 - 5 = 9, so both curves share a centre and the border is equally thick
  // around the corners.
  RoundedRectPath(cr, kBorderWidth, kBorderWidth, width - 2 * kBorderWidth,
                  height - 2 * kBorderWidth, kCornerRadius - kBorderWidth);
  cairo_clip(cr);
  gtk_render_background(gtk_widget_get_style_context(self->window_), cr, 0, 0, width, height);
  cairo_restore(cr);
  // Drawn after the restore has lifted the inner clip. The rectangles are already mirrored for
  // right-to-left.
  for (const GdkRectangle& grip : self->layout_.grips) DrawGrip(cr, grip);
  return TRUE;
}

}  // namespace duvazedi
