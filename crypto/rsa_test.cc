// RSA keys, PKCS #1 v1.5 signatures and self-signed certificates, checked through
// OpenSSL's own parsers and verifiers rather than through the wrappers themselves.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>

#include "crypto/openssl_util.h"
#include "crypto/rsa_private_key.h"
#include "crypto/rsa_signature.h"
#include "crypto/self_signed_cert.h"

namespace crypto {
namespace {

// The key is static because gtest builds a new fixture object for each test. The suite hooks
// create it before the first test and delete it after the last, and tests get it as const, so none
// can replace it for the others.
class RsaTest : public ::testing::Test {
 protected:
  // One 2048-bit key for the whole suite: generating it is the slow part.
  static void SetUpTestSuite() { key_ = RSAPrivateKey::Create(2048).release(); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }

  static const RSAPrivateKey& key() { return *key_; }

  static std::string PublicKey(const RSAPrivateKey& k) {
    std::string der;
    // A failed export is recorded without stopping the test, and the caller then gets an empty
    // string.
    EXPECT_TRUE(k.ExportPublicKey(&der));
    return der;
  }

  static RSAPrivateKey* key_;
};

RSAPrivateKey* RsaTest::key_ = nullptr;

TEST_F(RsaTest, GeneratedKeyHasTheRequestedSize) {
  // The other tests dereference this pointer through key(), so a failed generation is reported
  // plainly here.
  ASSERT_NE(nullptr, key_);
  EXPECT_EQ(2048, key().bits());
  // Create refuses sizes below 1024 bits before any generation starts.
  EXPECT_EQ(nullptr, RSAPrivateKey::Create(512));  // too weak to be worth having
}

TEST_F(RsaTest, PrivateKeyInfoRoundTrips) {
  std::string der;
  ASSERT_TRUE(key().ExportPrivateKey(&der));
  std::unique_ptr<RSAPrivateKey> imported = RSAPrivateKey::CreateFromPrivateKeyInfo(der);
  ASSERT_NE(nullptr, imported);
  std::string again;
  ASSERT_TRUE(imported->ExportPrivateKey(&again));
  // DER allows one encoding per value, so equal bytes show that every private field survived the
  // round trip.
  EXPECT_EQ(der, again);
  EXPECT_EQ(PublicKey(key()), PublicKey(*imported));
}

TEST_F(RsaTest, MalformedPrivateKeyInfoIsRejected) {
  std::string der;
  ASSERT_TRUE(key().ExportPrivateKey(&der));

  // An EC key in a well-formed PKCS #8 container is not an RSA key.
  ScopedEVP_PKEY ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(ec);
  ScopedPKCS8_PRIV_KEY_INFO ec_info(EVP_PKEY2PKCS8(ec.get()));
  unsigned char* ec_der = nullptr;
  // With a null output pointer, i2d allocates the buffer itself and the caller must release it,
  // done below once the bytes are copied.
  int ec_len = i2d_PKCS8_PRIV_KEY_INFO(ec_info.get(), &ec_der);
  ASSERT_GT(ec_len, 0);
  std::string ec_string(reinterpret_cast<char*>(ec_der), ec_len);
  OPENSSL_free(ec_der);

  std::string corrupted = der;
  corrupted[0] = 0x31;  // SET instead of SEQUENCE
  // The cases stop at different checks. The trailing byte lets the parse succeed but leaves the
  // pointer one short of the end; the EC key passes parsing altogether and is refused by the type
  // check in CreateFromKey.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"truncated", der.substr(0, der.size() - 1)},
      {"trailing byte", der + '\0'},
      {"wrong outer tag", corrupted},
      {"garbage", std::string(100, '\x42')},
      {"EC key", ec_string},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(nullptr, RSAPrivateKey::CreateFromPrivateKeyInfo(bytes)) << name;
  }
}

TEST_F(RsaTest, PublicKeyIsSubjectPublicKeyInfo) {
  const std::string spki = PublicKey(key());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spki.data());
  // Parses with OpenSSL directly instead of the project's own helper, so an encoding error cannot
  // cancel out against a matching parsing error.
  ScopedEVP_PKEY parsed(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(EVP_PKEY_RSA, EVP_PKEY_get_base_id(parsed.get()));
  // Compares the public parts, as the parsed key has no private half. A result of 1 means equal;
  // differing keys give 0 and differing types a negative value.
  EXPECT_EQ(1, EVP_PKEY_eq(parsed.get(), key().key()));
}

TEST_F(RsaTest, CopyIsIndependentOfTheOriginal) {
  // Copies the shared key first, so that the original can be destroyed below without taking the
  // key from the other tests.
  std::unique_ptr<RSAPrivateKey> original = key().Copy();
  ASSERT_NE(nullptr, original);
  std::unique_ptr<RSAPrivateKey> copy = original->Copy();
  ASSERT_NE(nullptr, copy);
  // Exported before the reset, because the check at the end needs the original's public key after
  // the object is gone.
  const std::string spki = PublicKey(*original);
  // The copy signs only after this, so one that leaned on the original's key would be using freed
  // memory.
  original.reset();
  std::string signature;
  ASSERT_TRUE(SignPkcs1v15(*copy, SignatureHash::kSha256, "message", &signature));
  EXPECT_TRUE(VerifyPkcs1v15(spki, SignatureHash::kSha256, "message", signature));
}

// Recovers the DigestInfo from a signature with the raw public-key operation, which shows
// the encoding: big-endian, PKCS #1 v1.5 padding, the hash's algorithm identifier.
std::string RecoverDigestInfo(EVP_PKEY* key, const std::string& signature) {
  ScopedEVP_PKEY_CTX ctx(EVP_PKEY_CTX_new(key, nullptr));
  EXPECT_EQ(1, EVP_PKEY_verify_recover_init(ctx.get()));
  // No digest is configured on the context. With one set, OpenSSL would check the algorithm
  // identifier and hand back the bare hash, hiding the prefix this test wants to see.
  EXPECT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING));
  // Recovered data is shorter than the modulus, so 512 bytes are enough for keys up to 4096 bits.
  // out_len carries the capacity in and the real length out.
  unsigned char out[512];
  size_t out_len = sizeof(out);
  EXPECT_EQ(1, EVP_PKEY_verify_recover(ctx.get(), out, &out_len,
                                       reinterpret_cast<const unsigned char*>(signature.data()),
                                       signature.size()));
  return std::string(reinterpret_cast<char*>(out), out_len);
}

TEST_F(RsaTest, Sha1SignatureHasTheStandardEncoding) {
  const std::string message = "host@example.com/zevodederi 1700000000";
  std::string signature;
  ASSERT_TRUE(SignPkcs1v15(key(), SignatureHash::kSha1, message, &signature));
  // A signature is as long as the modulus: 2048 / 8 = 256 bytes.
  EXPECT_EQ(256u, signature.size());
  unsigned char sha1[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(message.data()), message.size(), sha1);
  // The explicit length is needed because the literal contains a zero byte; without it the string
  // would end after 12 of the 15 bytes.
  const std::string kSha1Prefix("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15);
  // The expected value is the 15-byte prefix plus the 20-byte hash, 35 bytes, with the padding
  // already removed by the recovery.
  EXPECT_EQ(kSha1Prefix + std::string(reinterpret_cast<char*>(sha1), sizeof(sha1)),
            RecoverDigestInfo(key().key(), signature));
}

TEST_F(RsaTest, SignaturesVerifyOnlyForTheirMessageHashAndKey) {
  const std::string spki = PublicKey(key());
  // The second key has the same size, so its rejection below comes from the key and not from a
  // signature of the wrong length.
  std::unique_ptr<RSAPrivateKey> other = RSAPrivateKey::Create(2048);
  ASSERT_NE(nullptr, other);
  for (SignatureHash hash : {SignatureHash::kSha1, SignatureHash::kSha256}) {
    std::string signature;
    ASSERT_TRUE(SignPkcs1v15(key(), hash, "message", &signature));
    SignatureHash other_hash =
        hash == SignatureHash::kSha1 ? SignatureHash::kSha256 : SignatureHash::kSha1;
    std::string flipped = signature;
    // Changes one bit in the middle and keeps the length at 256, so the signature still gets as
    // far as the RSA operation.
    flipped[100] ^= 1;
    EXPECT_TRUE(VerifyPkcs1v15(spki, hash, "message", signature));
    EXPECT_FALSE(VerifyPkcs1v15(spki, hash, "messagf", signature));
    EXPECT_FALSE(VerifyPkcs1v15(spki, other_hash, "message", signature));
    EXPECT_FALSE(VerifyPkcs1v15(spki, hash, "message", flipped));
    // Dropping the first byte leaves 255, which tests the length. The last two cases fail earlier,
    // while the public key is being parsed.
    EXPECT_FALSE(VerifyPkcs1v15(spki, hash, "message", signature.substr(1)));
    EXPECT_FALSE(VerifyPkcs1v15(PublicKey(*other), hash, "message", signature));
    EXPECT_FALSE(VerifyPkcs1v15(spki.substr(0, 20), hash, "message", signature));
    EXPECT_FALSE(VerifyPkcs1v15("", hash, "message", signature));
  }
}

ScopedX509 ParseCert(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ScopedX509 cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // The parser advances p to the end of the certificate, so this catches trailing bytes. After a
  // failed parse the null result is left for the caller to assert on.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(der.data()) + der.size(), p);
  return cert;
}

std::string CommonName(const X509_NAME* name) {
  char buf[256];
  // Returns the length without the terminator, or a negative value when the name has no common
  // name, which becomes an empty string here.
  int len = X509_NAME_get_text_by_NID(name, NID_commonName, buf, sizeof(buf));
  return len < 0 ? std::string() : std::string(buf, len);
}

TEST_F(RsaTest, SelfSignedCertificate) {
  // The two clock readings bracket the creation, giving the range that the start of validity has
  // to fall in.
  const time_t before = time(nullptr);
  std::string der;
  ASSERT_TRUE(CreateSelfSignedCert(key(), SignatureHash::kSha256, "zevodederi", 86400, &der));
  const time_t after = time(nullptr);
  ScopedX509 cert = ParseCert(der);
  ASSERT_TRUE(cert);

  EXPECT_EQ("zevodederi", CommonName(X509_get_subject_name(cert.get())));
  // Equal subject and issuer names only claim self-signing; the verification below, with the
  // certificate's own key, proves it.
  EXPECT_EQ(0, X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())));
  EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(cert.get()));
  EXPECT_EQ(1, X509_verify(cert.get(), key().key()));
  EXPECT_EQ(1, EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key().key()));

  // Valid from now for exactly one day.
  int days = 0, seconds = 0;
  ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                              X509_get0_notAfter(cert.get())));
  // The difference comes back split into days and seconds, here 1 and 0, so the two are joined
  // before comparing.
  EXPECT_EQ(86400, days * 86400 + seconds);
  // Widened by a second because X509_cmp_time counts an equal time as earlier. If both readings
  // are 1000, the bounds are 999 and 1001, and a start at 1000 compares as later than lo and
  // earlier than hi.
  time_t lo = before - 1, hi = after + 1;
  EXPECT_EQ(-1, X509_cmp_time(X509_get0_notBefore(cert.get()), &hi));
  EXPECT_EQ(1, X509_cmp_time(X509_get0_notBefore(cert.get()), &lo));

  // Serial numbers are positive and differ between certificates.
  std::string der2;
  // Key, name and lifetime are the same as before, so the serial number cannot be derived from
  // those alone. The other hash also covers the second signature algorithm.
  ASSERT_TRUE(CreateSelfSignedCert(key(), SignatureHash::kSha1, "zevodederi", 86400, &der2));
  ScopedX509 cert2 = ParseCert(der2);
  ASSERT_TRUE(cert2);
  EXPECT_EQ(NID_sha1WithRSAEncryption, X509_get_signature_nid(cert2.get()));
  const ASN1_INTEGER* s1 = X509_get0_serialNumber(cert.get());
  const ASN1_INTEGER* s2 = X509_get0_serialNumber(cert2.get());
  EXPECT_NE(0, ASN1_INTEGER_cmp(s1, s2));
  // The serial pointers are borrowed from the certificates, but this conversion allocates a new
  // BIGNUM, which the scoped wrapper frees.
  ScopedBIGNUM bn(ASN1_INTEGER_to_BN(s1, nullptr));
  EXPECT_FALSE(BN_is_negative(bn.get()));
  EXPECT_FALSE(BN_is_zero(bn.get()));
}

TEST_F(RsaTest, SelfSignedCertificateRejectsBadArguments) {
  // Starts with content so that the next check can tell a cleared output from one that was never
  // touched.
  std::string der = "stale";
  EXPECT_FALSE(CreateSelfSignedCert(key(), SignatureHash::kSha256, "", 86400, &der));
  EXPECT_TRUE(der.empty());
  EXPECT_FALSE(CreateSelfSignedCert(key(), SignatureHash::kSha256, "cn", 0, &der));
  EXPECT_FALSE(CreateSelfSignedCert(key(), SignatureHash::kSha256, "cn", -5, &der));
  // The length of 3 keeps the embedded zero byte in the name. Code that treated it as a C string
  // would see just "a" and issue a certificate for a different name.
  EXPECT_FALSE(
      CreateSelfSignedCert(key(), SignatureHash::kSha256, std::string("a\0b", 3), 60, &der));
}

}  // namespace
}  // namespace crypto
