#include "tools/client/client_window_gtk.h"

#include <algorithm>

#include "duvazedi/codec/decoder.h"
#include "duvazedi/proto/event.pb.h"
#include "tools/client/access_code.h"
#include "tools/client/key_map.h"
#include "tools/client/zevodederi_client.h"

namespace duvazedi {

namespace {

constexpr int kInitialWidth = 1024;
constexpr int kInitialHeight = 700;

int ProtocolButton(guint gdk_button) {
  switch (gdk_button) {
    case 1:
      return protocol::MouseEvent::BUTTON_LEFT;
    case 2:
      return protocol::MouseEvent::BUTTON_MIDDLE;
    case 3:
      return protocol::MouseEvent::BUTTON_RIGHT;
    default:
      return 0;
  }
}

}  // namespace

ClientWindowGtk::ClientWindowGtk(ZevodederiClient* client, bool one_to_one, base::Closure on_close)
    : client_(client), one_to_one_(one_to_one), on_close_(std::move(on_close)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Zevodederi");
  gtk_window_set_default_size(GTK_WINDOW(window_), kInitialWidth, kInitialHeight);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scroller_, TRUE);
  gtk_box_pack_start(GTK_BOX(box), scroller_, TRUE, TRUE, 0);
  area_ = gtk_drawing_area_new();
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                   GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                   GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  gtk_container_add(GTK_CONTAINER(scroller_), area_);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(bar, 6);
  gtk_widget_set_margin_end(bar, 6);
  gtk_box_pack_end(GTK_BOX(box), bar, FALSE, FALSE, 2);
  status_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(status_), 0);
  gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(bar), status_, TRUE, TRUE, 0);
  scale_button_ = gtk_toggle_button_new_with_label("1:1");
  // Keys always go to the host: the button is for the mouse only.
  gtk_widget_set_can_focus(scale_button_, FALSE);
  gtk_widget_set_tooltip_text(scale_button_, "Show the host's screen at its own size");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(scale_button_), one_to_one_);
  gtk_box_pack_end(GTK_BOX(bar), scale_button_, FALSE, FALSE, 0);

  g_signal_connect(area_, "draw", G_CALLBACK(&ClientWindowGtk::OnDraw), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(&ClientWindowGtk::OnMotion), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(&ClientWindowGtk::OnButton), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(&ClientWindowGtk::OnButton), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(&ClientWindowGtk::OnScroll), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&ClientWindowGtk::OnKey), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(&ClientWindowGtk::OnKey), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&ClientWindowGtk::OnFocusOut), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&ClientWindowGtk::OnDelete), this);
  g_signal_connect(scale_button_, "toggled", G_CALLBACK(&ClientWindowGtk::OnScaleToggled), this);
  ApplyScaleMode();
}

ClientWindowGtk::~ClientWindowGtk() {
  if (surface_) cairo_surface_destroy(surface_);
  gtk_widget_destroy(window_);
}

bool ClientWindowGtk::AskForAccessCode(std::string* code) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Zevodederi: connect to a host", nullptr,
                                                  GTK_DIALOG_MODAL, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "C_onnect", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 6);
  GtkWidget* label = gtk_label_new("Type the access code that the host's user reads out to you:");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_DIGITS);
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  GtkWidget* problem = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(problem), 0);
  gtk_box_pack_start(GTK_BOX(content), problem, FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);
  bool accepted = false;
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    if (NormalizeAccessCode(gtk_entry_get_text(GTK_ENTRY(entry)), code)) {
      accepted = true;
      break;
    }
    gtk_label_set_text(GTK_LABEL(problem), "That is not an access code: it is all digits.");
  }
  gtk_widget_destroy(dialog);
  return accepted;
}

void ClientWindowGtk::Show() {
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(area_);
}

void ClientWindowGtk::SetStatus(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(status_), text.c_str());
}

void ClientWindowGtk::OnFrame(const ScreenRegion& updated) {
  const Decoder* decoder = client_->decoder();
  if (!decoder) return;
  const bool resized =
      decoder->size().width() != surface_width_ || decoder->size().height() != surface_height_;
  Surface();
  if (resized) {
    ApplyScaleMode();
    gtk_widget_queue_draw(area_);
    return;
  }
  cairo_surface_mark_dirty(surface_);
  double scale, left, top;
  Placement(&scale, &left, &top);
  for (const ScreenRect& rect : updated.rects()) {
    const int x = static_cast<int>(left + rect.left() * scale);
    const int y = static_cast<int>(top + rect.top() * scale);
    gtk_widget_queue_draw_area(area_, x - 1, y - 1, static_cast<int>(rect.width() * scale) + 3,
                               static_cast<int>(rect.height() * scale) + 3);
  }
}

void ClientWindowGtk::ShowEnd(const std::string& message, bool failure, base::Closure done) {
  SetStatus(message.empty() ? "ended" : message);
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_), GTK_DIALOG_MODAL, failure ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
      GTK_BUTTONS_CLOSE, "%s", message.empty() ? "The visit has ended." : message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Zevodederi");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  done.Run();
}

cairo_surface_t* ClientWindowGtk::Surface() {
  const Decoder* decoder = client_->decoder();
  if (!decoder || decoder->size().is_empty()) return nullptr;
  const int width = decoder->size().width(), height = decoder->size().height();
  const uint8_t* pixels = decoder->picture().data();
  if (surface_ && width == surface_width_ && height == surface_height_ &&
      pixels == surface_pixels_) {
    return surface_;
  }
  if (surface_) cairo_surface_destroy(surface_);
  // RGB32 as captured (blue, green, red, unused in memory) is cairo's RGB24 on a
  // little-endian machine, with no copy.
  surface_ = cairo_image_surface_create_for_data(const_cast<uint8_t*>(pixels), CAIRO_FORMAT_RGB24,
                                                 width, height, width * 4);
  surface_width_ = width;
  surface_height_ = height;
  surface_pixels_ = pixels;
  return surface_;
}

void ClientWindowGtk::Placement(double* scale, double* left, double* top) const {
  *scale = 1;
  *left = *top = 0;
  if (one_to_one_ || surface_width_ == 0 || surface_height_ == 0) return;
  const double width = gtk_widget_get_allocated_width(area_);
  const double height = gtk_widget_get_allocated_height(area_);
  *scale = std::min(width / surface_width_, height / surface_height_);
  if (*scale <= 0) *scale = 1;
  *left = (width - surface_width_ * *scale) / 2;
  *top = (height - surface_height_ * *scale) / 2;
}

bool ClientWindowGtk::ToRemote(double x, double y, int* remote_x, int* remote_y) const {
  if (surface_width_ == 0 || surface_height_ == 0) return false;
  double scale, left, top;
  Placement(&scale, &left, &top);
  *remote_x = std::clamp(static_cast<int>((x - left) / scale), 0, surface_width_ - 1);
  *remote_y = std::clamp(static_cast<int>((y - top) / scale), 0, surface_height_ - 1);
  return true;
}

void ClientWindowGtk::ApplyScaleMode() {
  if (one_to_one_) {
    gtk_widget_set_size_request(area_, std::max(surface_width_, 1), std::max(surface_height_, 1));
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
  } else {
    gtk_widget_set_size_request(area_, 1, 1);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
  }
  gtk_widget_queue_draw(area_);
}

gboolean ClientWindowGtk::OnDraw(GtkWidget* widget, cairo_t* cairo, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  cairo_set_source_rgb(cairo, 0.15, 0.15, 0.15);
  cairo_paint(cairo);
  cairo_surface_t* surface = self->Surface();
  if (!surface) return TRUE;
  double scale, left, top;
  self->Placement(&scale, &left, &top);
  cairo_translate(cairo, left, top);
  cairo_scale(cairo, scale, scale);
  cairo_set_source_surface(cairo, surface, 0, 0);
  // Text stays sharp when the picture is shrunk only a little; smoothing costs little.
  cairo_pattern_set_filter(cairo_get_source(cairo),
                           scale == 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_rectangle(cairo, 0, 0, self->surface_width_, self->surface_height_);
  cairo_fill(cairo);
  return TRUE;
}

gboolean ClientWindowGtk::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  self->client_->SendKey(UsbUsageFromXKeycode(event->hardware_keycode),
                         event->type == GDK_KEY_PRESS);
  return TRUE;  // every key is the host's, Tab and Alt+F4 included
}

gboolean ClientWindowGtk::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  int x, y;
  if (self->ToRemote(event->x, event->y, &x, &y)) self->client_->SendMouseMove(x, y);
  return TRUE;
}

gboolean ClientWindowGtk::OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  gtk_widget_grab_focus(self->area_);
  int x, y;
  if (!self->ToRemote(event->x, event->y, &x, &y)) return TRUE;
  self->client_->SendMouseMove(x, y);
  self->client_->SendMouseButton(ProtocolButton(event->button), event->type == GDK_BUTTON_PRESS);
  return TRUE;
}

gboolean ClientWindowGtk::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      self->client_->SendWheel(0, 1);
      break;
    case GDK_SCROLL_DOWN:
      self->client_->SendWheel(0, -1);
      break;
    case GDK_SCROLL_LEFT:
      self->client_->SendWheel(-1, 0);
      break;
    case GDK_SCROLL_RIGHT:
      self->client_->SendWheel(1, 0);
      break;
    default:
      break;
  }
  return TRUE;
}

gboolean ClientWindowGtk::OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
  // Keys released while another window has the focus never reach this one; the host
  // would keep them down.
  static_cast<ClientWindowGtk*>(data)->client_->ReleaseAll();
  return FALSE;
}

gboolean ClientWindowGtk::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  if (self->on_close_) self->on_close_.Run();
  return TRUE;  // the owner destroys the window
}

void ClientWindowGtk::OnScaleToggled(GtkToggleButton* button, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  self->one_to_one_ = gtk_toggle_button_get_active(button);
  self->ApplyScaleMode();
}

}  // namespace duvazedi
