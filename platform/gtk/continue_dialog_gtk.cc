/*
 * Shows a small GTK prompt with two buttons and hands the user's choice to a callback at most
 * once. Show builds the widgets, measures them, lets LayOutContinueDialog compute the rectangles
 * and places the children at those positions. A click goes through Answer, which closes the window
 * before it runs the callback, while Hide and the destructor close it without answering. A null
 * window_ means that no dialog is up, and OnDestroy restores that state.
 */
#include "platform/gtk/continue_dialog_gtk.h"

#include <algorithm>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "platform/gtk/gtk_ui_thread.h"
#include "platform/gtk/gtk_util.h"
#include "platform/gtk/layer_overlay.h"

namespace duvazedi {
namespace {

// The width GTK counts for one character when it turns a label's width in characters into
// pixels.
int CharPixels(GtkWidget* label) {
  PangoContext* context = gtk_widget_get_pango_context(label);
  PangoFontMetrics* metrics =
      pango_context_get_metrics(context, pango_context_get_font_description(context), nullptr);
  const int width = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                             pango_font_metrics_get_approximate_digit_width(metrics));
  pango_font_metrics_unref(metrics);
  // Pango counts 1024 units to a pixel, so 7680 units are 7.5 pixels and round up to 8. A prompt
  // 300 pixels wide then gets 300 / 8 = 37 characters, or 296 pixels, which stays inside its
  // place. The minimum of 1 keeps that division in Show from dividing by zero.
  return std::max(1, PANGO_PIXELS_CEIL(width));
}

}  // namespace

ContinueDialogGtk::ContinueDialogGtk() = default;

ContinueDialogGtk::~ContinueDialogGtk() { Hide(); }

void ContinueDialogGtk::Show(const UiStrings& strings, AnswerCallback answer) {
  // A second Show needs a Hide or an answer first. If GTK cannot start, |answer| is not kept and
  // never runs.
  CHECK(!window_);
  if (!EnsureGtkOnUiThread()) {
    LOG(ERROR) << "Unable to create Disconnect dialog for remoting.";
    return;
  }
  answer_ = std::move(answer);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, base::UTF16ToUTF8(strings.product_name).c_str());
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  const bool overlay = MakeLayerOverlay(window, OverlayPlace::kCentre);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  // Connected before the loop below, because showing a toplevel window realizes it at once.
  g_signal_connect(window_, "realize", G_CALLBACK(OnRealize), this);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed);
  prompt_ = gtk_label_new(base::UTF16ToUTF8(strings.continue_prompt).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(prompt_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(prompt_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(prompt_), 0);  // mirrored by GTK for right-to-left
  gtk_label_set_yalign(GTK_LABEL(prompt_), 0);
  continue_button_ =
      gtk_button_new_with_label(base::UTF16ToUTF8(strings.continue_button_text).c_str());
  stop_button_ =
      gtk_button_new_with_label(base::UTF16ToUTF8(strings.stop_sharing_button_text).c_str());
  g_signal_connect(continue_button_, "clicked", G_CALLBACK(OnContinue), this);
  g_signal_connect(stop_button_, "clicked", G_CALLBACK(OnStop), this);
  // The prompt and the buttons have no parent yet, so a recursive call on window_ would miss them;
  // each is listed by itself.
  for (GtkWidget* widget : {window_, prompt_, continue_button_, stop_button_}) {
    SetDirectionRecursive(widget, TextDirection(strings));
    gtk_widget_show_all(widget);
  }

  ContinueDialogMeasures measures;
  measures.units = DialogUnits::Measure(gtk_widget_get_pango_context(window_));
  measures.stop_minimum = MinimumSize(stop_button_);
  measures.continue_minimum = MinimumSize(continue_button_);
  // The prompt wraps, so its height depends on the width it is given; the layout asks for it
  // through this function instead of taking a fixed number.
  measures.prompt_height_for_width = [this](int width) {
    int natural = 0;
    gtk_widget_get_preferred_height_for_width(prompt_, width, nullptr, &natural);
    return natural;
  };
  measures.right_to_left = strings.direction == UiStrings::RTL;
  layout_ = LayOutContinueDialog(measures);

  // A wrapping label asks for its whole text on one line as its natural width, and a
  // dialog that cannot be resized takes its natural size; cap the label at its place.
  gtk_label_set_max_width_chars(GTK_LABEL(prompt_), layout_.prompt.width / CharPixels(prompt_));
  gtk_widget_set_size_request(fixed, layout_.width, layout_.height);  // margins included
  PlaceChild(fixed, prompt_, layout_.prompt);
  PlaceChild(fixed, stop_button_, layout_.stop_button);
  PlaceChild(fixed, continue_button_, layout_.continue_button);
  // Buttons that cannot take focus are not pressed by keys typed for another window. Otherwise
  // Continue is both default and focused, so Enter continues sharing; GTK wants can-default set
  // before a widget becomes the window's default.
  if (WindowsTakeTheKeyboard()) {
    gtk_widget_set_can_focus(continue_button_, FALSE);
    gtk_widget_set_can_focus(stop_button_, FALSE);
  } else {
    gtk_widget_set_can_default(continue_button_, TRUE);
    gtk_window_set_default(window, continue_button_);
    gtk_window_set_focus(window, continue_button_);
  }

  GdkRectangle work_area;
  // Centres by hand only when no overlay did the placing. A work area at x 64 and 1856 wide with a
  // 400 wide dialog gives 64 + 728 = 792.
  if (!overlay && PrimaryWorkArea(&work_area)) {
    gtk_window_move(window, work_area.x + (work_area.width - layout_.width) / 2,
                    work_area.y + (work_area.height - layout_.height) / 2);
  }
  gtk_widget_show_all(window_);
}

// May be called repeatedly or before Show. Destroying the window emits "destroy" synchronously, so
// window_ is null on return and Show may follow.
void ContinueDialogGtk::Hide() {
  answer_.Reset();
  if (window_) gtk_widget_destroy(window_);  // OnDestroy forgets the widgets
}

void ContinueDialogGtk::Answer(bool continue_sharing) {
  // Moved out first, since Hide resets answer_ and would lose it. The callback runs last and no
  // member is touched after it, so it may show the dialog again or delete it.
  AnswerCallback answer = std::move(answer_);
  Hide();
  if (!answer.is_null()) answer.Run(continue_sharing);
}

// TRUE marks the event as handled, which stops GTK's default of destroying the window.
gboolean ContinueDialogGtk::OnDelete(GtkWidget*, GdkEvent*, gpointer) {
  // Only the two buttons answer the prompt; a close request does nothing.
  return TRUE;
}

void ContinueDialogGtk::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ContinueDialogGtk*>(data);
  // The children are destroyed along with the window, so all four pointers are dropped together.
  self->window_ = nullptr;
  self->prompt_ = nullptr;
  self->continue_button_ = nullptr;
  self->stop_button_ = nullptr;
}

void ContinueDialogGtk::OnRealize(GtkWidget* window, gpointer) {
  // A title and a frame, no window-menu buttons: the prompt is answered, not closed,
  // minimised or resized.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  // These need the GdkWindow, which exists only from realize on, so Show cannot set them while
  // building the window.
  gdk_window_set_decorations(gdk_window,
                             static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
  gdk_window_set_functions(gdk_window, GDK_FUNC_MOVE);
}

void ContinueDialogGtk::OnContinue(GtkButton*, gpointer self) {
  static_cast<ContinueDialogGtk*>(self)->Answer(true);
}

void ContinueDialogGtk::OnStop(GtkButton*, gpointer self) {
  static_cast<ContinueDialogGtk*>(self)->Answer(false);
}

}  // namespace duvazedi
