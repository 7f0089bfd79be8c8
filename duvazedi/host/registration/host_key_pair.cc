#include "duvazedi/host/registration/host_key_pair.h"

#include <openssl/evp.h>

#include "base/logging.h"
#include "crypto/rsa_private_key.h"
#include "crypto/rsa_signature.h"
#include "crypto/self_signed_cert.h"

namespace duvazedi {

namespace {

constexpr int kKeySizeBits = 2048;
constexpr char kCertificateCommonName[] = "zevodederi";
constexpr int64_t kCertificateLifetimeSeconds = 24 * 60 * 60;

std::string Base64Encode(const std::string& in) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes (padded) and a terminator.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<int>(in.size()));
  out.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return out;
}

}  // namespace

HostKeyPair::HostKeyPair() = default;

HostKeyPair::~HostKeyPair() = default;

bool HostKeyPair::Generate() {
  key_ = crypto::RSAPrivateKey::Create(kKeySizeBits);
  if (!key_) {
    LOG(ERROR) << "Failed to generate the host key pair.";
    return false;
  }
  return true;
}

std::string HostKeyPair::GetPublicKey() const {
  std::string der;
  if (!key_ || !key_->ExportPublicKey(&der)) return std::string();
  return Base64Encode(der);
}

std::string HostKeyPair::GetSignature(const std::string& message) const {
  std::string signature;
  if (!key_ || !crypto::SignPkcs1v15(*key_, crypto::SignatureHash::kSha1, message, &signature)) {
    LOG(ERROR) << "Failed to sign the host registration.";
    return std::string();
  }
  return Base64Encode(signature);
}

std::string HostKeyPair::GenerateCertificate() const {
  CHECK(key_);
  std::string der;
  // SHA-256 rather than SHA-1: clients pin this exact certificate, so the signature
  // algorithm is free to choose, and SHA-1 signatures are refused by current TLS stacks.
  bool result =
      crypto::CreateSelfSignedCert(*key_, crypto::SignatureHash::kSha256, kCertificateCommonName,
                                   kCertificateLifetimeSeconds, &der);
  CHECK(result);
  return der;
}

std::unique_ptr<crypto::RSAPrivateKey> HostKeyPair::CopyPrivateKey() const {
  return key_ ? key_->Copy() : nullptr;
}

}  // namespace duvazedi
