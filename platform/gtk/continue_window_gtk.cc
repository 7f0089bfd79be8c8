/*
 * Hands the host's strings and the callback to the dialog member, whose destructor also removes a
 * prompt still shown, without an answer.
 */
#include "platform/gtk/continue_window_gtk.h"

#include "base/logging.h"
#include "duvazedi/host/zevodederi_host.h"

namespace duvazedi {

ContinueWindowGtk::ContinueWindowGtk() = default;

ContinueWindowGtk::~ContinueWindowGtk() = default;

void ContinueWindowGtk::Show(ZevodederiHost* host, const ContinueSessionCallback& callback) {
  CHECK(host);
  dialog_.Show(host->ui_strings(), callback);
}

void ContinueWindowGtk::Hide() { dialog_.Hide(); }

}  // namespace duvazedi
