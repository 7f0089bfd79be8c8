#include "duvazedi/host/input/testing/fake_clipboard.h"

namespace duvazedi {

FakeClipboard::FakeClipboard() = default;
FakeClipboard::~FakeClipboard() = default;

bool FakeClipboard::Start(Delegate* delegate, std::string* error) {
  if (fails_) {
    *error = "no clipboard here";
    return false;
  }
  delegate_ = delegate;
  return true;
}

void FakeClipboard::Stop() { delegate_ = nullptr; }

void FakeClipboard::SetText(const std::string& text) { set_texts_.push_back(text); }

void FakeClipboard::Copy(const std::string& text, bool truncated) {
  if (delegate_) delegate_->OnClipboardText(text, truncated);
}

}  // namespace duvazedi
