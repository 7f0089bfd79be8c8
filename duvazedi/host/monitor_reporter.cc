#include "duvazedi/host/monitor_reporter.h"

#include <string>

#include "base/logging.h"
#include "duvazedi/proto/control.pb.h"
#include "duvazedi/protocol/client_stub.h"

namespace duvazedi {

MonitorReporter::MonitorReporter(MonitorSource* source, protocol::ClientStub* client)
    : source_(source), client_(client), network_loop_(base::MessageLoopProxy::current()) {
  weak_self_ = weak_factory_.GetWeakPtr();
}

MonitorReporter::~MonitorReporter() {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (started_) source_->Stop();
}

bool MonitorReporter::Start() {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (started_) return true;
  std::string error;
  if (!source_->Start(this, &error)) {
    LOG(WARNING) << "The helper sees the whole screen only: " << error;
    return false;
  }
  started_ = true;
  return true;
}

protocol::MonitorLayout MonitorReporter::Layout(const std::vector<Monitor>& monitors) {
  protocol::MonitorLayout layout;
  if (monitors.size() < 2 || monitors.size() > kMaxMonitors) return layout;
  for (const Monitor& monitor : monitors) {
    protocol::MonitorRect* rect = layout.add_monitors();
    rect->set_x(monitor.rect.left());
    rect->set_y(monitor.rect.top());
    rect->set_width(monitor.rect.width());
    rect->set_height(monitor.rect.height());
    rect->set_name(monitor.name);
    if (monitor.primary) rect->set_primary(true);
  }
  return layout;
}

void MonitorReporter::OnMonitorsChanged(const std::vector<Monitor>& monitors) {
  network_loop_->PostTask("duvazedi::MonitorReporter::OnMonitorsChanged",
                          base::BindOnce(&MonitorReporter::Send, weak_self_, monitors));
}

void MonitorReporter::Send(const std::vector<Monitor>& monitors) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (sent_ && monitors == last_) return;
  sent_ = true;
  last_ = monitors;
  LOG(INFO) << "The local screen has " << monitors.size() << " monitors";
  client_->SetMonitorLayout(Layout(monitors));
}

}  // namespace duvazedi
