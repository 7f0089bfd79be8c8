/*
 * Carries clipboard text both ways, by a different path each way. Text from the client arrives on
 * the network thread, has its type checked, is mended and cut, and goes straight to SetText. Local
 * text arrives in OnClipboardText, which only posts it, and SendToClient wraps it in an event on
 * the network thread. Until Start has succeeded, events from the client are dropped.
 */
#include "duvazedi/host/clipboard_sync.h"

#include <algorithm>
#include <cctype>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "duvazedi/proto/event.pb.h"

namespace duvazedi {

namespace {

// "text/plain; charset=UTF-8" as peers may write it: spaces and case do not matter.
bool IsUtf8Text(const std::string& mime_type) {
  std::string plain;
  for (char c : mime_type) {
    // Only the space character is dropped, so a tab or a quoted charset still makes the comparison
    // fail.
    if (c != ' ') plain.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return plain == "text/plain;charset=utf-8";
}

}  // namespace

ClipboardSync::ClipboardSync(Clipboard* clipboard, protocol::ClipboardStub* client)
    : clipboard_(clipboard), client_(client), network_loop_(base::MessageLoopProxy::current()) {
  weak_self_ = weak_factory_.GetWeakPtr();
}

ClipboardSync::~ClipboardSync() {
  DCHECK(network_loop_->BelongsToCurrentThread());
  // Stop is paired only with a Start that succeeded.
  if (started_) clipboard_->Stop();
}

bool ClipboardSync::Start() {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (started_) return true;
  std::string error;
  if (!clipboard_->Start(this, &error)) {
    LOG(WARNING) << "The clipboard is not shared: " << error;
    return false;
  }
  started_ = true;
  return true;
}

void ClipboardSync::InjectClipboardEvent(const protocol::ClipboardEvent& event) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (!started_) return;
  if (!IsUtf8Text(event.mime_type())) {
    LOG(WARNING) << "Ignoring the client's clipboard of an unknown type";
    return;
  }
  // A client may send anything: the local desktop gets well-formed text within the cap.
  std::string text = base::MendUTF8(event.data());
  // Measured after mending, because mending can lengthen the text: a stray byte becomes a
  // three-byte replacement character, so 10 bytes can turn into 12.
  const size_t kept = base::UTF8Prefix(text, Clipboard::kMaxTextBytes).size();
  if (kept < text.size()) {
    LOG(WARNING) << "The client's clipboard text was cut to " << kept << " bytes";
    text.resize(kept);
  }
  clipboard_->SetText(text);
}

void ClipboardSync::OnClipboardText(const std::string& text, bool truncated) {
  network_loop_->PostTask(
      "duvazedi::ClipboardSync::OnClipboardText",
      base::BindOnce(&ClipboardSync::SendToClient, weak_self_, text, truncated));
}

void ClipboardSync::SendToClient(const std::string& text, bool truncated) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (truncated) {
    LOG(INFO) << "The local clipboard text was cut to " << text.size() << " bytes for the client";
  }
  protocol::ClipboardEvent event;
  event.set_mime_type(protocol::ClipboardStub::kTextMimeType);
  event.set_data(text);
  // Left unset for whole text, so has_truncated() stays false on the client's side.
  if (truncated) event.set_truncated(true);
  client_->InjectClipboardEvent(event);
}

}  // namespace duvazedi
