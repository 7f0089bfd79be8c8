// The helper's window (GTK 3): the host's screen, scaled to fit or at 1:1 with scroll
// bars, and a status line below it. Mouse and wheel go to the host in its own pixels;
// keys go as USB usages made from X key codes, so the host's layout decides the
// character; every key and button held is let go when the window loses the focus.
// GTK runs on the thread's default GLib context, which the client's loop also runs.
//
// The picture: the decoder's pixels are copied, changed rectangles only, into a surface
// like the window's (on X11 a pixmap in the display server), and each repaint draws only
// the window's damaged part from it, scaled by the toolkit (the X server's RENDER, on the
// GPU where the server has one). Nothing is converted, copied or scaled whole per frame.
//
// The host's pointer (the "cursor" extension) is drawn over the picture at its own size,
// its hot spot where the host's pointer is; while it is shown the helper's own pointer is
// hidden over the picture.
//
// With the "monitors" extension a menu chooses the host's whole screen or one monitor;
// only that part is shown, and input lands in it. With "clipboard" the helper's clipboard
// is the host's too.
#ifndef TOOLS_CLIENT_CLIENT_WINDOW_GTK_H_
#define TOOLS_CLIENT_CLIENT_WINDOW_GTK_H_

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/time.h"
#include "duvazedi/base/screen_region.h"
#include "tools/client/clipboard_gtk.h"
#include "tools/client/remote_cursor.h"

namespace duvazedi {

class ZevodederiClient;

class ClientWindowGtk {
 public:
  // |client| is not owned and outlives the window; |on_close| runs when the helper closes
  // the window.
  ClientWindowGtk(ZevodederiClient* client, bool one_to_one, base::Closure on_close);
  ClientWindowGtk(const ClientWindowGtk&) = delete;
  ClientWindowGtk& operator=(const ClientWindowGtk&) = delete;
  ~ClientWindowGtk();

  // Asks for the access code in a small dialog of its own: before any window exists
  // (|parent| null), or over the window after the host refused a code, saying |problem|.
  // False when the helper cancels.
  static bool AskForAccessCode(GtkWindow* parent, const std::string& problem, std::string* code);

  // The visit goes on with |client| (not owned), which has not connected yet: the window
  // shows what it shows from now on.
  void set_client(ZevodederiClient* client) { client_ = client; }

  void Show();
  void SetStatus(const std::string& text);
  void OnFrame(const ScreenRegion& updated);
  void OnCursorChanged();
  // The host's monitors or the part of its screen shown changed.
  void OnViewChanged();
  // The host's clipboard text becomes the helper's; |truncated|: the host held more.
  void SetClipboardText(const std::string& text, bool truncated);
  // Shows why the visit ended; |done| runs once the helper has read it.
  void ShowEnd(const std::string& message, bool failure, base::Closure done);

  // For screenshots of the window in tests.
  GtkWidget* widget() const { return window_; }

 private:
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cairo, gpointer self);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnButton(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnScroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static gboolean OnFocusOut(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnScaleToggled(GtkToggleButton* button, gpointer self);
  static void OnMonitorChosen(GtkComboBox* box, gpointer self);

  // Copies |rect| of the decoder's picture into the picture surface, making that surface
  // first (and copying everything) when there is none of the picture's size.
  void Upload(const ScreenRect& rect);
  // The picture surface, or null before the first picture.
  cairo_surface_t* picture() const { return picture_; }
  // The part of the picture shown: the chosen monitor's, or all of it.
  ScreenRect Shown() const;
  // Where the picture is drawn in the drawing area: scale and where its top-left corner
  // would be (outside the area when a monitor to its right or below is shown).
  void Placement(double* scale, double* left, double* top) const;
  // The drawing area's rectangle that shows |rect| of the remote screen (rounded outwards,
  // with a pixel of margin for the scaling filter).
  GdkRectangle AreaRect(const ScreenRect& rect) const;
  // The drawing area's rectangle the host's pointer covers; empty when it is not drawn.
  GdkRectangle CursorRect() const;
  void DrawCursor(cairo_t* cairo) const;
  // Draws the picture, its surroundings and the pointer where |cairo| is clipped.
  void Paint(cairo_t* cairo) const;
  // Has |region| of the drawing area repainted at the toolkit's next frame.
  void Repaint(cairo_region_t* region);
  // A point of the drawing area in the host's pixels, clamped to its screen.
  bool ToRemote(double x, double y, int* remote_x, int* remote_y) const;
  void ApplyScaleMode();
  // Shows |note| before the status line's text for kNoteShown.
  void ShowNote(const std::string& note);

  ZevodederiClient* client_;
  bool one_to_one_;
  base::Closure on_close_;
  GtkWidget* window_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* scale_button_ = nullptr;
  GtkWidget* monitor_box_ = nullptr;
  bool filling_monitor_box_ = false;
  std::unique_ptr<ClipboardGtk> clipboard_;
  // The remote screen, like the window's own surfaces, updated rectangle by rectangle.
  cairo_surface_t* picture_ = nullptr;
  int surface_width_ = 0, surface_height_ = 0;
  // The host's pointer as last drawn: its image and where it covered the area.
  cairo_surface_t* cursor_image_ = nullptr;
  uint64_t cursor_serial_ = 0;
  GdkRectangle cursor_drawn_ = {0, 0, 0, 0};
  bool own_pointer_hidden_ = false;
  // The status line's next text, shown with the next picture if one comes soon.
  static constexpr base::TimeDelta kStatusWaitsForPicture = base::TimeDelta::FromSeconds(2);
  std::string pending_status_;
  base::TimeTicks last_frame_;
  // A note for the helper, shown before the status for a while.
  static constexpr base::TimeDelta kNoteShown = base::TimeDelta::FromSeconds(10);
  std::string note_;
  base::TimeTicks note_until_;
};

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_CLIENT_WINDOW_GTK_H_
