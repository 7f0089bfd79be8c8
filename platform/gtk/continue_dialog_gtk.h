// The continue prompt on GTK 3: a small dialog kept above every other window, captioned
// with the product name, asking whether sharing may go on. Continue is the default button;
// Stop Sharing is the other. Close requests (Alt+F4, the window manager's close) are
// ignored, and the window manager is asked to offer no close button. Centred on the primary
// monitor's work area and mirrored for right-to-left texts.
//
// UI thread only (see gtk_ui_thread.h). Show and Hide alternate; the dialog may be shown
// again after it was hidden. It knows nothing of the host: the texts and what to do with
// the answer are handed to Show.
#ifndef PLATFORM_GTK_CONTINUE_DIALOG_GTK_H_
#define PLATFORM_GTK_CONTINUE_DIALOG_GTK_H_

#include <gtk/gtk.h>

#include "base/callback.h"
#include "duvazedi/host/ui_strings.h"
#include "platform/gtk/continue_dialog_layout.h"

namespace duvazedi {

class ContinueDialogGtk {
 public:
  // Runs with true for Continue, false for Stop Sharing.
  typedef base::Callback<void(bool)> AnswerCallback;

  ContinueDialogGtk();
  ContinueDialogGtk(const ContinueDialogGtk&) = delete;
  ContinueDialogGtk& operator=(const ContinueDialogGtk&) = delete;
  ~ContinueDialogGtk();

  // Shows the prompt with |strings|. |answer| runs once, after the dialog has gone, when the
  // local user presses a button; it may destroy the dialog. The dialog must not be shown
  // already. When the dialog cannot be created this logs, shows nothing and never runs
  // |answer|.
  void Show(const UiStrings& strings, AnswerCallback answer);
  // Removes the dialog without running the callback. Does nothing when hidden.
  void Hide();

  bool is_shown() const { return window_ != nullptr; }

  // The widgets and their layout, while shown.
  GtkWidget* window() const { return window_; }
  GtkWidget* continue_button() const { return continue_button_; }
  GtkWidget* stop_button() const { return stop_button_; }
  GtkWidget* prompt() const { return prompt_; }
  const ContinueDialogLayout& layout() const { return layout_; }

 private:
  void Answer(bool continue_sharing);

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer);
  static void OnDestroy(GtkWidget*, gpointer self);
  static void OnRealize(GtkWidget* window, gpointer);
  static void OnContinue(GtkButton*, gpointer self);
  static void OnStop(GtkButton*, gpointer self);

  GtkWidget* window_ = nullptr;  // the toplevel; owns every widget below
  GtkWidget* prompt_ = nullptr;
  GtkWidget* continue_button_ = nullptr;
  GtkWidget* stop_button_ = nullptr;
  ContinueDialogLayout layout_;
  AnswerCallback answer_;
};

}  // namespace duvazedi

#endif  // PLATFORM_GTK_CONTINUE_DIALOG_GTK_H_
