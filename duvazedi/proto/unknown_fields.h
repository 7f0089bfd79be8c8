// The lite runtime keeps fields it does not know (and enum values outside a
// field's range) as raw bytes, and writes them out again on serialisation. The
// host's messages drop them after parsing instead, so that whatever a peer adds
// is neither kept in memory nor passed on.
#ifndef DUVAZEDI_PROTO_UNKNOWN_FIELDS_H_
#define DUVAZEDI_PROTO_UNKNOWN_FIELDS_H_

namespace duvazedi {

class Rect;
class VideoPacket;
class VideoPacketFormat;

void DiscardUnknownFields(Rect* message);
void DiscardUnknownFields(VideoPacketFormat* message);
void DiscardUnknownFields(VideoPacket* message);

namespace protocol {

class ClipboardEvent;
class ControlMessage;
class EventMessage;
class KeyEvent;
class MouseEvent;

void DiscardUnknownFields(KeyEvent* message);
void DiscardUnknownFields(MouseEvent* message);
void DiscardUnknownFields(ClipboardEvent* message);
void DiscardUnknownFields(ControlMessage* message);
void DiscardUnknownFields(EventMessage* message);

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTO_UNKNOWN_FIELDS_H_
