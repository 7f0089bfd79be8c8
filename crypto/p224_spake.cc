#include "crypto/p224_spake.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/logging.h"
#include "base/rand_util.h"
#include "crypto/secure_util.h"
#include "crypto/sha2.h"

namespace crypto {

namespace spake2_internal {

// M and N must be points whose discrete logarithms nobody knows; otherwise whoever knows
// them can test many passwords against one recorded exchange. Each is derived from a
// public label, so anyone can check that no such knowledge went into the choice:
//   x0 = the first 28 bytes of SHA-256(label), read big-endian, reduced mod p;
//   x = x0, x0 + 1, x0 + 2, ... until x^3 - 3x + b is a square mod p;
//   y = the even square root.
// Labels: "zevodederi SPAKE2 P-224 point M" (x0 works at once) and
// "zevodederi SPAKE2 P-224 point N" (three increments).
const uint8_t kM[p224::kPointBytes] = {
    0xb4, 0xf2, 0x84, 0x93, 0xf2, 0x56, 0x1c, 0xac, 0x0a, 0xd6, 0x6d, 0x5b, 0x5c, 0x63,
    0xdf, 0xb3, 0x8a, 0x44, 0x6d, 0x90, 0x87, 0xa4, 0x70, 0xff, 0x80, 0x89, 0xbe, 0x42,
    0x2c, 0x63, 0xcd, 0x26, 0x2e, 0x7c, 0x47, 0xf8, 0x1c, 0x72, 0xde, 0x4a, 0x6f, 0x3d,
    0x04, 0xfd, 0xce, 0x7f, 0x03, 0x1c, 0xf7, 0x35, 0x97, 0x94, 0xd1, 0xaa, 0xe3, 0x06,
};
const uint8_t kN[p224::kPointBytes] = {
    0xd4, 0xd5, 0xb9, 0xac, 0xb1, 0x12, 0x96, 0xd4, 0x91, 0xf2, 0xd4, 0xeb, 0xc2, 0xaf,
    0x91, 0xad, 0xf1, 0x35, 0x0c, 0x15, 0x88, 0x6f, 0xdb, 0x84, 0x00, 0xe4, 0x9c, 0x9b,
    0x57, 0x84, 0xdd, 0x1a, 0xd6, 0x3b, 0x41, 0x8b, 0x37, 0xb2, 0x89, 0x93, 0xa8, 0xdf,
    0xe3, 0xc4, 0x9f, 0xa3, 0xaa, 0xbe, 0x9b, 0xa2, 0xe2, 0x85, 0xe2, 0x11, 0xba, 0x9e,
};

}  // namespace spake2_internal

namespace {

const p224::Point& MaskPoint(bool server) {
  static const p224::Point m = [] {
    p224::Point p;
    CHECK(p.SetFromString(
        std::string_view(reinterpret_cast<const char*>(spake2_internal::kM), p224::kPointBytes)));
    return p;
  }();
  static const p224::Point n = [] {
    p224::Point p;
    CHECK(p.SetFromString(
        std::string_view(reinterpret_cast<const char*>(spake2_internal::kN), p224::kPointBytes)));
    return p;
  }();
  return server ? n : m;
}

}  // namespace

P224EncryptedKeyExchange::P224EncryptedKeyExchange(PeerType peer_type, std::string_view password)
    : is_server_(peer_type == kPeerTypeServer) {
  base::RandBytes(x_, sizeof(x_));
  Init(password);
}

P224EncryptedKeyExchange::P224EncryptedKeyExchange(PeerType peer_type, std::string_view password,
                                                   const uint8_t* scalar)
    : is_server_(peer_type == kPeerTypeServer) {
  memcpy(x_, scalar, sizeof(x_));
  Init(password);
}

P224EncryptedKeyExchange* P224EncryptedKeyExchange::CreateWithScalarForTesting(
    PeerType peer_type, std::string_view password, std::string_view scalar) {
  CHECK(scalar.size() == p224::kScalarBytes);
  return new P224EncryptedKeyExchange(peer_type, password,
                                      reinterpret_cast<const uint8_t*>(scalar.data()));
}

P224EncryptedKeyExchange::~P224EncryptedKeyExchange() {
  OPENSSL_cleanse(x_, sizeof(x_));
  OPENSSL_cleanse(pw_, sizeof(pw_));
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

void P224EncryptedKeyExchange::Init(std::string_view password) {
  SHA256HashString(password, pw_, sizeof(pw_));

  // X* = x G + pw (N on the server, M on the client).
  p224::Point x_pub, mask, masked;
  p224::ScalarBaseMult(x_, &x_pub);
  p224::ScalarMult(MaskPoint(is_server_), pw_, &mask);
  p224::Add(x_pub, mask, &masked);
  next_message_ = masked.ToString();
}

std::string P224EncryptedKeyExchange::GetMessage() {
  if (state_ == kStateInitial) {
    state_ = kStateRecvDH;
    return next_message_;
  }
  if (state_ == kStateSendHash) {
    state_ = kStateRecvHash;
    return next_message_;
  }
  LOG(FATAL) << "P224EncryptedKeyExchange::GetMessage called in bad state " << state_;
  return std::string();
}

P224EncryptedKeyExchange::Result P224EncryptedKeyExchange::ProcessMessage(
    std::string_view message) {
  if (state_ == kStateRecvHash) {
    if (message.size() != kSHA256Length) {
      error_ = "peer's hash had an incorrect size";
      return kResultFailed;
    }
    if (!SecureMemEqual(message.data(), expected_authenticator_.data(), kSHA256Length)) {
      error_ = "peer's hash had incorrect value";
      return kResultFailed;
    }
    state_ = kStateDone;
    return kResultSuccess;
  }

  if (state_ != kStateRecvDH) {
    LOG(FATAL) << "P224EncryptedKeyExchange::ProcessMessage called in bad state " << state_;
    error_ = "internal error";
    return kResultFailed;
  }

  p224::Point peer_masked;
  if (!peer_masked.SetFromString(message)) {
    error_ = "failed to parse peer's masked Diffie-Hellman value";
    return kResultFailed;
  }

  // Y = Y* - pw (the peer's mask point), then K = x Y.
  p224::Point mask, peer_public, shared;
  p224::ScalarMult(MaskPoint(!is_server_), pw_, &mask);
  p224::Negate(mask, &mask);
  p224::Add(peer_masked, mask, &peer_public);
  p224::ScalarMult(peer_public, x_, &shared);
  key_ = shared.ToString();

  const std::string own_message = next_message_;
  const std::string_view client_masked = is_server_ ? message : std::string_view(own_message);
  const std::string_view server_masked = is_server_ ? std::string_view(own_message) : message;
  // hash = SHA-256(label || client masked || server masked || pw || key), for the labels
  // "client" and "server" (six bytes each); built in one buffer that is wiped afterwards.
  std::string transcript = "client";
  transcript.append(client_masked);
  transcript.append(server_masked);
  transcript.append(reinterpret_cast<const char*>(pw_), sizeof(pw_));
  transcript.append(key_);
  const std::string client_hash = SHA256HashString(transcript);
  transcript.replace(0, 6, "server");
  const std::string server_hash = SHA256HashString(transcript);
  OPENSSL_cleanse(transcript.data(), transcript.size());

  next_message_ = is_server_ ? server_hash : client_hash;
  expected_authenticator_ = is_server_ ? client_hash : server_hash;
  state_ = kStateSendHash;
  return kResultPending;
}

}  // namespace crypto
