// The helper's clipboard (GTK's CLIPBOARD selection), shared with the host: text the
// helper copies in any program is handed to |on_copied|, and the host's text becomes what
// the helper pastes. The host's own text coming back is not sent to it again.
// GTK's thread (the client's loop).
#ifndef TOOLS_CLIENT_CLIPBOARD_GTK_H_
#define TOOLS_CLIENT_CLIPBOARD_GTK_H_

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace duvazedi {

class ClipboardGtk {
 public:
  explicit ClipboardGtk(std::function<void(const std::string& text)> on_copied);
  ClipboardGtk(const ClipboardGtk&) = delete;
  ClipboardGtk& operator=(const ClipboardGtk&) = delete;
  ~ClipboardGtk();

  // Makes |text| what the helper pastes.
  void SetText(const std::string& text);

 private:
  static void OnOwnerChange(GtkClipboard* clipboard, GdkEvent* event, gpointer self);
  static void OnText(GtkClipboard* clipboard, const gchar* text, gpointer self);

  GtkClipboard* const clipboard_;
  const std::function<void(const std::string& text)> on_copied_;
  gulong handler_ = 0;
  // The last text that crossed, either way: seeing it again is its echo.
  std::string last_;
  // Requests in flight hold a weak reference to this: once it is gone they do nothing.
  std::shared_ptr<ClipboardGtk*> alive_;
};

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_CLIPBOARD_GTK_H_
