// The XMPP connection that carries all of the host's signalling, as its users see it:
// open and close it, follow its state, send stanzas, receive them, get fresh stanza ids
// and the local JID.
//
// Network thread only: every call, every listener call and every stanza happens there.
// Listeners are not owned; they must be removed before the strategy is destroyed. The
// owner adds its listeners, then calls Connect.
#ifndef DUVAZEDI_JINGLE_GLUE_SIGNAL_STRATEGY_H_
#define DUVAZEDI_JINGLE_GLUE_SIGNAL_STRATEGY_H_

#include <memory>
#include <string>

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

class SignalStrategy {
 public:
  enum State {
    CONNECTING = 0,    // the connection is being established
    CONNECTED = 1,     // signalling is usable
    DISCONNECTED = 2,  // closed by an error or by Disconnect
  };

  // Why the connection closed, so that a program can say it without reading logs.
  enum class CloseKind {
    kNone,          // not closed since the last Connect
    kDisconnected,  // closed by Disconnect
    kUnreachable,   // the server could not be reached (sub-code: the errno, 0 if none)
    kRefusedToken,  // the server refused the token (expired, or another account's)
    kTls,           // TLS was not offered, refused or failed
    kEngine,        // any other close; the engine's error and sub-code say which
  };
  struct CloseReason {
    CloseKind kind = CloseKind::kNone;
    int error = 0;    // xmpp::XmppEngine::Error, 0 when the engine saw none
    int subcode = 0;  // its sub-code (the errno of a socket error)
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    // Called for every state change, in the order listeners were added.
    virtual void OnSignalStrategyStateChange(State state) {}
    // |stanza| is borrowed for the call. True when this listener handled it; listeners
    // added later then do not see it. A listener may add or remove listeners here; it
    // must not destroy the strategy.
    virtual bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) { return false; }
  };

  virtual ~SignalStrategy() = default;

  // Closes any open connection first (listeners then see DISCONNECTED before
  // CONNECTING). Failures arrive later as DISCONNECTED.
  virtual void Connect() = 0;
  // Closes the connection; DISCONNECTED is reported before this returns. Does nothing
  // when there is no connection.
  virtual void Disconnect() = 0;
  virtual State GetState() const = 0;
  // The full JID the server bound; meaningful only while connected.
  virtual std::string GetLocalJid() const = 0;
  // Adding a listener twice is a programming error.
  virtual void AddListener(Listener* listener) = 0;
  virtual void RemoveListener(Listener* listener) = 0;
  // Sends |stanza|. False when there is no connection or it refused the stanza; the
  // stanza is consumed either way.
  virtual bool SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) = 0;
  // A fresh stanza id; empty without a connection.
  virtual std::string GetNextId() = 0;
  // Why the connection last closed; set before DISCONNECTED is reported, so listeners
  // read it there.
  virtual CloseReason GetCloseReason() const = 0;
};

// A short name for logs ("refused token", "TLS", "unreachable" ...).
const char* CloseKindName(SignalStrategy::CloseKind kind);

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_SIGNAL_STRATEGY_H_
