// A clipboard for tests: the test copies on the "local desktop" (Copy) and reads what was
// set on it; Start fails when told to.
#ifndef DUVAZEDI_HOST_INPUT_TESTING_FAKE_CLIPBOARD_H_
#define DUVAZEDI_HOST_INPUT_TESTING_FAKE_CLIPBOARD_H_

#include <string>
#include <vector>

#include "duvazedi/host/input/clipboard.h"

namespace duvazedi {

// One thread: Copy reports to the delegate on the caller's thread.
class FakeClipboard : public Clipboard {
 public:
  FakeClipboard();
  ~FakeClipboard() override;

  bool Start(Delegate* delegate, std::string* error) override;
  void Stop() override;
  void SetText(const std::string& text) override;

  // The local user copies |text|; reported only while started.
  void Copy(const std::string& text, bool truncated = false);

  bool started() const { return delegate_ != nullptr; }
  const std::vector<std::string>& set_texts() const { return set_texts_; }
  void set_fails(bool fails) { fails_ = fails; }

 private:
  Delegate* delegate_ = nullptr;
  bool fails_ = false;
  std::vector<std::string> set_texts_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_TESTING_FAKE_CLIPBOARD_H_
