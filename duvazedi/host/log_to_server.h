// Reports each client connection and disconnection to the logging bot over the
// signalling connection. Entries made while signalling is down wait in a queue; every
// queued entry goes out in one "log" IQ as soon as it can. Replies are ignored.
//
// Network thread only. It is a HostStatusObserver: its owner adds it to the host
// (ZevodederiHost::AddStatusObserver) after creating it and removes it before destroying
// it. It listens to the signal strategy itself; the strategy is not owned and must
// outlive it.
//
// A client that authenticates before any route of its video channel was reported is
// logged with an empty "connection-type": the type is not known yet, and the empty
// string is what an unknown route type gives.
#ifndef DUVAZEDI_HOST_LOG_TO_SERVER_H_
#define DUVAZEDI_HOST_LOG_TO_SERVER_H_

#include <deque>
#include <memory>
#include <string>

#include "duvazedi/host/host_status_observer.h"
#include "duvazedi/host/server_log_entry.h"
#include "duvazedi/jingle_glue/signal_strategy.h"

namespace duvazedi {

class IqSender;

class LogToServer : public HostStatusObserver, public SignalStrategy::Listener {
 public:
  // Logs to the logging bot of the deployment settings.
  LogToServer(ServerLogEntry::Mode mode, SignalStrategy* signal_strategy);
  LogToServer(ServerLogEntry::Mode mode, SignalStrategy* signal_strategy,
              const std::string& logging_bot_jid);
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
  void LogSessionStateChange(bool connected);
  void SendPendingEntries();

  const ServerLogEntry::Mode mode_;
  SignalStrategy* const signal_strategy_;
  const std::string logging_bot_jid_;
  std::unique_ptr<IqSender> iq_sender_;  // only while signalling is connected
  int connection_type_ = protocol::TransportRoute::DIRECT;
  bool connection_type_set_ = false;
  std::deque<ServerLogEntry> pending_entries_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_LOG_TO_SERVER_H_
