// What the host sends its client on the control channel, beside the video: the pointer,
// when the session's "cursor" extension was agreed. Network thread.
#ifndef DUVAZEDI_PROTOCOL_CLIENT_STUB_H_
#define DUVAZEDI_PROTOCOL_CLIENT_STUB_H_

namespace duvazedi {
namespace protocol {

class CursorPosition;
class CursorShape;

class ClientStub {
 public:
  // The slots a client keeps pointer shapes in (CursorShape.id), and the largest width and
  // height of a shape.
  static constexpr int kCursorSlots = 32;
  static constexpr int kMaxCursorSize = 256;

  virtual ~ClientStub() = default;

  virtual void SetCursorShape(const CursorShape& shape) = 0;
  virtual void SetCursorPosition(const CursorPosition& position) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CLIENT_STUB_H_
