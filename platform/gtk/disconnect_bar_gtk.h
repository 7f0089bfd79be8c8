// The disconnect bar on GTK 3: an undecorated, rounded bar kept above every other window at
// the bottom centre of the primary monitor's work area. It names the remote user and ends
// the session with its button or with Ctrl+Alt+Esc, grabbed on the root window while the
// bar is shown. It can be dragged from anywhere, ignores close requests (Alt+F4, the window
// manager's close) and is mirrored for right-to-left texts. While the remote user may only
// watch, its label says so.
//
// On a Wayland compositor with the layer shell (sway ...) the bar sits on the overlay layer
// instead, above every application window, at the bottom centre of the output (where it
// stays: layers cannot be dragged); Wayland has no hot key for it. Elsewhere on Wayland
// (GNOME) it is an ordinary window that other windows may cover.
//
// UI thread only (see gtk_ui_thread.h). Show and Hide alternate; the bar may be shown again
// after it was hidden. It knows nothing of the host: the texts and what a disconnect does
// are handed to Show.
#ifndef PLATFORM_GTK_DISCONNECT_BAR_GTK_H_
#define PLATFORM_GTK_DISCONNECT_BAR_GTK_H_

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "duvazedi/host/ui_strings.h"
#include "platform/gtk/disconnect_bar_layout.h"
#include "platform/gtk/x11_hot_key.h"

namespace duvazedi {

class DisconnectBarGtk {
 public:
  // The border's colour and width, and the corner radius of the bar's shape.
  static constexpr double kBorderRed = 33 / 255.0;
  static constexpr double kBorderGreen = 175 / 255.0;
  static constexpr double kBorderBlue = 28 / 255.0;
  static constexpr int kBorderWidth = 5;
  static constexpr int kCornerRadius = 14;

  DisconnectBarGtk();
  DisconnectBarGtk(const DisconnectBarGtk&) = delete;
  DisconnectBarGtk& operator=(const DisconnectBarGtk&) = delete;
  ~DisconnectBarGtk();

  // Shows the bar naming |username| (UTF-8) with |strings|. |disconnect| runs once, after the
  // bar has gone, when the local user presses the button or the hot key; it may destroy the
  // bar. The bar must not be shown already. Without a display it logs and shows nothing.
  void Show(const UiStrings& strings, const std::string& username, base::Closure disconnect);
  // Removes the bar and releases the hot key; |disconnect| is not run. Does nothing when hidden.
  void Hide();
  // Whether the label says that the remote user can only watch: at once while shown (the
  // bar keeps its place and the hot key), and for every later Show. False at first.
  void SetWatchOnly(bool watch_only);
  bool watch_only() const { return watch_only_; }

  bool is_shown() const { return window_ != nullptr; }
  // Whether Ctrl+Alt+Esc is held (another program may own it); only while shown.
  bool has_hot_key() const { return hot_key_ != nullptr; }
  // Whether the bar is on the compositor's overlay layer; only while shown.
  bool is_overlay() const { return overlay_; }

  // The widgets and their layout, while shown.
  GtkWidget* window() const { return window_; }
  GtkWidget* button() const { return button_; }
  GtkWidget* label() const { return label_; }
  const DisconnectBarLayout& layout() const { return layout_; }

 private:
  // Makes the window for strings_ and username_, with the hot key already decided.
  void Build();
  void Disconnect();

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer);
  static void OnDestroy(GtkWidget*, gpointer self);
  static gboolean OnButtonPress(GtkWidget* window, GdkEventButton* event, gpointer);
  static void OnClicked(GtkButton*, gpointer self);
  static gboolean OnDrawBackground(GtkWidget* area, cairo_t* cr, gpointer self);

  GtkWidget* window_ = nullptr;  // the toplevel; owns every widget below
  GtkWidget* label_ = nullptr;
  GtkWidget* button_ = nullptr;
  DisconnectBarLayout layout_;
  bool overlay_ = false;
  // The corners are cut by painting them transparent (Wayland has no window shapes).
  bool transparent_corners_ = false;
  std::unique_ptr<X11HotKey> hot_key_;
  base::Closure disconnect_;
  UiStrings strings_;
  std::string username_;
  bool watch_only_ = false;
};

}  // namespace duvazedi

#endif  // PLATFORM_GTK_DISCONNECT_BAR_GTK_H_
