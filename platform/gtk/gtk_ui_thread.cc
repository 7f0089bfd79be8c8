#include "platform/gtk/gtk_ui_thread.h"

#include <gtk/gtk.h>

#include <thread>

#include "base/logging.h"

namespace duvazedi {
namespace {

struct GtkOnThread {
  GtkOnThread()
      : thread(std::this_thread::get_id()), has_display(gtk_init_check(nullptr, nullptr)) {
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
