// What --open hands the browser: not the one-use address, which any local user would read
// from its command line (`ps`), but the path of a small page that only the local user can
// read (mode 0600, in a 0700 folder of $XDG_RUNTIME_DIR, or of a private temporary folder
// where there is none) and that sends the browser on to the address. The file goes when
// the object does.
#ifndef TOOLS_PLUGIN_CONTAINER_PAGE_OPENER_H_
#define TOOLS_PLUGIN_CONTAINER_PAGE_OPENER_H_

#include <functional>
#include <string>

namespace duvazedi {

class PageOpener {
 public:
  PageOpener() = default;
  PageOpener(const PageOpener&) = delete;
  PageOpener& operator=(const PageOpener&) = delete;
  ~PageOpener();

  // Writes the file that leads to |url|. False with |error|.
  bool Write(const std::string& url, std::string* error);
  // Starts the user's browser (xdg-open) on it. False with |error| when it cannot be
  // started; |on_failed| runs later, on the default main context, with one line saying why
  // if xdg-open ends unsuccessfully (it waits for a browser that cannot start, such as
  // Chromium refusing to run as root without its sandbox).
  bool Open(std::string* error, std::function<void(const std::string& why)> on_failed);

  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  bool made_folder_ = false;  // a temporary one, removed with the file
  std::string path_;
  std::function<void(const std::string&)> on_failed_;
  unsigned watch_ = 0;
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_PAGE_OPENER_H_
