// Receives clipboard events from the peer.
#ifndef DUVAZEDI_PROTOCOL_CLIPBOARD_STUB_H_
#define DUVAZEDI_PROTOCOL_CLIPBOARD_STUB_H_

#include <cstddef>

namespace duvazedi {
namespace protocol {

class ClipboardEvent;

class ClipboardStub {
 public:
  // The only type that crosses, as ClipboardEvent.mime_type names it.
  static constexpr char kTextMimeType[] = "text/plain; charset=UTF-8";
  // The most clipboard data one event carries; a sender cuts longer text and says so.
  static constexpr size_t kMaxDataBytes = 1 << 20;
  // A control message's largest frame: one event of the most data, and room around it.
  static constexpr int kMaxControlMessageSize = kMaxDataBytes + 4096;

  virtual ~ClipboardStub() = default;
  virtual void InjectClipboardEvent(const ClipboardEvent& event) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CLIPBOARD_STUB_H_
