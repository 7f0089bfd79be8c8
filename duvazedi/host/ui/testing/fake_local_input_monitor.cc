/*
 * Stands in for the platform's monitor by keeping the host it was started with and handing it the
 * movements a test makes up; a null host means stopped, and movements made then are dropped.
 */
#include "duvazedi/host/ui/testing/fake_local_input_monitor.h"

#include "base/logging.h"
#include "duvazedi/host/zevodederi_host.h"

namespace duvazedi {

FakeLocalInputMonitor::FakeLocalInputMonitor(std::vector<std::string>* log) : log_(log) {}

FakeLocalInputMonitor::~FakeLocalInputMonitor() { CHECK(host_ == nullptr); }

void FakeLocalInputMonitor::Start(ZevodederiHost* host) {
  CHECK(host_ == nullptr);
  CHECK(host);
  host_ = host;
  log_->push_back("monitor start");
}

void FakeLocalInputMonitor::Stop() {
  CHECK(host_ != nullptr);
  host_ = nullptr;
  log_->push_back("monitor stop");
}

void FakeLocalInputMonitor::MoveMouse(const ScreenPoint& position) {
  if (host_) host_->LocalMouseMoved(position);
}

}  // namespace duvazedi
