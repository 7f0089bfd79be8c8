// Tells the client being served how the local screen is divided into monitors, for a
// session that agreed on the "monitors" extension: the layout when the visit starts and
// again after every monitor added, removed, moved or resized, so that a helper looking at
// one monitor keeps looking at the right place.
//
// Network thread: made, used and destroyed there. The source reports from a thread of its
// own; its reports are posted here, bound to a weak pointer.
#ifndef DUVAZEDI_HOST_MONITOR_REPORTER_H_
#define DUVAZEDI_HOST_MONITOR_REPORTER_H_

#include <vector>

#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "base/weak_ptr.h"
#include "duvazedi/host/capture/monitor_source.h"

namespace duvazedi {

namespace protocol {
class ClientStub;
class MonitorLayout;
}  // namespace protocol

class MonitorReporter : public MonitorSource::Delegate {
 public:
  // A layout says at most this many monitors; a desktop with more shows them whole.
  static constexpr size_t kMaxMonitors = 16;

  // |source| and |client| are not owned and outlive this object.
  MonitorReporter(MonitorSource* source, protocol::ClientStub* client);
  MonitorReporter(const MonitorReporter&) = delete;
  MonitorReporter& operator=(const MonitorReporter&) = delete;
  // Stops the source if it runs.
  ~MonitorReporter() override;

  // Starts following the monitors; false (logged) when they cannot be followed.
  bool Start();

  // What the client is told for |monitors|: every monitor's rectangle, or none when there
  // is only one or more than kMaxMonitors.
  static protocol::MonitorLayout Layout(const std::vector<Monitor>& monitors);

 private:
  // MonitorSource::Delegate (the source's thread).
  void OnMonitorsChanged(const std::vector<Monitor>& monitors) override;
  void Send(const std::vector<Monitor>& monitors);

  MonitorSource* const source_;
  protocol::ClientStub* const client_;
  const scoped_refptr<base::MessageLoopProxy> network_loop_;
  bool started_ = false;
  bool sent_ = false;
  std::vector<Monitor> last_;
  base::WeakPtr<MonitorReporter> weak_self_;
  base::WeakPtrFactory<MonitorReporter> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_MONITOR_REPORTER_H_
