/*
 * Ties one host to the input thread shared by the process: Start wraps the host in a receiver and
 * registers it there, and Stop unregisters that same receiver. The stored host pointer doubles as
 * the started flag, and checks on it make the two calls alternate.
 */
#include "duvazedi/host/ui/shared_local_input_monitor.h"

#include <cstddef>

#include "base/logging.h"
#include "duvazedi/host/zevodederi_host.h"

namespace duvazedi {

namespace {

// Passes movements on to a host, which posts them to its own thread.
class HostReceiver : public LocalMouseMoveReceiver {
 public:
  explicit HostReceiver(ZevodederiHost* host) : host_(host) {}
  void LocalMouseMoved(const ScreenPoint& position) override { host_->LocalMouseMoved(position); }

 private:
  ~HostReceiver() override = default;
  const scoped_refptr<ZevodederiHost> host_;
};

}  // namespace

SharedLocalInputMonitor::SharedLocalInputMonitor(
    const LocalInputMonitorThread::SourceFactory& make_source)
    : make_source_(make_source) {}

SharedLocalInputMonitor::~SharedLocalInputMonitor() { DCHECK(zevodederi_host_ == NULL); }

void SharedLocalInputMonitor::Start(ZevodederiHost* host) {
  CHECK(zevodederi_host_ == NULL);
  CHECK(host);
  zevodederi_host_ = host;
  receiver_ = base::MakeRefCounted<HostReceiver>(host);
  LocalInputMonitorThread::AddHostToInputMonitor(receiver_, make_source_);
}

void SharedLocalInputMonitor::Stop() {
  CHECK(zevodederi_host_ != NULL);
  // Removed by the very pointer that Start registered, so this has to come before the reference to
  // the receiver is dropped.
  LocalInputMonitorThread::RemoveHostFromInputMonitor(receiver_.get());
  receiver_ = nullptr;
  zevodederi_host_ = NULL;
}

}  // namespace duvazedi
