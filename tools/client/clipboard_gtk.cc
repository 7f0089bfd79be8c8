#include "tools/client/clipboard_gtk.h"

#include <utility>

namespace duvazedi {

ClipboardGtk::ClipboardGtk(std::function<void(const std::string& text)> on_copied)
    : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)),
      on_copied_(std::move(on_copied)),
      alive_(std::make_shared<ClipboardGtk*>(this)) {
  handler_ =
      g_signal_connect(clipboard_, "owner-change", G_CALLBACK(&ClipboardGtk::OnOwnerChange), this);
}

ClipboardGtk::~ClipboardGtk() { g_signal_handler_disconnect(clipboard_, handler_); }

void ClipboardGtk::SetText(const std::string& text) {
  last_ = text;
  gtk_clipboard_set_text(clipboard_, text.data(), static_cast<gint>(text.size()));
}

void ClipboardGtk::OnOwnerChange(GtkClipboard* clipboard, GdkEvent*, gpointer data) {
  auto* self = static_cast<ClipboardGtk*>(data);
  gtk_clipboard_request_text(clipboard, &ClipboardGtk::OnText,
                             new std::weak_ptr<ClipboardGtk*>(self->alive_));
}

void ClipboardGtk::OnText(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<std::weak_ptr<ClipboardGtk*>> weak(
      static_cast<std::weak_ptr<ClipboardGtk*>*>(data));
  std::shared_ptr<ClipboardGtk*> alive = weak->lock();
  if (!alive || !text) return;  // gone, or nothing that is text was copied
  ClipboardGtk* self = *alive;
  if (self->last_ == text) return;
  self->last_ = text;
  self->on_copied_(self->last_);
}

}  // namespace duvazedi
