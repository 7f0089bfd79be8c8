// SignalStrategy over our XMPP client: signs in with the user's token (through
// ZidiTokenPreXmppAuth) over an XmppSocketAdapter, then hands incoming stanzas to the
// listeners and sends theirs.
//
// Created, used and destroyed on the network thread. There is no automatic reconnection:
// after DISCONNECTED the owner decides whether to Connect again. With several servers in
// the settings, a Connect after a failed or lost connection goes to the next one.
#ifndef DUVAZEDI_JINGLE_GLUE_XMPP_SIGNAL_STRATEGY_H_
#define DUVAZEDI_JINGLE_GLUE_XMPP_SIGNAL_STRATEGY_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "duvazedi/jingle_glue/signal_strategy.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "xmpp/async_stream.h"
#include "xmpp/xmpp_client.h"
#include "xmpp/xmpp_client_settings.h"
#include "xmpp/xmpp_engine.h"

namespace duvazedi {

class JingleThread;
class ZidiTokenPreXmppAuth;

class XmppSignalStrategy : public SignalStrategy, public xmpp::XmppStanzaHandler {
 public:
  // Makes the byte stream for a connection; tests put an in-memory stream here.
  using StreamFactory =
      std::function<std::unique_ptr<xmpp::AsyncStream>(const xmpp::XmppClientSettings&)>;

  // |username| is the account's bare JID; |auth_token_service| names the token's service
  // (for example "oauth2"). |thread| (not owned) is the network thread this runs on; it
  // may be null when the caller's own loop is the network thread (tests).
  XmppSignalStrategy(JingleThread* thread, const std::string& username,
                     const std::string& auth_token, const std::string& auth_token_service);
  XmppSignalStrategy(JingleThread* thread, const std::string& username,
                     const std::string& auth_token, const std::string& auth_token_service,
                     const SignalingSettings& settings, StreamFactory stream_factory);
  XmppSignalStrategy(const XmppSignalStrategy&) = delete;
  XmppSignalStrategy& operator=(const XmppSignalStrategy&) = delete;
  ~XmppSignalStrategy() override;

  // SignalStrategy:
  void Connect() override;
  void Disconnect() override;
  State GetState() const override { return state_; }
  std::string GetLocalJid() const override;
  void AddListener(Listener* listener) override;
  void RemoveListener(Listener* listener) override;
  bool SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) override;
  std::string GetNextId() override;
  CloseReason GetCloseReason() const override { return close_reason_; }

  // xmpp::XmppStanzaHandler:
  bool HandleStanza(const xmpp::XmlElement* stanza) override;

  // The resource the next Connect binds ("zevodederi" unless set): programs of which one
  // account may run several at once (helpers' clients) need one of their own each, or
  // each sign-in ends the other's.
  void set_resource_name(const std::string& resource) { resource_name_ = resource; }

  // The login settings Connect uses.
  xmpp::XmppClientSettings BuildLoginSettings() const;
  // The pre-authenticator for |settings| (user, host, auth cookie, token service).
  static std::unique_ptr<ZidiTokenPreXmppAuth> CreatePreXmppAuth(
      const xmpp::XmppClientSettings& settings, const std::string& auth_namespace);

 private:
  void OnConnectionStateChanged(xmpp::XmppEngine::State state);
  void SetState(State new_state);
  void DeleteClosedClients();
  bool HasListener(Listener* listener) const;

  JingleThread* const thread_;
  const std::string username_;
  const std::string auth_token_;
  const std::string auth_token_service_;
  std::string resource_name_;
  const SignalingSettings settings_;
  StreamFactory stream_factory_;

  std::unique_ptr<xmpp::XmppClient> xmpp_client_;
  // Clients that closed; deleted on a later turn (they close from inside their own calls).
  std::vector<std::unique_ptr<xmpp::XmppClient>> closed_clients_;
  State state_ = DISCONNECTED;
  // Counts the servers given up on; with several, the next Connect uses the next one.
  size_t next_server_ = 0;
  CloseReason close_reason_;
  std::vector<Listener*> listeners_;
  base::WeakPtrFactory<XmppSignalStrategy> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_XMPP_SIGNAL_STRATEGY_H_
