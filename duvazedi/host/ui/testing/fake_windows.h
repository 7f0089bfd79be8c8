// The local user's windows for tests: they show nothing, record what is asked of them and
// keep the continue prompt's callback so the test can answer it.
#ifndef DUVAZEDI_HOST_UI_TESTING_FAKE_WINDOWS_H_
#define DUVAZEDI_HOST_UI_TESTING_FAKE_WINDOWS_H_

#include <string>
#include <vector>

#include "duvazedi/host/ui/continue_window.h"
#include "duvazedi/host/ui/disconnect_window.h"

namespace duvazedi {

// Lines go to |log| (several fakes may share one, to see the order across them).
// Showing a window that is shown fails a check, as the real windows do.
class FakeDisconnectWindow : public DisconnectWindow {
 public:
  explicit FakeDisconnectWindow(std::vector<std::string>* log);
  ~FakeDisconnectWindow() override;

  // Logs "disconnect show USERNAME".
  void Show(ZevodederiHost* host, const std::string& username) override;
  // Logs "disconnect hide" when shown; nothing otherwise.
  void Hide() override;
  // Logs "disconnect watch-only" or "disconnect may control".
  void SetWatchOnly(bool watch_only) override;

  bool visible() const { return host_ != nullptr; }
  ZevodederiHost* host() const { return host_; }
  bool watch_only() const { return watch_only_; }

 private:
  std::vector<std::string>* const log_;
  ZevodederiHost* host_ = nullptr;
  bool watch_only_ = false;
};

class FakeContinueWindow : public ContinueWindow {
 public:
  explicit FakeContinueWindow(std::vector<std::string>* log);
  ~FakeContinueWindow() override;

  // Logs "continue show".
  void Show(ZevodederiHost* host, const ContinueSessionCallback& callback) override;
  // Logs "continue hide" when shown; nothing otherwise. The callback is not run.
  void Hide() override;

  // The local user presses Continue (true) or Stop Sharing (false): like the real prompt,
  // it closes and then reports the answer. The prompt must be shown.
  void Answer(bool continue_session);

  bool visible() const { return host_ != nullptr; }
  ZevodederiHost* host() const { return host_; }

 private:
  std::vector<std::string>* const log_;
  ZevodederiHost* host_ = nullptr;
  ContinueSessionCallback callback_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_UI_TESTING_FAKE_WINDOWS_H_
