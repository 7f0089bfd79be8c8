// A step the client runs before it opens the XMPP stream (for example, fetching a
// token), which then also supplies the SASL mechanisms for the login.
//
// The client owns the authenticator and uses it on its own thread: it sets the done
// callback, calls StartPreXmppAuth once, and reads the results after the callback has
// run (the callback may run from inside StartPreXmppAuth).
#ifndef XMPP_PRE_XMPP_AUTH_H_
#define XMPP_PRE_XMPP_AUTH_H_

#include <string>

#include "base/callback.h"
#include "xmpp/async_stream.h"
#include "xmpp/jid.h"
#include "xmpp/sasl.h"

namespace xmpp {

class PreXmppAuth : public SaslHandler {
 public:
  ~PreXmppAuth() override = default;

  void set_auth_done_callback(base::Closure callback) { auth_done_callback_ = callback; }

  virtual void StartPreXmppAuth(const Jid& jid, const SocketAddress& server,
                                const std::string& password, const std::string& auth_mechanism,
                                const std::string& auth_token) = 0;
  virtual bool IsAuthDone() const = 0;
  virtual bool IsAuthorized() const = 0;
  virtual bool HadError() const = 0;
  virtual int GetError() const = 0;
  virtual std::string GetCaptchaChallenge() const = 0;
  virtual std::string GetAuthToken() const = 0;

 protected:
  // Runs the done callback once.
  void SignalAuthDone() { base::ResetAndRun(auth_done_callback_); }

 private:
  base::Closure auth_done_callback_;
};

}  // namespace xmpp

#endif  // XMPP_PRE_XMPP_AUTH_H_
