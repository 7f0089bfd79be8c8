// The local user's disconnect bar: names the remote user and ends the session with a button
// or the Ctrl+Alt+Esc hot key.
#ifndef DUVAZEDI_HOST_UI_DISCONNECT_WINDOW_H_
#define DUVAZEDI_HOST_UI_DISCONNECT_WINDOW_H_

#include <memory>
#include <string>

namespace duvazedi {

class ZevodederiHost;

// Used on the UI thread only. Show only while hidden; Hide on a hidden bar does nothing. The
// same object may be shown again after it was hidden. The window reads the host's UiStrings and
// asks the host to shut down; the host must outlive the shown window.
class DisconnectWindow {
 public:
  virtual ~DisconnectWindow() {}

  // Creates and shows the bar; |username| is UTF-8.
  virtual void Show(ZevodederiHost* host, const std::string& username) = 0;
  // Closes the bar and releases the hot key.
  virtual void Hide() = 0;
  // Whether the bar says that the remote user can only watch. At once while shown, and for
  // every later Show; false at first.
  virtual void SetWatchOnly(bool watch_only) = 0;

  // The platform's window, chosen in platform/backends.cc (never defined by the host).
  static std::unique_ptr<DisconnectWindow> Create();
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_UI_DISCONNECT_WINDOW_H_
