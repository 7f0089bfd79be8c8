// SPAKE2 over P-224: proves that both peers know the same password and derives a shared
// key, without revealing the password to an eavesdropper or to a peer that does not know
// it (one guess per exchange).
//
// One object runs one exchange for one side. Pure computation: the caller carries the
// messages between the peers. Calling order on each side:
//   GetMessage() -> send; ProcessMessage(peer's first) -> kResultPending;
//   GetMessage() -> send; ProcessMessage(peer's second) -> kResultSuccess; GetKey().
// The two first messages may cross. Calls out of this order are programming errors and
// fatal. After kResultFailed the exchange is abandoned; error() says why.
#ifndef CRYPTO_P224_SPAKE_H_
#define CRYPTO_P224_SPAKE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/p224.h"

namespace crypto {

class P224EncryptedKeyExchange {
 public:
  enum Result {
    kResultPending = 0,
    kResultFailed = 1,
    kResultSuccess = 2,
  };

  // The host is the server.
  enum PeerType {
    kPeerTypeClient = 0,
    kPeerTypeServer = 1,
  };

  // |password| is any byte string; both peers must pass the same bytes.
  P224EncryptedKeyExchange(PeerType peer_type, std::string_view password);
  P224EncryptedKeyExchange(const P224EncryptedKeyExchange&) = delete;
  P224EncryptedKeyExchange& operator=(const P224EncryptedKeyExchange&) = delete;
  ~P224EncryptedKeyExchange();

  // The next message to send: the 56-byte masked value first, then the 32-byte hash.
  std::string GetMessage();

  // Consumes the peer's next message.
  Result ProcessMessage(std::string_view message);

  // Why the last ProcessMessage failed.
  const std::string& error() const { return error_; }

  // The 56-byte shared key; meaningful only after ProcessMessage returned kResultSuccess.
  const std::string& GetKey() const { return key_; }

  // Runs the exchange with a chosen private scalar (28 bytes) instead of a random one, so
  // that tests can recompute every message independently.
  static P224EncryptedKeyExchange* CreateWithScalarForTesting(PeerType peer_type,
                                                              std::string_view password,
                                                              std::string_view scalar);

 private:
  enum State {
    kStateInitial = 0,
    kStateRecvDH = 1,
    kStateSendHash = 2,
    kStateRecvHash = 3,
    kStateDone = 4,
  };

  P224EncryptedKeyExchange(PeerType peer_type, std::string_view password, const uint8_t* scalar);
  void Init(std::string_view password);

  State state_ = kStateInitial;
  const bool is_server_;
  std::string next_message_;
  std::string error_;
  uint8_t x_[p224::kScalarBytes];   // private scalar
  uint8_t pw_[p224::kScalarBytes];  // password scalar
  std::string expected_authenticator_;
  std::string key_;
};

namespace spake2_internal {
// The mask points (encoded), M for the client and N for the server; their derivation is
// described where they are defined.
extern const uint8_t kM[p224::kPointBytes];
extern const uint8_t kN[p224::kPointBytes];
}  // namespace spake2_internal

}  // namespace crypto

#endif  // CRYPTO_P224_SPAKE_H_
