// Secures and authenticates one freshly connected channel before its user sees it.
#ifndef DUVAZEDI_PROTOCOL_AUTH_CHANNEL_AUTHENTICATOR_H_
#define DUVAZEDI_PROTOCOL_AUTH_CHANNEL_AUTHENTICATOR_H_

#include <memory>

#include "base/callback.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

// Created by the session's Authenticator for one channel and owned by that channel's
// transport; used once, on the network thread.
class ChannelAuthenticator {
 public:
  // Gets OK and the secured socket (ownership passes), or a net error and null. It may
  // destroy the authenticator.
  using DoneCallback = base::Callback<void(int error, std::unique_ptr<net::StreamSocket>)>;

  virtual ~ChannelAuthenticator() = default;

  // Takes ownership of the connected |socket|; |done_callback| runs exactly once, never
  // from inside this call.
  virtual void SecureAndAuthenticate(std::unique_ptr<net::StreamSocket> socket,
                                     const DoneCallback& done_callback) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_AUTH_CHANNEL_AUTHENTICATOR_H_
