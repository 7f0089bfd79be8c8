/*
 * Generates a fresh key, then builds, signs and encodes a certificate around it, returning the key
 * with the certificate as DER and PEM. The result can be passed back in as an issuer: its DER
 * supplies the issuer name and its key the signature, so a chain is made root first. Calls share
 * only the serial counter.
 */
#include "net/testing/ssl_test_util.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "gtest/gtest.h"

namespace net {
namespace test {
namespace {

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};

// The value is in OpenSSL's configuration syntax, and one that does not parse gives false.
// X509_add_ext stores a copy, so the extension is freed here whether or not adding worked.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

TestCredentials MakeCertificate(const CertificateOptions& options, const TestCredentials* issuer) {
  TestCredentials out;
  out.key.reset(options.rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                            : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!out.key) {
    ADD_FAILURE() << "key generation failed";
    return {};
  }
  std::unique_ptr<X509, X509Deleter> cert(X509_new());
  // Atomic, so certificates made on different threads of one process still get distinct serials.
  static std::atomic<long> serial{1};
  // The version field counts from zero: 2 means v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Starting a minute in the past tolerates a verifier whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(options.common_name.c_str()),
                             -1, -1, 0);
  X509* issuer_cert = cert.get();
  std::unique_ptr<X509, X509Deleter> parsed_issuer;
  if (issuer) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(issuer->der.data());
    parsed_issuer.reset(d2i_X509(nullptr, &p, static_cast<long>(issuer->der.size())));
    if (!parsed_issuer) {
      ADD_FAILURE() << "issuer certificate does not parse";
      return {};
    }
    issuer_cert = parsed_issuer.get();
  }
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert));
  // The key must be set before the extensions, because "hash" below digests it into the subject
  // key identifier.
  X509_set_pubkey(cert.get(), out.key.get());
  bool ok = AddExtension(cert.get(), issuer_cert, NID_basic_constraints,
                         options.is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  ok = ok && AddExtension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  if (options.is_ca)
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!options.dns_names.empty()) {
    std::string san;
    for (const std::string& dns : options.dns_names) {
      if (!san.empty()) san += ",";
      san += (dns.find_first_not_of("0123456789.") == std::string::npos ? "IP:" : "DNS:") + dns;
    }
    ok = ok && AddExtension(cert.get(), issuer_cert, NID_subject_alt_name, san);
  }
  EVP_PKEY* signer = issuer ? issuer->key.get() : out.key.get();
  // Signing comes last because the signature covers the fields and extensions set above.
  if (!ok || X509_sign(cert.get(), signer, EVP_sha256()) <= 0) {
    ADD_FAILURE() << "certificate creation failed";
    return {};
  }
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  out.der.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert.get());
  char* pem = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied before BIO_free.
  long pem_len = BIO_get_mem_data(bio, &pem);
  out.pem.assign(pem, static_cast<size_t>(pem_len));
  BIO_free(bio);
  return out;
}

}  // namespace test
}  // namespace net
