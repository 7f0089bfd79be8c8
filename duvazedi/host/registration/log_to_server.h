// Reports each client connection and disconnection to the logging bot over the
// signalling connection. Entries made while signalling is down wait in a queue; every
// queued entry goes out in one "log" IQ as soon as it can. Replies are ignored.
//
// Network thread only. It observes the host it is given (which it keeps a reference to)
// and the signal strategy (not owned; it must outlive this object) from construction to
// destruction.
//
// Only the served client is logged: "connected" when it authenticates, with its own video
// route, and "closed" when it goes. Other sessions (ones that never authenticate, a wrong
// guess among them) come and go beside it unlogged, and their routes are theirs. A client
// that authenticates before any route of its video channel was reported is logged with an
// empty "connection-type": the type is not known yet, and the empty string is what an
// unknown route type gives.
#ifndef DUVAZEDI_HOST_REGISTRATION_LOG_TO_SERVER_H_
#define DUVAZEDI_HOST_REGISTRATION_LOG_TO_SERVER_H_

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/ref_counted.h"
#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/registration/server_log_entry.h"
#include "duvazedi/host/zevodederi_host.h"
#include "duvazedi/jingle_glue/signal_strategy.h"

namespace duvazedi {

class IqSender;

class LogToServer : public HostStatusObserver, public SignalStrategy::Listener {
 public:
  // Logs |host|'s clients (none when |host| is null) to the logging bot of the deployment
  // settings.
  LogToServer(scoped_refptr<ZevodederiHost> host, ServerLogEntry::Mode mode,
              SignalStrategy* signal_strategy);
  LogToServer(scoped_refptr<ZevodederiHost> host, ServerLogEntry::Mode mode,
              SignalStrategy* signal_strategy, const std::string& logging_bot_jid);
  LogToServer(const LogToServer&) = delete;
  LogToServer& operator=(const LogToServer&) = delete;
  ~LogToServer() override;

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override;

  // HostStatusObserver:
  void OnAccessDenied(const std::string& jid) override {}
  void OnClientAuthenticated(const std::string& jid) override;
  void OnClientDisconnected(const std::string& jid) override;
  void OnClientRouteChange(const std::string& jid, const std::string& channel_name,
                           const protocol::TransportRoute& route) override;
  void OnShutdown() override {}

  size_t pending_entries() const { return pending_entries_.size(); }

 private:
  void LogSessionStateChange(const std::string& jid, bool connected);
  void SendPendingEntries();

  scoped_refptr<ZevodederiHost> host_;
  const ServerLogEntry::Mode mode_;
  SignalStrategy* const signal_strategy_;
  const std::string logging_bot_jid_;
  std::unique_ptr<IqSender> iq_sender_;  // only while signalling is connected
  // The video route type of each client that reported one and is still there.
  std::map<std::string, int> video_routes_;
  // The client logged as connected, until it goes; empty when none.
  std::string served_jid_;
  std::deque<ServerLogEntry> pending_entries_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_REGISTRATION_LOG_TO_SERVER_H_
