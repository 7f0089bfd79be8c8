// Session: one remoting session with a peer, negotiated over signalling. It owns
// the session's channels and creates them on request, already connected and
// authenticated.
//
// Threads: every call and every callback happens on the network thread. The
// session manager creates sessions; whoever holds a session owns it and destroys
// it after Close().
#ifndef DUVAZEDI_PROTOCOL_SESSION_SESSION_H_
#define DUVAZEDI_PROTOCOL_SESSION_SESSION_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "duvazedi/protocol/session/session_config.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

class CandidateSessionConfig;
struct TransportRoute;

// Why a session ended; the session's error() after it is CLOSED or FAILED.
enum ErrorCode {
  OK = 0,
  PEER_IS_OFFLINE = 1,
  SESSION_REJECTED = 2,
  INCOMPATIBLE_PROTOCOL = 3,
  AUTHENTICATION_FAILED = 4,
  CHANNEL_CONNECTION_ERROR = 5,
  SIGNALING_ERROR = 6,
  SIGNALING_TIMEOUT = 7,
  UNKNOWN_ERROR = 8,
};

class Session {
 public:
  enum State {
    // Created, nothing sent or received.
    INITIALIZING = 0,
    // session-initiate received (host) or sent (initiator).
    CONNECTING = 1,
    // session-accept sent (host) or received (initiator); authentication may
    // still be running.
    CONNECTED = 2,
    // The authenticator accepted the peer.
    AUTHENTICATED = 3,
    // Ended without error.
    CLOSED = 4,
    // Ended with an error; see error().
    FAILED = 5,
  };

  // Runs with each new state. The receiver may destroy the session only once it
  // is CLOSED or FAILED.
  typedef base::Callback<void(State state)> StateChangeCallback;

  // Runs when the route of a channel changes.
  typedef base::Callback<void(const std::string& channel_name, const TransportRoute& route)>
      RouteChangeCallback;

  // Receive the new channel, connected and authenticated, or null on failure. The
  // receiver owns the socket and must destroy it before the session.
  typedef base::Callback<void(std::unique_ptr<net::StreamSocket> socket)> StreamChannelCallback;
  typedef base::Callback<void(std::unique_ptr<net::Socket> socket)> DatagramChannelCallback;

  Session() = default;
  virtual ~Session() = default;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // |callback| must not be null.
  virtual void SetStateChangeCallback(const StateChangeCallback& callback) = 0;

  virtual void SetRouteChangeCallback(const RouteChangeCallback& callback) = 0;

  // Why the session ended; OK while it is open.
  virtual ErrorCode error() = 0;

  // Create a channel named |name| (no channel of that name may exist); |callback|
  // runs once with the result, possibly after a while.
  virtual void CreateStreamChannel(const std::string& name,
                                   const StreamChannelCallback& callback) = 0;
  virtual void CreateDatagramChannel(const std::string& name,
                                     const DatagramChannelCallback& callback) = 0;

  // Cancels a channel creation still in progress; its callback will not run. Does
  // nothing for a channel that is connected or unknown.
  virtual void CancelChannelCreation(const std::string& name) = 0;

  // The peer's full JID.
  virtual const std::string& jid() = 0;

  // What the peer offered (host side).
  virtual const CandidateSessionConfig* candidate_config() = 0;

  // The configuration chosen for this session.
  virtual const SessionConfig& config() = 0;

  // Chooses the configuration; only once per session, before it is accepted.
  virtual void set_config(const SessionConfig& config) = 0;

  // Ends the session: tells the peer if it is still open and moves to CLOSED. The
  // state change callback runs before Close returns.
  virtual void Close() = 0;
  // Ends the session for |error| (not OK): tells the peer, if the session is still open,
  // that it failed (a Jingle reason other than success) and moves to FAILED. The state
  // change callback runs before it returns.
  virtual void CloseWithError(ErrorCode error) = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_SESSION_H_
