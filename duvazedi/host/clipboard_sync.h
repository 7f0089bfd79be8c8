// The clipboard shared, both ways, between the local desktop and the client being served,
// for a session that agreed on the "clipboard" extension: text the local user copies goes
// to the client, text from the client becomes what the local desktop pastes. Text only, at
// most Clipboard::kMaxTextBytes a copy (longer text is cut and marked so), and nothing of
// it is ever logged.
//
// Network thread: made, used and destroyed there. The clipboard reports from a thread of
// its own; its reports are posted here, bound to a weak pointer.
#ifndef DUVAZEDI_HOST_CLIPBOARD_SYNC_H_
#define DUVAZEDI_HOST_CLIPBOARD_SYNC_H_

#include <string>

#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "base/weak_ptr.h"
#include "duvazedi/host/input/clipboard.h"
#include "duvazedi/protocol/clipboard_stub.h"

namespace duvazedi {

class ClipboardSync : public Clipboard::Delegate, public protocol::ClipboardStub {
 public:
  // |clipboard| (the local desktop's) and |client| (where the local text goes) are not
  // owned and outlive this object.
  ClipboardSync(Clipboard* clipboard, protocol::ClipboardStub* client);
  ClipboardSync(const ClipboardSync&) = delete;
  ClipboardSync& operator=(const ClipboardSync&) = delete;
  // Stops following the local clipboard.
  ~ClipboardSync() override;

  // Starts following the local clipboard; false (logged) when it cannot be.
  bool Start();

  // protocol::ClipboardStub: the client's clipboard, for the local desktop.
  void InjectClipboardEvent(const protocol::ClipboardEvent& event) override;

 private:
  // Clipboard::Delegate (the clipboard's thread).
  void OnClipboardText(const std::string& text, bool truncated) override;
  void SendToClient(const std::string& text, bool truncated);

  Clipboard* const clipboard_;
  protocol::ClipboardStub* const client_;
  const scoped_refptr<base::MessageLoopProxy> network_loop_;
  bool started_ = false;
  // Made once, here, so that the clipboard's thread only copies it.
  base::WeakPtr<ClipboardSync> weak_self_;
  base::WeakPtrFactory<ClipboardSync> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CLIPBOARD_SYNC_H_
