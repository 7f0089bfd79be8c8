// Receives the peer's keyboard and mouse events, one at a time, in arrival order.
#ifndef DUVAZEDI_PROTOCOL_INPUT_STUB_H_
#define DUVAZEDI_PROTOCOL_INPUT_STUB_H_

namespace duvazedi {
namespace protocol {

class KeyEvent;
class MouseEvent;

class InputStub {
 public:
  virtual ~InputStub() = default;
  virtual void InjectKeyEvent(const KeyEvent& event) = 0;
  virtual void InjectMouseEvent(const MouseEvent& event) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_INPUT_STUB_H_
