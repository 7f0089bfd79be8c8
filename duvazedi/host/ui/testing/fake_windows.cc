/*
 * Imitates the two windows with a host pointer that doubles as the visible flag, and writes a log
 * line for what happens to them.
 */
#include "duvazedi/host/ui/testing/fake_windows.h"

#include "base/logging.h"

namespace duvazedi {

FakeDisconnectWindow::FakeDisconnectWindow(std::vector<std::string>* log) : log_(log) {}
FakeDisconnectWindow::~FakeDisconnectWindow() = default;

void FakeDisconnectWindow::Show(ZevodederiHost* host, const std::string& username) {
  CHECK(!visible());
  CHECK(host);
  host_ = host;
  log_->push_back("disconnect show " + username);
}

void FakeDisconnectWindow::Hide() {
  if (!visible()) return;
  host_ = nullptr;
  log_->push_back("disconnect hide");
}

void FakeDisconnectWindow::SetWatchOnly(bool watch_only) {
  // Unlike Hide, this logs each call, changed or not, so a caller that repeats itself shows up in
  // the log.
  watch_only_ = watch_only;
  log_->push_back(watch_only ? "disconnect watch-only" : "disconnect may control");
}

FakeContinueWindow::FakeContinueWindow(std::vector<std::string>* log) : log_(log) {}
FakeContinueWindow::~FakeContinueWindow() = default;

void FakeContinueWindow::Show(ZevodederiHost* host, const ContinueSessionCallback& callback) {
  CHECK(!visible());
  CHECK(host);
  host_ = host;
  callback_ = callback;
  log_->push_back("continue show");
}

void FakeContinueWindow::Hide() {
  if (!visible()) return;
  host_ = nullptr;
  callback_.Reset();
  log_->push_back("continue hide");
}

void FakeContinueWindow::Answer(bool continue_session) {
  CHECK(visible());
  // Copied because the window closes before it reports: the member is already reset when the
  // callback runs, so the callback may hide the prompt without a log line or show it again without
  // failing the check.
  ContinueSessionCallback callback = callback_;
  host_ = nullptr;
  callback_.Reset();
  log_->push_back(continue_session ? "continue answered continue" : "continue answered stop");
  callback.Run(continue_session);
}

}  // namespace duvazedi
