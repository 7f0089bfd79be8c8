// The host's continue window on GTK: the continue prompt with the host's current strings.
#ifndef PLATFORM_GTK_CONTINUE_WINDOW_GTK_H_
#define PLATFORM_GTK_CONTINUE_WINDOW_GTK_H_

#include "duvazedi/host/ui/continue_window.h"
#include "platform/gtk/continue_dialog_gtk.h"

namespace duvazedi {

// UI thread only (see gtk_ui_thread.h), like the dialog.
class ContinueWindowGtk : public ContinueWindow {
 public:
  ContinueWindowGtk();
  ~ContinueWindowGtk() override;

  // ContinueWindow:
  void Show(ZevodederiHost* host, const ContinueSessionCallback& callback) override;
  void Hide() override;

  const ContinueDialogGtk& dialog() const { return dialog_; }

 private:
  ContinueDialogGtk dialog_;
};

}  // namespace duvazedi

#endif  // PLATFORM_GTK_CONTINUE_WINDOW_GTK_H_
