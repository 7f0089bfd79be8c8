/*
 * Fills an X509 object field by field, signs it and serialises it to DER. The public entry point
 * checks the arguments and then leaves the work to a helper whose steps each return false on the
 * first OpenSSL failure, with the scoped holders freeing whatever was made. Signing follows all
 * the setters because the signature covers their values.
 */
#include "crypto/self_signed_cert.h"

#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "base/rand_util.h"
#include "crypto/openssl_util.h"
#include "crypto/rsa_private_key.h"
#include "crypto/rsa_signature.h"

namespace crypto {

namespace {

bool Build(const RSAPrivateKey& key, SignatureHash hash, std::string_view common_name,
           int64_t lifetime_seconds, std::string* der) {
  ScopedX509 cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return false;

  // A random positive serial: RFC 5280 asks for unique serials, and a fresh key per
  // certificate makes collisions harmless anyway.
  uint64_t serial = base::RandUint64() >> 1;
  // The shift turns a draw of 0 or 1 into 0, which is not positive.
  if (serial == 0) serial = 1;
  ScopedBIGNUM serial_bn(BN_new());
  if (!serial_bn || BN_set_word(serial_bn.get(), serial) != 1 ||
      !BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(cert.get()))) {
    return false;
  }

  ScopedX509_NAME name(X509_NAME_new());
  const std::string cn(common_name);
  // A length of -1 makes OpenSSL measure the string with strlen, so the name must hold no zero
  // byte; the caller checks that.
  if (!name ||
      X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_subject_name(cert.get(), name.get()) != 1 ||
      X509_set_issuer_name(cert.get(), name.get()) != 1) {
    return false;
  }

  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, static_cast<long>(lifetime_seconds),
                        nullptr)) {
    return false;
  }

  if (X509_set_pubkey(cert.get(), key.key()) != 1 ||
      X509_sign(cert.get(), key.key(), EvpDigest(hash)) <= 0) {
    return false;
  }

  int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) return false;
  std::string out(static_cast<size_t>(length), '\0');
  // i2d_X509 advances the pointer it is given past the bytes written, so it gets a copy and |out|
  // keeps its start.
  unsigned char* p = reinterpret_cast<unsigned char*>(out.data());
  if (i2d_X509(cert.get(), &p) != length) return false;
  der->swap(out);
  return true;
}

}  // namespace

bool CreateSelfSignedCert(const RSAPrivateKey& key, SignatureHash hash,
                          std::string_view common_name, int64_t lifetime_seconds,
                          std::string* der) {
  der->clear();
  // An embedded zero would silently cut the name short: "a\0b" would be certified as "a".
  if (common_name.empty() || common_name.find('\0') != std::string_view::npos ||
      lifetime_seconds <= 0) {
    return false;
  }
  if (!Build(key, hash, common_name, lifetime_seconds, der)) {
    der->clear();
    ClearOpenSSLErrors();
    return false;
  }
  return true;
}

}  // namespace crypto
