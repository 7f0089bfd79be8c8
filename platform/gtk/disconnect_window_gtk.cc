#include "platform/gtk/disconnect_window_gtk.h"

#include "base/logging.h"
#include "duvazedi/host/zevodederi_host.h"

namespace duvazedi {

DisconnectWindowGtk::DisconnectWindowGtk() = default;

DisconnectWindowGtk::~DisconnectWindowGtk() = default;

void DisconnectWindowGtk::Show(ZevodederiHost* host, const std::string& username) {
  // The bar asks this host to shut down; the host outlives the shown window.
  CHECK(host);
  bar_.Show(host->ui_strings(), username, [host] { host->Shutdown(base::Closure()); });
}

void DisconnectWindowGtk::Hide() { bar_.Hide(); }

void DisconnectWindowGtk::SetWatchOnly(bool watch_only) { bar_.SetWatchOnly(watch_only); }

}  // namespace duvazedi
