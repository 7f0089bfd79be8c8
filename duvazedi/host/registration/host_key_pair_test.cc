#include "duvazedi/host/registration/host_key_pair.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "crypto/openssl_util.h"
#include "crypto/rsa_private_key.h"
#include "crypto/rsa_signature.h"

namespace duvazedi {
namespace {

// Decodes with GLib, independently of the encoder under test; fails on any character
// outside the standard alphabet.
std::string Base64Decode(const std::string& text) {
  for (char c : text) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') {
      ADD_FAILURE() << "not standard Base64: " << text;
      return std::string();
    }
  }
  EXPECT_EQ(0u, text.size() % 4) << "not padded: " << text;
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<char*>(bytes), length);
  g_free(bytes);
  return out;
}

class HostKeyPairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pair_ = new HostKeyPair();
    ASSERT_TRUE(pair_->Generate());
  }
  static void TearDownTestSuite() {
    delete pair_;
    pair_ = nullptr;
  }
  static HostKeyPair* pair_;
};

HostKeyPair* HostKeyPairTest::pair_ = nullptr;

TEST_F(HostKeyPairTest, RegistrationSignatureVerifiesWithThePublishedKey) {
  // What the directory does: rebuild "<full JID> <time>" and check it with the public key
  // from the same stanza.
  const std::string message = "alice@example.com/zevodederi4F2A 1700000123";
  const std::string public_key = Base64Decode(pair_->GetPublicKey());
  const std::string signature = Base64Decode(pair_->GetSignature(message));
  ASSERT_FALSE(public_key.empty());
  EXPECT_EQ(256u, signature.size());
  EXPECT_TRUE(crypto::VerifyPkcs1v15(public_key, crypto::SignatureHash::kSha1, message, signature));
  EXPECT_FALSE(crypto::VerifyPkcs1v15(public_key, crypto::SignatureHash::kSha1,
                                      "alice@example.com/zevodederi4F2A 1700000124", signature));
  // The same message signs the same way (PKCS #1 v1.5 is deterministic).
  EXPECT_EQ(pair_->GetSignature(message), pair_->GetSignature(message));
}

TEST_F(HostKeyPairTest, PublicKeyIsSubjectPublicKeyInfoOfTheKey) {
  const std::string der = Base64Decode(pair_->GetPublicKey());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  crypto::ScopedEVP_PKEY key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(key);
  EXPECT_EQ(2048, EVP_PKEY_get_bits(key.get()));
  EXPECT_EQ(1, EVP_PKEY_eq(key.get(), pair_->private_key()->key()));
}

TEST_F(HostKeyPairTest, CertificateIsSelfSignedForOneDay) {
  const std::string der = pair_->GenerateCertificate();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  crypto::ScopedX509 cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_TRUE(cert);
  char cn[64];
  ASSERT_GT(
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof(cn)),
      0);
  EXPECT_STREQ("zevodederi", cn);
  EXPECT_EQ(NID_sha256WithRSAEncryption, X509_get_signature_nid(cert.get()));
  EXPECT_EQ(1, X509_verify(cert.get(), pair_->private_key()->key()));
  int days = 0, seconds = 0;
  ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()),
                              X509_get0_notAfter(cert.get())));
  EXPECT_EQ(86400, days * 86400 + seconds);
  EXPECT_EQ(-1, X509_cmp_current_time(X509_get0_notBefore(cert.get())));  // not in the future
  EXPECT_EQ(1, X509_cmp_current_time(X509_get0_notAfter(cert.get())));
}

TEST_F(HostKeyPairTest, CopyOfThePrivateKeyOutlivesThePair) {
  std::unique_ptr<crypto::RSAPrivateKey> copy;
  std::string public_key;
  {
    HostKeyPair pair;
    ASSERT_TRUE(pair.Generate());
    copy = pair.CopyPrivateKey();
    public_key = Base64Decode(pair.GetPublicKey());
  }
  ASSERT_NE(nullptr, copy);
  std::string signature;
  ASSERT_TRUE(crypto::SignPkcs1v15(*copy, crypto::SignatureHash::kSha256, "data", &signature));
  EXPECT_TRUE(
      crypto::VerifyPkcs1v15(public_key, crypto::SignatureHash::kSha256, "data", signature));
}

TEST(HostKeyPairNoKeyTest, GenerateReplacesTheKeyAndNothingWorksWithoutOne) {
  HostKeyPair pair;
  EXPECT_FALSE(pair.has_key());
  EXPECT_EQ("", pair.GetPublicKey());
  EXPECT_EQ("", pair.GetSignature("message"));
  EXPECT_EQ(nullptr, pair.CopyPrivateKey());

  ASSERT_TRUE(pair.Generate());
  const std::string first = pair.GetPublicKey();
  ASSERT_TRUE(pair.Generate());
  EXPECT_NE(first, pair.GetPublicKey());
}

}  // namespace
}  // namespace duvazedi
