/*
 * Signs and verifies through OpenSSL's one-shot digest calls, with PKCS #1 v1.5 padding set
 * explicitly on both sides. Verification first parses the public key with the helper that also
 * backs IsRsaPublicKeyInfo, so both accept the same keys. Failed library calls have their queued
 * errors cleared before returning, so they do not surface in a later, unrelated OpenSSL call.
 */
#include "crypto/rsa_signature.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "crypto/openssl_util.h"
#include "crypto/rsa_private_key.h"

namespace crypto {

const EVP_MD* EvpDigest(SignatureHash hash) {
  switch (hash) {
    case SignatureHash::kSha1:
      return EVP_sha1();
    case SignatureHash::kSha256:
      return EVP_sha256();
  }
  // Reached only when the argument is a value outside the two enumerators.
  return nullptr;
}

bool SignPkcs1v15(const RSAPrivateKey& key, SignatureHash hash, std::string_view data,
                  std::string* signature) {
  signature->clear();
  ScopedEVP_MD_CTX ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pkey_ctx = nullptr;  // owned by ctx
  size_t length = 0;
  // The order matters: initialisation sets pkey_ctx, which the padding call then needs. The last
  // call passes no output buffer, so it signs nothing and only reports the room a signature needs.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pkey_ctx, EvpDigest(hash), nullptr, key.key()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    ClearOpenSSLErrors();
    return false;
  }
  std::string out(length, '\0');
  // On entry length is the capacity of out, and on return the bytes written, hence the resize
  // below. A 2048-bit key gives 256.
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    ClearOpenSSLErrors();
    return false;
  }
  out.resize(length);
  signature->swap(out);
  return true;
}

namespace {

// The RSA key of a DER SubjectPublicKeyInfo with nothing after it; null otherwise.
ScopedEVP_PKEY ParseRsaPublicKeyInfo(std::string_view public_key_info) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(public_key_info.data());
  const unsigned char* end = p + public_key_info.size();
  ScopedEVP_PKEY key(d2i_PUBKEY(nullptr, &p, static_cast<long>(public_key_info.size())));
  // Short-circuiting keeps the type query away from a null key. A key followed by extra bytes is
  // refused even though it parsed.
  if (!key || p != end || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ClearOpenSSLErrors();
    return nullptr;
  }
  return key;
}

}  // namespace

bool IsRsaPublicKeyInfo(std::string_view public_key_info) {
  return ParseRsaPublicKeyInfo(public_key_info) != nullptr;
}

bool VerifyPkcs1v15(std::string_view public_key_info, SignatureHash hash, std::string_view data,
                    std::string_view signature) {
  ScopedEVP_PKEY key = ParseRsaPublicKeyInfo(public_key_info);
  if (!key) return false;
  ScopedEVP_MD_CTX ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pkey_ctx = nullptr;
  // Each step runs only if the one before it succeeded. The comparison with 1 matters because
  // OpenSSL reports a mismatch as 0 and may report other errors as negative values, which would
  // count as true.
  bool ok = ctx &&
            EVP_DigestVerifyInit(ctx.get(), &pkey_ctx, EvpDigest(hash), nullptr, key.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
  // Runs whatever the outcome, because a plain signature mismatch can leave entries in the error
  // queue as well.
  ClearOpenSSLErrors();
  return ok;
}

}  // namespace crypto
