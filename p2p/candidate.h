// A transport candidate as exchanged in session signalling: where a peer can be reached,
// with the connectivity-check credentials of the channel that gathered it.
#ifndef P2P_CANDIDATE_H_
#define P2P_CANDIDATE_H_

#include <string>

#include "net/socket.h"

namespace jingle_glue {

struct Candidate {
  std::string name;  // the channel the candidate belongs to
  net::IPEndPoint address;
  std::string type;      // "local", "stun" or "relay"
  std::string protocol;  // "udp"
  std::string username;  // ICE user fragment of the gathering channel
  std::string password;  // ICE password of the gathering channel (not a user secret)
  float preference = 0;  // 0..1, higher is better
  int generation = 0;

  bool operator==(const Candidate&) const = default;
};

}  // namespace jingle_glue

#endif  // P2P_CANDIDATE_H_
