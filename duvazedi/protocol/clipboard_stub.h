// Receives clipboard events from the peer.
#ifndef DUVAZEDI_PROTOCOL_CLIPBOARD_STUB_H_
#define DUVAZEDI_PROTOCOL_CLIPBOARD_STUB_H_

namespace duvazedi {
namespace protocol {

class ClipboardEvent;

class ClipboardStub {
 public:
  virtual ~ClipboardStub() = default;
  virtual void InjectClipboardEvent(const ClipboardEvent& event) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CLIPBOARD_STUB_H_
