// The directory bot's connection to its XMPP server: an external component that hands
// each IQ to the DirectoryService and sends its reply, asks hosts whether they are there
// (an XMPP ping from the component's domain) for the service's look-ups, purges expired
// registrations every minute, and signs in again with back-off (1 s, 2 s ... 30 s) when
// the server goes away, keeping its state: registrations live in the store, not in the
// connection.
//
// Lives on the thread of a base::MessageLoop of type GLIB. Only the first connection can
// fail for good (a wrong address or secret is for the operator to mend): |failed| then
// runs once with why. After it has served once, the bot tries again for ever.
#ifndef TOOLS_DIRECTORY_DIRECTORY_BOT_H_
#define TOOLS_DIRECTORY_DIRECTORY_BOT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "tools/directory/directory_service.h"
#include "xmpp/xmpp_component.h"

namespace duvazedi {

class DirectoryBot : public xmpp::XmppStanzaHandler, public DirectoryService::HostProbe {
 public:
  struct Settings {
    xmpp::XmppComponent::Settings component;
    base::TimeDelta first_retry = base::TimeDelta::FromSeconds(1);
    base::TimeDelta max_retry = base::TimeDelta::FromSeconds(30);
    base::TimeDelta purge_interval = base::TimeDelta::FromMinutes(1);
    // A host that has not answered a ping by then counts as away.
    base::TimeDelta probe_timeout = base::TimeDelta::FromSeconds(3);
    // Where pings come from, so that the answers come back to this bot: with several bots
    // on one domain the server hands an answer to the domain to any of them. A second
    // domain of the same component, served by this bot's server alone; empty: the domain.
    std::string probe_domain;
  };
  // (why the first connection failed).
  using FailedCallback = std::function<void(const std::string&)>;

  // |store| and |clock| are not owned and must outlive the bot.
  DirectoryBot(const Settings& settings, const DirectoryService::Options& options,
               DirectoryStore* store, const base::Clock* clock);
  DirectoryBot(const DirectoryBot&) = delete;
  DirectoryBot& operator=(const DirectoryBot&) = delete;
  ~DirectoryBot() override;

  void Start(FailedCallback failed);
  // Closes the connection; nothing more is tried.
  void Stop();

  // xmpp::XmppStanzaHandler:
  bool HandleStanza(const xmpp::XmlElement* stanza) override;
  // DirectoryService::HostProbe:
  void Probe(const std::string& jid, std::function<void(bool)> done) override;

 private:
  struct PendingProbe {
    std::function<void(bool)> done;
    base::OneShotTimer timer;
  };

  void Connect();
  void OnStateChange(xmpp::XmppComponent::State state);
  void ScheduleRetry();
  void FinishProbe(const std::string& id, bool reachable);
  std::string DescribeClose() const;

  const Settings settings_;
  DirectoryService service_;
  FailedCallback failed_;
  std::unique_ptr<xmpp::XmppComponent> component_;
  // Closed components; deleted on a later turn (they close from inside their own calls).
  std::vector<std::unique_ptr<xmpp::XmppComponent>> closed_;
  bool served_ = false;
  bool stopped_ = false;
  int attempts_ = 0;
  int next_probe_ = 0;
  std::map<std::string, std::unique_ptr<PendingProbe>> probes_;
  base::OneShotTimer retry_timer_;
  base::RepeatingTimer purge_timer_;
  base::WeakPtrFactory<DirectoryBot> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_DIRECTORY_BOT_H_
