/*
 * Shows the host's picture in a GTK window and sends the helper's mouse, keys and clipboard back
 * through the client. A new frame is copied into a cairo surface, |picture_|, and the matching
 * part of the drawing area is queued; the draw signal later paints from that surface. Placement
 * holds the one mapping between picture and area, and painting, damage, the host's pointer and
 * mouse input go through it, so they agree with each other. The GTK handlers are static and find
 * the window through |data|. They use |client_| without a check, so it must point to a live client
 * for as long as events can arrive.
 */
#include "tools/client/client_window_gtk.h"

#include <algorithm>
#include <cmath>

#include "duvazedi/codec/decoder.h"
#include "duvazedi/proto/event.pb.h"
#include "tools/client/access_code.h"
#include "tools/client/key_map.h"
#include "tools/client/zevodederi_client.h"

namespace duvazedi {

namespace {

constexpr int kInitialWidth = 1024;
constexpr int kInitialHeight = 700;

// GDK numbers the left, middle and right buttons 1, 2 and 3; any other, such as a side button,
// maps to 0.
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

// Builds the widgets and connects their signals, but shows nothing until Show(). |client| is
// already used here: at 1:1, ApplyScaleMode asks it for the view.
ClientWindowGtk::ClientWindowGtk(ZevodederiClient* client, bool one_to_one, base::Closure on_close)
    : client_(client), one_to_one_(one_to_one), on_close_(std::move(on_close)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Zevodederi");
  gtk_window_set_default_size(GTK_WINDOW(window_), kInitialWidth, kInitialHeight);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_vexpand(scroller_, TRUE);
  // At 1:1 the helper must see that there is more: real scroll bars, not overlay lines
  // that show only on hover.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller_), FALSE);
  gtk_box_pack_start(GTK_BOX(box), scroller_, TRUE, TRUE, 0);
  area_ = gtk_drawing_area_new();
  gtk_widget_set_can_focus(area_, TRUE);
  // A drawing area gets no mouse or key events unless it asks for them. Smooth scrolling is not
  // asked for, which suits OnScroll: it handles the four discrete directions.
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
  // A long status is cut with an ellipsis instead of forcing the window wider.
  gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(bar), status_, TRUE, TRUE, 0);
  scale_button_ = gtk_toggle_button_new_with_label("1:1");
  // Keys always go to the host: the button is for the mouse only.
  gtk_widget_set_can_focus(scale_button_, FALSE);
  gtk_widget_set_tooltip_text(scale_button_, "Show the host's screen at its own size");
  // Set before "toggled" is connected below, so the initial state does not run OnScaleToggled.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(scale_button_), one_to_one_);
  gtk_box_pack_end(GTK_BOX(bar), scale_button_, FALSE, FALSE, 0);
  monitor_box_ = gtk_combo_box_text_new();
  gtk_widget_set_focus_on_click(monitor_box_, FALSE);
  gtk_widget_set_tooltip_text(monitor_box_, "Show the host's whole screen or one monitor");
  // Show() uses gtk_widget_show_all, which would reveal an empty menu; OnViewChanged decides when
  // it is visible.
  gtk_widget_set_no_show_all(monitor_box_, TRUE);
  gtk_box_pack_end(GTK_BOX(bar), monitor_box_, FALSE, FALSE, 0);

  g_signal_connect(area_, "draw", G_CALLBACK(&ClientWindowGtk::OnDraw), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(&ClientWindowGtk::OnMotion), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(&ClientWindowGtk::OnButton), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(&ClientWindowGtk::OnButton), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(&ClientWindowGtk::OnScroll), this);
  // Connected on the window, not the area, so that keys arrive whichever child has the focus, and
  // ahead of GTK's own handling of Tab and shortcuts.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&ClientWindowGtk::OnKey), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(&ClientWindowGtk::OnKey), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&ClientWindowGtk::OnFocusOut), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&ClientWindowGtk::OnDelete), this);
  g_signal_connect(scale_button_, "toggled", G_CALLBACK(&ClientWindowGtk::OnScaleToggled), this);
  g_signal_connect(monitor_box_, "changed", G_CALLBACK(&ClientWindowGtk::OnMonitorChosen), this);
  clipboard_ = std::make_unique<ClipboardGtk>([this](const std::string& text) {
    if (!client_->SendClipboardText(text)) {
      ShowNote("Your clipboard held more than 1 MiB of text: only its start was sent.");
    }
  });
  ApplyScaleMode();
}

// GTK keeps its own reference to a toplevel until it is destroyed. Destroying it takes the child
// widgets along, and with them the handlers that hold |this|.
ClientWindowGtk::~ClientWindowGtk() {
  if (picture_) cairo_surface_destroy(picture_);
  if (cursor_image_) cairo_surface_destroy(cursor_image_);
  gtk_widget_destroy(window_);
}

// Runs a nested main loop until the helper gives a well-formed code or leaves the dialog. |*code|
// counts only when this returns true. |problem| is the text to show at the top, empty on a first
// try.
bool ClientWindowGtk::AskForAccessCode(GtkWindow* parent, const std::string& problem,
                                       std::string* code) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Zevodederi: connect to a host", parent,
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
  // Enter in the entry then triggers the default response, which was set to OK above.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_DIGITS);
  gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
  // Shown first, when the host refused a code, so that it is read before the label.
  GtkWidget* problem_label = gtk_label_new(problem.c_str());
  gtk_label_set_xalign(GTK_LABEL(problem_label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(problem_label), TRUE);
  gtk_box_pack_start(GTK_BOX(content), problem_label, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(content), problem_label, 0);
  gtk_widget_show_all(dialog);
  bool accepted = false;
  // gtk_widget_show_all has just shown this label too; without a problem to report it is hidden
  // again, so that it leaves no blank line.
  gtk_widget_set_visible(problem_label, !problem.empty());
  // Cancel and closing the dialog both give another response than OK and end the loop with
  // |accepted| still false.
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    // The label may have been hidden so far; a refused code sets its text just below.
    gtk_widget_show(problem_label);
    if (NormalizeAccessCode(gtk_entry_get_text(GTK_ENTRY(entry)), code)) {
      accepted = true;
      break;
    }
    gtk_label_set_text(GTK_LABEL(problem_label), "That is not an access code: it is all digits.");
  }
  gtk_widget_destroy(dialog);
  return accepted;
}

void ClientWindowGtk::Show() {
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(area_);
}

// Sets the status line, with the current note in front of it until the note's time is up: "note
// (status)".
void ClientWindowGtk::SetStatus(const std::string& status) {
  const std::string text =
      base::TimeTicks::Now() < note_until_ ? note_ + " (" + status + ")" : status;
  if (text == gtk_label_get_text(GTK_LABEL(status_))) return;
  // While pictures come, the new text waits for the next one, so that both are repainted
  // in one frame: a repaint of the status line alone would hold the next picture back for
  // up to a frame interval (the toolkit paints a window at most once per interval).
  const base::TimeTicks now = base::TimeTicks::Now();
  // The null check lets the text through before any picture has come. A newer text replaces one
  // that is waiting. If pictures stop, the next call after the wait sets the label directly.
  if (!last_frame_.is_null() && now - last_frame_ < kStatusWaitsForPicture) {
    pending_status_ = text;
    return;
  }
  pending_status_.clear();
  gtk_label_set_text(GTK_LABEL(status_), text.c_str());
}

void ClientWindowGtk::OnFrame(const ScreenRegion& updated) {
  last_frame_ = base::TimeTicks::Now();
  // Done before the early returns below, so that a waiting status is shown even if this frame
  // cannot be.
  if (!pending_status_.empty()) {
    gtk_label_set_text(GTK_LABEL(status_), pending_status_.c_str());
    pending_status_.clear();
  }
  const Decoder* decoder = client_->decoder();
  if (!decoder || decoder->size().is_empty()) return;
  if (!gtk_widget_get_realized(area_)) return;  // the first draw uploads it all
  const bool resized =
      decoder->size().width() != surface_width_ || decoder->size().height() != surface_height_;
  // A new size changes the scale and the scroll range as well as the pixels, so everything is
  // copied and repainted and |updated| is not needed.
  if (resized || !picture_) {
    Upload(ScreenRect::MakeSize(decoder->size()));
    ApplyScaleMode();
    gtk_widget_queue_draw(area_);
    return;
  }
  const ScreenRect screen = ScreenRect::MakeSize(decoder->size());
  cairo_region_t* damaged = cairo_region_create();
  for (const ScreenRect& changed : updated.rects()) {
    // Upload computes a pointer into the decoder's pixels from this rectangle, so it must not
    // reach outside the picture.
    const ScreenRect rect = changed.Intersection(screen);
    if (rect.is_empty()) continue;
    Upload(rect);
    const GdkRectangle area = AreaRect(rect);
    // The damage is collected in area coordinates and queued once; overlapping rectangles merge.
    cairo_region_union_rectangle(damaged, &area);
  }
  Repaint(damaged);
  cairo_region_destroy(damaged);
}

// Queues the region; the painting itself happens later, in OnDraw.
void ClientWindowGtk::Repaint(cairo_region_t* region) {
  if (!cairo_region_is_empty(region)) gtk_widget_queue_draw_region(area_, region);
}

// Brings the window in line with the host's pointer: hides the helper's own while the host's is
// visible, rebuilds the image if the shape changed, and repaints. A mere move skips the first two
// steps.
void ClientWindowGtk::OnCursorChanged() {
  const RemoteCursor& cursor = client_->cursor();
  GdkWindow* window = gtk_widget_get_window(area_);
  // Before the area is realized there is no GdkWindow. The flag then stays as it was, so a later
  // call still makes the change.
  if (window && cursor.visible() != own_pointer_hidden_) {
    own_pointer_hidden_ = cursor.visible();
    GdkCursor* blank = own_pointer_hidden_ ? gdk_cursor_new_for_display(
                                                 gdk_window_get_display(window), GDK_BLANK_CURSOR)
                                           : nullptr;
    // A null cursor brings back the inherited pointer. The window keeps its own reference to
    // |blank|, so ours is dropped next.
    gdk_window_set_cursor(window, blank);
    if (blank) g_object_unref(blank);
  }
  if (cursor.shape() && cursor.shape_serial() != cursor_serial_) {
    cursor_serial_ = cursor.shape_serial();
    if (cursor_image_) cairo_surface_destroy(cursor_image_);
    const RemoteCursor::Shape& shape = *cursor.shape();
    cursor_image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shape.width, shape.height);
    // The host's premultiplied blue, green, red, alpha is cairo's ARGB32 on a
    // little-endian machine; rows are copied for cairo's stride.
    const int stride = cairo_image_surface_get_stride(cursor_image_);
    uint8_t* data = cairo_image_surface_get_data(cursor_image_);
    for (int y = 0; y < shape.height; ++y) {
      std::copy_n(shape.pixels.data() + static_cast<size_t>(y) * shape.width * 4, shape.width * 4,
                  data + static_cast<size_t>(y) * stride);
    }
    // The pixels were written past cairo's drawing calls, so it must be told that they changed.
    cairo_surface_mark_dirty(cursor_image_);
  }
  // Repaint where it was and where it is.
  const GdkRectangle now = CursorRect();
  cairo_region_t* damaged = cairo_region_create();
  // Either rectangle is empty when there was, or is, nothing to draw; such a rectangle adds no
  // damage.
  for (const GdkRectangle& r : {cursor_drawn_, now}) {
    if (r.width > 0 && r.height > 0) cairo_region_union_rectangle(damaged, &r);
  }
  cursor_drawn_ = now;
  Repaint(damaged);
  cairo_region_destroy(damaged);
}

// Blocks in the dialog's own main loop until the helper closes it, then runs |done|.
void ClientWindowGtk::ShowEnd(const std::string& message, bool failure, base::Closure done) {
  // Otherwise a status still waiting for a picture could replace the final message.
  pending_status_.clear();
  gtk_label_set_text(GTK_LABEL(status_), message.empty() ? "ended" : message.c_str());
  // The message goes in through "%s", so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(window_), GTK_DIALOG_MODAL, failure ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
      GTK_BUTTONS_CLOSE, "%s", message.empty() ? "The visit has ended." : message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Zevodederi");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  done.Run();
}

// Copies |rect| of the decoder's picture into |picture_|. The decoder must hold a picture, the
// area must be realized, and |rect| must lie inside the picture; OnFrame and OnDraw see to this.
void ClientWindowGtk::Upload(const ScreenRect& rect) {
  const Decoder* decoder = client_->decoder();
  const int width = decoder->size().width(), height = decoder->size().height();
  GdkWindow* window = gtk_widget_get_window(area_);
  // A new surface holds none of the picture yet, so the whole is copied whatever |rect| was. The
  // call recurses once: by then the surface exists and the sizes match.
  if (!picture_ || width != surface_width_ || height != surface_height_) {
    if (picture_) cairo_surface_destroy(picture_);
    picture_ = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, width, height);
    surface_width_ = width;
    surface_height_ = height;
    return Upload(ScreenRect::MakeSize(decoder->size()));
  }
  // Only |rect|'s pixels, seen through an image surface of their own: the copy to the
  // display server is of them alone. RGB32 as captured (blue, green, red, unused in
  // memory) is cairo's RGB24 on a little-endian machine.
  const int stride = width * 4;
  // With a picture 1280 wide, a rectangle at left 100, top 2 starts at byte 2 * 5120 + 400 =
  // 10640. The stride stays that of the full picture, so cairo steps from row to row of it without
  // an extra copy.
  const uint8_t* first =
      decoder->picture().data() + static_cast<size_t>(rect.top()) * stride + rect.left() * 4;
  cairo_surface_t* part = cairo_image_surface_create_for_data(
      const_cast<uint8_t*>(first), CAIRO_FORMAT_RGB24, rect.width(), rect.height(), stride);
  cairo_t* cairo = cairo_create(picture_);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  // The part's own origin is its top left pixel, so it is moved to where |rect| lies in the
  // picture.
  cairo_set_source_surface(cairo, part, rect.left(), rect.top());
  cairo_rectangle(cairo, rect.left(), rect.top(), rect.width(), rect.height());
  cairo_fill(cairo);
  cairo_destroy(cairo);
  // The copy is done once the surface is flushed; the decoder may write the pixels next.
  cairo_surface_flush(picture_);
  cairo_surface_destroy(part);
}

// The part of the picture to show, in picture coordinates: the client's view clipped to the
// surface, or the whole when nothing of the view is left. It is empty until the first upload has
// set the surface size.
ScreenRect ClientWindowGtk::Shown() const {
  const ScreenRect whole = ScreenRect::MakeXYWH(0, 0, surface_width_, surface_height_);
  const ScreenRect view = client_->view_rect().Intersection(whole);
  return view.is_empty() ? whole : view;
}

// Gives the mapping area = left + x * scale, and the same for y with |top|. For an area of
// 1000x800 showing a 2000x1000 monitor at (1000, 0), the scale is min(0.5, 0.8) = 0.5, left is 0 -
// 500 = -500 and top is (800 - 500) / 2 = 150. The monitor's corner then lands at (0, 150), with
// equal bands above and below.
void ClientWindowGtk::Placement(double* scale, double* left, double* top) const {
  // Where the picture's origin goes, so that the part shown fills the area.
  const ScreenRect shown = Shown();
  *scale = 1;
  *left = -shown.left();
  *top = -shown.top();
  // At 1:1 the shown part starts at the area's origin; the scrolled window moves the area itself.
  if (one_to_one_ || shown.is_empty()) return;
  const double width = gtk_widget_get_allocated_width(area_);
  const double height = gtk_widget_get_allocated_height(area_);
  *scale = std::min(width / shown.width(), height / shown.height());
  // ToRemote divides by the scale, so it must not be 0.
  if (*scale <= 0) *scale = 1;
  *left = (width - shown.width() * *scale) / 2 - shown.left() * *scale;
  *top = (height - shown.height() * *scale) / 2 - shown.top() * *scale;
}

// The area pixels that a change in |rect| can touch. Rounding goes outwards, and one more pixel on
// each side covers what bilinear scaling spreads to neighbours. With scale 0.5 and left 0, columns
// 3 to 8 map to 1.5 to 4, which becomes 0 to 5.
GdkRectangle ClientWindowGtk::AreaRect(const ScreenRect& rect) const {
  double scale, left, top;
  Placement(&scale, &left, &top);
  const int x0 = static_cast<int>(std::floor(left + rect.left() * scale)) - 1;
  const int y0 = static_cast<int>(std::floor(top + rect.top() * scale)) - 1;
  const int x1 = static_cast<int>(std::ceil(left + rect.right() * scale)) + 1;
  const int y1 = static_cast<int>(std::ceil(top + rect.bottom() * scale)) + 1;
  return {x0, y0, x1 - x0, y1 - y0};
}

// Where the host's pointer is drawn, or an empty rectangle when there is none to draw. The
// position is scaled but the image and its hotspot are not: at scale 0.5 and left 0, a pointer at
// x 200 with hotspot 4 starts at 100 - 4 = 96.
GdkRectangle ClientWindowGtk::CursorRect() const {
  const RemoteCursor& cursor = client_->cursor();
  if (!cursor.visible() || !cursor_image_ || surface_width_ == 0) return {0, 0, 0, 0};
  double scale, left, top;
  Placement(&scale, &left, &top);
  const RemoteCursor::Shape& shape = *cursor.shape();
  const int x = static_cast<int>(std::floor(left + cursor.position().x * scale)) - shape.hotspot_x;
  const int y = static_cast<int>(std::floor(top + cursor.position().y * scale)) - shape.hotspot_y;
  return {x, y, shape.width, shape.height};
}

// Paint calls this after its cairo_restore: the operator is back to blending, which the image's
// alpha needs, and the pointer may reach past the picture's edge.
void ClientWindowGtk::DrawCursor(cairo_t* cairo) const {
  const GdkRectangle r = CursorRect();
  if (r.width <= 0) return;
  cairo_set_source_surface(cairo, cursor_image_, r.x, r.y);
  cairo_rectangle(cairo, r.x, r.y, r.width, r.height);
  cairo_fill(cairo);
}

// The inverse of Placement, giving coordinates in the host's whole picture even when one monitor
// is shown. Points on the background are moved to the nearest edge. In the example at Placement,
// area (500, 150) becomes (2000, 0), and x 1200, outside the area during a drag, gives 3400 and is
// clamped to 2999. False until a picture has come.
bool ClientWindowGtk::ToRemote(double x, double y, int* remote_x, int* remote_y) const {
  if (surface_width_ == 0 || surface_height_ == 0) return false;
  double scale, left, top;
  Placement(&scale, &left, &top);
  const ScreenRect shown = Shown();
  *remote_x = std::clamp(static_cast<int>((x - left) / scale), shown.left(), shown.right() - 1);
  *remote_y = std::clamp(static_cast<int>((y - top) / scale), shown.top(), shown.bottom() - 1);
  return true;
}

// Must run again whenever the size of the shown part or the mode changes, since the size request
// is derived from both.
void ClientWindowGtk::ApplyScaleMode() {
  if (one_to_one_) {
    const ScreenRect shown = Shown();
    // The request is what gives the scrolled window something to scroll. Before the first picture
    // the shown part is empty, hence the minimum of 1.
    gtk_widget_set_size_request(area_, std::max(shown.width(), 1), std::max(shown.height(), 1));
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
  } else {
    // Without scroll bars the scrolled window takes its minimum size from its child; the tiny
    // request lets the helper make the window smaller than the picture.
    gtk_widget_set_size_request(area_, 1, 1);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
  }
  gtk_widget_queue_draw(area_);
}

gboolean ClientWindowGtk::OnDraw(GtkWidget*, cairo_t* cairo, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  // OnFrame skips frames that come before the area is realized; this picks up the latest picture
  // at the first draw.
  if (!self->picture_ && self->client_->decoder() && !self->client_->decoder()->size().is_empty()) {
    self->Upload(ScreenRect::MakeSize(self->client_->decoder()->size()));
  }
  self->Paint(cairo);
  return TRUE;
}

void ClientWindowGtk::Paint(cairo_t* cairo) const {
  // |cairo| is clipped to what needs repainting: only that is drawn.
  double scale, left, top;
  Placement(&scale, &left, &top);
  // The part shown of the picture, in the area.
  const ScreenRect shown = Shown();
  const double x = left + shown.left() * scale, y = top + shown.top() * scale;
  const double width = shown.width() * scale, height = shown.height() * scale;
  // The background only around the picture.
  cairo_save(cairo);
  // With the even-odd rule the overlap of the two rectangles is left out, so the fill covers just
  // the border around the picture. Without a picture there is one rectangle and the whole area is
  // filled.
  cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cairo, 0, 0, gtk_widget_get_allocated_width(area_),
                  gtk_widget_get_allocated_height(area_));
  if (picture_) cairo_rectangle(cairo, x, y, width, height);
  cairo_set_source_rgb(cairo, 0.15, 0.15, 0.15);
  cairo_fill(cairo);
  cairo_restore(cairo);
  if (!picture_) return;
  cairo_save(cairo);
  // The surface holds the host's whole screen; the clip keeps neighbouring monitors out of the
  // border.
  cairo_rectangle(cairo, x, y, width, height);
  cairo_clip(cairo);
  // After these two calls a picture pixel x is drawn at left + x * scale, as Placement defines it.
  cairo_translate(cairo, left, top);
  cairo_scale(cairo, scale, scale);
  cairo_set_source_surface(cairo, picture_, 0, 0);
  // Bilinear is what the display server scales fast (on the GPU where it has one); text
  // stays sharp at 1:1.
  cairo_pattern_set_filter(cairo_get_source(cairo),
                           scale == 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cairo);
  cairo_restore(cairo);
  DrawCursor(cairo);
}

gboolean ClientWindowGtk::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  // The hardware keycode names the physical key, whatever character the helper's own layout gives
  // it.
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
  // For a double or triple click GDK sends extra events on top of the ordinary presses; passing
  // them on would press the button too often.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  gtk_widget_grab_focus(self->area_);
  int x, y;
  if (!self->ToRemote(event->x, event->y, &x, &y)) return TRUE;
  // The position goes first, so that the click lands where the helper made it even if no motion
  // event came just before.
  self->client_->SendMouseMove(x, y);
  self->client_->SendMouseButton(ProtocolButton(event->button), event->type == GDK_BUTTON_PRESS);
  return TRUE;
}

// One wheel step for each event: up and right are positive, down and left negative.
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
  // The callback asks the owner to end the visit. Status texts and frames may still come until it
  // has, so the widgets must outlive this event.
  if (self->on_close_) self->on_close_.Run();
  return TRUE;  // the owner destroys the window
}

void ClientWindowGtk::OnViewChanged() {
  // The menu: the whole screen, then each monitor; shown only when there is a choice.
  const MonitorView& view = client_->monitor_view();
  // Emptying and refilling the menu emits "changed", just as a choice by the helper does. The flag
  // makes OnMonitorChosen ignore these, or a refill would send the client a request to switch.
  filling_monitor_box_ = true;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(monitor_box_));
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(monitor_box_), "Whole screen");
  for (size_t i = 0; i < view.monitors().size(); ++i) {
    const MonitorView::Monitor& monitor = view.monitors()[i];
    std::string label = "Monitor " + std::to_string(i + 1);
    if (!monitor.name.empty()) label += " (" + monitor.name + ")";
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(monitor_box_), label.c_str());
  }
  // Entry 0 is the whole screen, so a monitor's index is one less than its entry: "Monitor 2" has
  // index 1 and entry 2. OnMonitorChosen takes the one off again.
  gtk_combo_box_set_active(GTK_COMBO_BOX(monitor_box_), view.shown() + 1);
  filling_monitor_box_ = false;
  gtk_widget_set_visible(monitor_box_, !view.monitors().empty());
  // Another view can have another size, which at 1:1 changes the scroll range.
  ApplyScaleMode();
  SetStatus(client_->StatusText());
}

void ClientWindowGtk::SetClipboardText(const std::string& text, bool truncated) {
  clipboard_->SetText(text);
  if (truncated) {
    ShowNote("The host's clipboard held more than 1 MiB of text: only its start was copied.");
  }
}

// Shows |note| in front of the status for a while. No timer removes it: the first SetStatus after
// |note_until_| leaves it out.
void ClientWindowGtk::ShowNote(const std::string& note) {
  note_ = note;
  note_until_ = base::TimeTicks::Now() + kNoteShown;
  SetStatus(client_->StatusText());
}

void ClientWindowGtk::OnMonitorChosen(GtkComboBox* box, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  if (self->filling_monitor_box_) return;
  const int active = gtk_combo_box_get_active(box);
  // The box reports -1 when no entry is active.
  if (active < 0) return;
  self->client_->ShowMonitor(active == 0 ? MonitorView::kWholeScreen : active - 1);
}

void ClientWindowGtk::OnScaleToggled(GtkToggleButton* button, gpointer data) {
  auto* self = static_cast<ClientWindowGtk*>(data);
  self->one_to_one_ = gtk_toggle_button_get_active(button);
  self->ApplyScaleMode();
}

}  // namespace duvazedi
