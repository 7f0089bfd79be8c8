/*
 * Connects one host to the process's shared monitor thread. Start wraps the host in a receiver and
 * registers it; Stop unregisters that same receiver, and the host pointer doubles as the "started"
 * flag that both check.
 */
#include "duvazedi/host/local_input_monitor_x11.h"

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

LocalInputMonitorX11::LocalInputMonitorX11(
    const LocalInputMonitorThread::SourceFactory& make_source)
    : make_source_(make_source) {}

LocalInputMonitorX11::~LocalInputMonitorX11() { DCHECK(zevodederi_host_ == NULL); }

void LocalInputMonitorX11::Start(ZevodederiHost* host) {
  CHECK(zevodederi_host_ == NULL);
  CHECK(host);
  zevodederi_host_ = host;
  receiver_ = base::MakeRefCounted<HostReceiver>(host);
  LocalInputMonitorThread::AddHostToInputMonitor(receiver_, make_source_);
}

void LocalInputMonitorX11::Stop() {
  CHECK(zevodederi_host_ != NULL);
  // Removal takes the lock under which receivers are called, so once it returns no further
  // movement reaches this host. The receiver is needed as the key, so it is released afterwards.
  LocalInputMonitorThread::RemoveHostFromInputMonitor(receiver_.get());
  receiver_ = nullptr;
  zevodederi_host_ = NULL;
}

}  // namespace duvazedi
