/*
 * Clears the unknown bytes of a message and then of the messages nested in it, since clearing the
 * outer one leaves those inside untouched. The recursion is written out by hand for each type, so
 * a new submessage field needs its own line here.
 */
#include "duvazedi/proto/unknown_fields.h"

#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

void DiscardUnknownFields(Rect* message) { message->mutable_unknown_fields()->clear(); }

void DiscardUnknownFields(VideoPacketFormat* message) {
  message->mutable_unknown_fields()->clear();
}

void DiscardUnknownFields(VideoPacket* message) {
  message->mutable_unknown_fields()->clear();
  // The check matters because mutable_format() creates a missing format, which would then be
  // serialised as an empty one.
  if (message->has_format()) DiscardUnknownFields(message->mutable_format());
  for (Rect& rect : *message->mutable_dirty_rects()) DiscardUnknownFields(&rect);
}

namespace protocol {

void DiscardUnknownFields(KeyEvent* message) { message->mutable_unknown_fields()->clear(); }

void DiscardUnknownFields(MouseEvent* message) { message->mutable_unknown_fields()->clear(); }

void DiscardUnknownFields(ClipboardEvent* message) { message->mutable_unknown_fields()->clear(); }

void DiscardUnknownFields(ControlMessage* message) {
  message->mutable_unknown_fields()->clear();
  if (message->has_clipboard_event()) DiscardUnknownFields(message->mutable_clipboard_event());
}

void DiscardUnknownFields(EventMessage* message) {
  message->mutable_unknown_fields()->clear();
  // Creating a missing key event here would also leave its required fields unset and make the
  // whole message incomplete.
  if (message->has_key_event()) DiscardUnknownFields(message->mutable_key_event());
  if (message->has_mouse_event()) DiscardUnknownFields(message->mutable_mouse_event());
}

}  // namespace protocol
}  // namespace duvazedi
