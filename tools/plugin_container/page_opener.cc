/*
 * Writes a small private HTML file that redirects to the given address, then starts xdg-open on
 * that file, so the command line shows only a path. Write must succeed before Open, which takes
 * path_ from it. A failed exit is reported later, from the GLib main loop, through on_failed_. The
 * destructor deletes the file, so the object has to outlive the browser's reading of it.
 */
#include "tools/plugin_container/page_opener.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace duvazedi {
namespace {

// $XDG_RUNTIME_DIR when it is what it should be: ours, and closed to everyone else.
std::string RuntimeFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  struct stat info;
  // lstat does not follow a symbolic link, so a link fails the directory test. Mode 0700 passes;
  // 0750 leaves 050 under the mask and is refused.
  if (!runtime || runtime[0] != '/' || lstat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    return std::string();
  }
  return std::string(runtime) + "/zevodederi";
}

}  // namespace

PageOpener::~PageOpener() {
  // The watch holds a raw pointer to this object, so it must not fire after destruction.
  if (watch_) g_source_remove(watch_);
  if (!path_.empty()) g_unlink(path_.c_str());
  if (made_folder_) g_rmdir(folder_.c_str());
}

bool PageOpener::Write(const std::string& url, std::string* error) {
  folder_ = RuntimeFolder();
  // EEXIST is normal, since the destructor leaves this folder in place; any other failure falls
  // back to a temporary folder.
  if (!folder_.empty() && g_mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    folder_.clear();
  }
  if (folder_.empty()) {
    gchar* made = g_dir_make_tmp("zevodederi-XXXXXX", nullptr);  // mode 0700
    if (!made) {
      *error = std::string("cannot make a private folder for the page: ") + strerror(errno);
      return false;
    }
    folder_ = made;
    made_folder_ = true;
    g_free(made);
  }
  std::string path = folder_ + "/open-XXXXXX.html";
  // The 5 is the length of ".html"; mkstemps replaces the X's in place, so path then holds the
  // real name.
  const int fd = mkstemps(path.data(), 5);  // mode 0600
  if (fd < 0) {
    *error = "cannot write the page that opens the host in " + folder_ + ": " + strerror(errno);
    return false;
  }
  // Set before the write, so that the destructor also removes a file whose write failed.
  path_ = path;
  // The address holds hex digits and URL punctuation only; nothing needs escaping.
  const std::string page =
      "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" "
      "content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=" +
      url + "\">\n<title>Zevodederi</title>\n<p><a href=\"" + url +
      "\">Open the Zevodederi host page</a></p>\n";
  const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  // Saved because close can change errno.
  const int write_errno = errno;
  close(fd);
  if (!written) {
    *error = "cannot write " + path_ + ": " + strerror(write_errno);
    return false;
  }
  return true;
}

bool PageOpener::Open(std::string* error, std::function<void(const std::string& why)> on_failed) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(path_.c_str()), nullptr};
  GError* spawn_error = nullptr;
  GPid pid = 0;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child watch below could not get the exit status.
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &spawn_error)) {
    *error = std::string("cannot start the browser: ") + spawn_error->message;
    g_error_free(spawn_error);
    return false;
  }
  on_failed_ = std::move(on_failed);
  watch_ = g_child_watch_add(
      pid,
      [](GPid child, gint wait_status, gpointer data) {
        auto* self = static_cast<PageOpener*>(data);
        // The source ends after this one call, so the destructor must not remove it again.
        self->watch_ = 0;
        g_spawn_close_pid(child);
        GError* exit_error = nullptr;
        if (g_spawn_check_wait_status(wait_status, &exit_error)) return;
        std::string why =
            std::string("the browser did not start (xdg-open: ") + exit_error->message;
        g_error_free(exit_error);
        // Browsers refuse root, and a host should not run as root anyway.
        why += geteuid() == 0 ? "; browsers refuse root: run the host as yourself)" : ")";
        if (self->on_failed_) self->on_failed_(why);
      },
      this);
  return true;
}

}  // namespace duvazedi
