// What the host sends its client on the control channel, beside the video, each only when
// the session agreed on its extension: the pointer ("cursor"), the clipboard
// ("clipboard"), the monitors ("monitors") and whether the helper may only watch
// ("watch-only"). Network thread.
#ifndef DUVAZEDI_PROTOCOL_CLIENT_STUB_H_
#define DUVAZEDI_PROTOCOL_CLIENT_STUB_H_

#include "duvazedi/protocol/clipboard_stub.h"

namespace duvazedi {
namespace protocol {

class CursorPosition;
class CursorShape;
class HostState;
class MonitorLayout;

class ClientStub : public ClipboardStub {
 public:
  // The slots a client keeps pointer shapes in (CursorShape.id), and the largest width and
  // height of a shape.
  static constexpr int kCursorSlots = 32;
  static constexpr int kMaxCursorSize = 256;

  virtual ~ClientStub() = default;

  virtual void SetCursorShape(const CursorShape& shape) = 0;
  virtual void SetCursorPosition(const CursorPosition& position) = 0;
  virtual void SetMonitorLayout(const MonitorLayout& layout) = 0;
  virtual void SetHostState(const HostState& state) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CLIENT_STUB_H_
