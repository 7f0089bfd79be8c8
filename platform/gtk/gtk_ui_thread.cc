#include "platform/gtk/gtk_ui_thread.h"

#include <gtk/gtk.h>

#include <mutex>
#include <thread>

#include "base/logging.h"
#include "platform/x11/x11_connection.h"

namespace duvazedi {
namespace {

// GTK opens its X connection here, while the host's other threads may be opening theirs.
bool InitGtk() {
  std::lock_guard<std::mutex> lock(XConnectMutex());
  return gtk_init_check(nullptr, nullptr);
}

struct GtkOnThread {
  GtkOnThread() : thread(std::this_thread::get_id()), has_display(InitGtk()) {
    if (!has_display) LOG(ERROR) << "Unable to open the X display for the host's windows";
  }
  const std::thread::id thread;
  const bool has_display;
};

}  // namespace

bool EnsureGtkOnUiThread() {
  static const GtkOnThread gtk;
  DCHECK(std::this_thread::get_id() == gtk.thread);
  DCHECK(g_main_context_is_owner(g_main_context_default()));
  return gtk.has_display;
}

}  // namespace duvazedi
