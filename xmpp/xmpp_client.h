// An XMPP client connection: runs the pre-authentication step, connects the byte stream
// and drives an XmppEngine over it until it closes.
//
// Lives on one thread with a base::MessageLoop (the network thread). The owner calls
// Connect, then Start; the login proceeds on later turns of the loop. State changes are
// reported through the state callback, CLOSED exactly once; the callback may drop its
// references to the client but must not delete it from inside the call (delete it from a
// posted task). A client connects once.
#ifndef XMPP_XMPP_CLIENT_H_
#define XMPP_XMPP_CLIENT_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "xmpp/async_stream.h"
#include "xmpp/pre_xmpp_auth.h"
#include "xmpp/xmpp_client_settings.h"
#include "xmpp/xmpp_engine.h"

namespace xmpp {

class XmppClient : public AsyncStream::Delegate, private XmppEngine::Output {
 public:
  using StateCallback = base::Callback<void(XmppEngine::State)>;

  XmppClient();
  XmppClient(const XmppClient&) = delete;
  XmppClient& operator=(const XmppClient&) = delete;
  ~XmppClient() override;

  void set_state_callback(StateCallback callback) { state_callback_ = callback; }

  // Takes the stream and the authenticator. BADSTATE when already connected.
  XmppReturnStatus Connect(const XmppClientSettings& settings, const std::string& language,
                           std::unique_ptr<AsyncStream> stream,
                           std::unique_ptr<PreXmppAuth> pre_auth);
  // Begins the login on a later turn of the current thread's loop.
  void Start();
  // Closes at once (state CLOSED is reported before this returns).
  XmppReturnStatus Disconnect();

  // Sends an owned stanza; BADSTATE unless open.
  XmppReturnStatus SendStanza(std::unique_ptr<XmlElement> stanza);
  std::string NextId() { return engine_.NextId(); }

  XmppEngine* engine() { return &engine_; }
  XmppEngine::State GetState() const { return state_; }
  XmppEngine::Error GetError(int* subcode) const;
  // The full JID the server bound (valid while open).
  const Jid& jid() const { return engine_.FullJid(); }

 private:
  void DoStart();
  void OnAuthDone();
  void SetState(XmppEngine::State state);
  void Fail(XmppEngine::Error error, int subcode);
  void OnLoginTimeout();

  // AsyncStream::Delegate:
  void OnStreamConnected() override;
  void OnStreamTlsConnected() override;
  void OnStreamRead() override;
  void OnStreamClosed() override;

  // XmppEngine::Output:
  bool WriteOutput(const std::string& bytes, int* errno_value) override;
  bool StartTls(const std::string& domain, int* error) override;
  void CloseConnection() override;
  void OnEngineStateChange(XmppEngine::State state) override;

  XmppClientSettings settings_;
  std::unique_ptr<AsyncStream> stream_;
  std::unique_ptr<PreXmppAuth> pre_auth_;
  XmppEngine engine_;
  XmppEngine::State state_ = XmppEngine::STATE_NONE;
  XmppEngine::Error error_ = XmppEngine::ERROR_NONE;  // failures before the engine runs
  int subcode_ = 0;
  bool engine_started_ = false;
  StateCallback state_callback_;
  base::OneShotTimer login_timer_;
  base::WeakPtrFactory<XmppClient> weak_factory_{this};
};

}  // namespace xmpp

#endif  // XMPP_XMPP_CLIENT_H_
