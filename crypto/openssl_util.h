// Owning handles for OpenSSL objects, so that every early return frees what it made.
#ifndef CRYPTO_OPENSSL_UTIL_H_
#define CRYPTO_OPENSSL_UTIL_H_

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace crypto {

template <typename T, void (*Free)(T*)>
struct OpenSSLDeleter {
  void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using ScopedOpenSSL = std::unique_ptr<T, OpenSSLDeleter<T, Free>>;

using ScopedBIGNUM = ScopedOpenSSL<BIGNUM, BN_free>;
using ScopedBN_CTX = ScopedOpenSSL<BN_CTX, BN_CTX_free>;
using ScopedBIO = ScopedOpenSSL<BIO, BIO_free_all>;
using ScopedEC_GROUP = ScopedOpenSSL<EC_GROUP, EC_GROUP_free>;
using ScopedEC_POINT = ScopedOpenSSL<EC_POINT, EC_POINT_free>;
using ScopedEVP_MD_CTX = ScopedOpenSSL<EVP_MD_CTX, EVP_MD_CTX_free>;
using ScopedEVP_PKEY = ScopedOpenSSL<EVP_PKEY, EVP_PKEY_free>;
using ScopedEVP_PKEY_CTX = ScopedOpenSSL<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using ScopedPKCS8_PRIV_KEY_INFO = ScopedOpenSSL<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using ScopedX509 = ScopedOpenSSL<X509, X509_free>;
using ScopedX509_NAME = ScopedOpenSSL<X509_NAME, X509_NAME_free>;

// Drops OpenSSL's queued error records after an expected failure, so they do not show up
// in the next unrelated error report.
void ClearOpenSSLErrors();

}  // namespace crypto

#endif  // CRYPTO_OPENSSL_UTIL_H_
