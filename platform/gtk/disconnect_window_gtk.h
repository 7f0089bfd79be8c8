// The host's disconnect window on GTK: the disconnect bar with the host's current strings,
// where a disconnect asks the host to shut down.
#ifndef PLATFORM_GTK_DISCONNECT_WINDOW_GTK_H_
#define PLATFORM_GTK_DISCONNECT_WINDOW_GTK_H_

#include <string>

#include "duvazedi/host/ui/disconnect_window.h"
#include "platform/gtk/disconnect_bar_gtk.h"

namespace duvazedi {

// UI thread only (see gtk_ui_thread.h), like the bar.
class DisconnectWindowGtk : public DisconnectWindow {
 public:
  DisconnectWindowGtk();
  ~DisconnectWindowGtk() override;

  // DisconnectWindow:
  void Show(ZevodederiHost* host, const std::string& username) override;
  void Hide() override;
  void SetWatchOnly(bool watch_only) override;

  const DisconnectBarGtk& bar() const { return bar_; }

 private:
  DisconnectBarGtk bar_;
};

}  // namespace duvazedi

#endif  // PLATFORM_GTK_DISCONNECT_WINDOW_GTK_H_
