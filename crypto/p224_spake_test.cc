/*
 * Runs pairs of password-based key exchanges against each other in memory and checks their
 * results, error texts and keys. The plain tests use two exchange objects and pass the output of
 * one to the other, following the strict alternation of GetMessage and ProcessMessage that each
 * object enforces through its state. The OpenSSL fixture then rebuilds the mask points, both
 * rounds of messages and the key with separate curve code. That catches a mistake made identically
 * on both sides, which two exchange objects would happily agree on.
 */
#include "crypto/p224_spake.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <vector>

#include "crypto/openssl_util.h"
#include "crypto/sha2.h"

namespace crypto {
namespace {

using Exchange = P224EncryptedKeyExchange;

// The explicit length matters: encoded points are binary, and kN contains a zero byte that would
// end a C string early.
std::string Str(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Runs a whole exchange the way a session carries it: |first| sends its masked value;
// |second| answers with its masked value and its hash; |first| checks and answers with its
// hash. Returns the final results of |first| and |second|.
std::pair<Exchange::Result, Exchange::Result> RunExchange(Exchange& first, Exchange& second) {
  // Each side must produce its masked value before it may process the peer's, because GetMessage
  // is what moves it out of the initial state.
  const std::string first_masked = first.GetMessage();
  const std::string second_masked = second.GetMessage();
  // Pending says only that the value decoded to a curve point. It is returned for a wrong password
  // too, since the mismatch first shows in the hashes.
  EXPECT_EQ(Exchange::kResultPending, second.ProcessMessage(first_masked)) << second.error();
  const std::string second_hash = second.GetMessage();
  EXPECT_EQ(Exchange::kResultPending, first.ProcessMessage(second_masked)) << first.error();
  // Fetching the hash moves first into the state where it can check the peer's hash; without this
  // call the next ProcessMessage would be fatal. It also gives second a hash to check whatever
  // first decides, so both sides reach their own verdict.
  const std::string first_hash = first.GetMessage();
  Exchange::Result first_result = first.ProcessMessage(second_hash);
  Exchange::Result second_result = second.ProcessMessage(first_hash);
  return {first_result, second_result};
}

const std::pair<Exchange::Result, Exchange::Result> kBothSucceed = {Exchange::kResultSuccess,
                                                                    Exchange::kResultSuccess};
const std::pair<Exchange::Result, Exchange::Result> kBothFail = {Exchange::kResultFailed,
                                                                 Exchange::kResultFailed};

TEST(P224SpakeTest, SamePasswordAgreesInAnyOrder) {
  // Each round: who sends first (client or server), and whether the messages cross (both
  // sides produce their message before either processes the peer's).
  struct Order {
    bool client_first;
    bool crossing;
  };
  for (Order order : {Order{true, false}, Order{false, false}, Order{true, true}}) {
    Exchange client(Exchange::kPeerTypeClient, "password");
    Exchange server(Exchange::kPeerTypeServer, "password");
    // Here both sides process the peer's masked value before either hash is fetched, whereas
    // RunExchange lets second produce its hash first. The client_first flag is not read in this
    // case.
    if (order.crossing) {
      std::string c1 = client.GetMessage();
      std::string s1 = server.GetMessage();
      EXPECT_EQ(56u, c1.size());
      ASSERT_EQ(Exchange::kResultPending, client.ProcessMessage(s1)) << client.error();
      ASSERT_EQ(Exchange::kResultPending, server.ProcessMessage(c1)) << server.error();
      std::string c2 = client.GetMessage();
      std::string s2 = server.GetMessage();
      EXPECT_EQ(32u, c2.size());
      EXPECT_EQ(Exchange::kResultSuccess, client.ProcessMessage(s2)) << client.error();
      EXPECT_EQ(Exchange::kResultSuccess, server.ProcessMessage(c2)) << server.error();
    } else if (order.client_first) {
      EXPECT_EQ(kBothSucceed, RunExchange(client, server));
    } else {
      EXPECT_EQ(kBothSucceed, RunExchange(server, client));
    }
    EXPECT_EQ(56u, client.GetKey().size());
    EXPECT_EQ(client.GetKey(), server.GetKey());
    // Equal keys are not enough: two sides that both ended at the point at infinity would also
    // agree, on 56 zero bytes.
    EXPECT_NE(std::string(56, '\0'), client.GetKey());
  }
}

TEST(P224SpakeTest, FreshExchangesGiveFreshKeys) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    Exchange client(Exchange::kPeerTypeClient, "password");
    Exchange server(Exchange::kPeerTypeServer, "password");
    EXPECT_EQ(kBothSucceed, RunExchange(client, server));
    keys.push_back(client.GetKey());
  }
  // The password is the same in both rounds, so the difference can come only from the random
  // private scalars.
  EXPECT_NE(keys[0], keys[1]);
}

// With different password scalars, removing the mask leaves a remainder: the server gets x G +
// (pw_client - pw_server) M instead of x G. The two sides then derive different keys, and neither
// hash matches what the other expects.
TEST(P224SpakeTest, DifferentPasswordsFailTheHashCheck) {
  Exchange client(Exchange::kPeerTypeClient, "123456789012");
  Exchange server(Exchange::kPeerTypeServer, "123456789013");
  EXPECT_EQ(kBothFail, RunExchange(client, server));
  // Each key was stored while the masked value was processed, before any hash was compared, so
  // both getters return a full key here even though the exchange failed.
  EXPECT_NE(client.GetKey(), server.GetKey());
  EXPECT_EQ("peer's hash had incorrect value", client.error());
  EXPECT_EQ("peer's hash had incorrect value", server.error());
}

TEST(P224SpakeTest, TwoClientsDoNotAgree) {
  // Both mask with M, so neither removes the other's mask correctly.
  Exchange a(Exchange::kPeerTypeClient, "password");
  Exchange b(Exchange::kPeerTypeClient, "password");
  // The roles clash in the hashes as well: each object puts its own value in the client's place,
  // sends the "client" hash and expects the "server" one. A side that is sent its own messages
  // back fails for the same reason.
  EXPECT_EQ(kBothFail, RunExchange(a, b));
  EXPECT_EQ("peer's hash had incorrect value", a.error());
  EXPECT_EQ("peer's hash had incorrect value", b.error());
}

TEST(P224SpakeTest, BadFirstMessageFailsAndLeavesTheExchangeUsable) {
  Exchange client(Exchange::kPeerTypeClient, "password");
  Exchange server(Exchange::kPeerTypeServer, "password");
  const std::string good = client.GetMessage();
  std::string off_curve = good;
  // Byte 10 lies in the x half (bytes 0 to 27), so x changes while y stays, which almost surely
  // takes the point off the curve.
  off_curve[10] ^= 0x40;
  // One byte short, one byte long, off the curve, the encoding of infinity, and empty.
  const std::vector<std::string> bad = {good.substr(0, 55), good + "x", off_curve,
                                        std::string(56, '\0'), ""};
  // Called only for its effect on the state: the server must have produced its own value before it
  // may process one.
  server.GetMessage();
  for (const std::string& message : bad) {
    EXPECT_EQ(Exchange::kResultFailed, server.ProcessMessage(message)) << message.size();
    EXPECT_EQ("failed to parse peer's masked Diffie-Hellman value", server.error());
  }
  // A failure leaves the state where it was: the genuine message still works.
  EXPECT_EQ(Exchange::kResultPending, server.ProcessMessage(good)) << server.error();
}

TEST(P224SpakeTest, BadHashSizeFails) {
  Exchange client(Exchange::kPeerTypeClient, "password");
  Exchange server(Exchange::kPeerTypeServer, "password");
  const std::string client_masked = client.GetMessage();
  // The inner GetMessage also readies the server for the client's value on the next line.
  ASSERT_EQ(Exchange::kResultPending, client.ProcessMessage(server.GetMessage()));
  ASSERT_EQ(Exchange::kResultPending, server.ProcessMessage(client_masked));
  // The server's hash is not needed, but fetching it moves the server on to waiting for the
  // client's hash.
  server.GetMessage();
  const std::string hash = client.GetMessage();
  // The length is checked before the comparison, which reads 32 bytes from the message, so short
  // input never gets that far.
  for (const std::string& message : {hash.substr(0, 31), hash + "x", std::string()}) {
    EXPECT_EQ(Exchange::kResultFailed, server.ProcessMessage(message));
    EXPECT_EQ("peer's hash had an incorrect size", server.error());
  }
  // Any single flipped bit is caught, wherever it is.
  for (size_t i = 0; i < hash.size(); i += 7) {
    // Steps of 7 sample bytes 0, 7, 14, 21 and 28 of the 32, flipping the lowest bit of each.
    std::string wrong = hash;
    wrong[i] ^= 0x01;
    EXPECT_EQ(Exchange::kResultFailed, server.ProcessMessage(wrong)) << i;
    EXPECT_EQ("peer's hash had incorrect value", server.error());
  }
  // Eight refusals have left the state unchanged, so the genuine hash is still accepted. Giving up
  // after a failure is left to the caller.
  EXPECT_EQ(Exchange::kResultSuccess, server.ProcessMessage(hash)) << server.error();
}

// The expected texts end in the numeric value of the state, 0 for initial and 1 for waiting for
// the peer's masked value, so renumbering the State enum breaks this test. The state is checked
// before the message is parsed, so the zero bytes in the first case are never looked at.
TEST(P224SpakeDeathTest, CallsOutOfOrderAreFatal) {
  EXPECT_DEATH(
      {
        Exchange e(Exchange::kPeerTypeServer, "pw");
        e.ProcessMessage(std::string(56, '\0'));
      },
      "P224EncryptedKeyExchange::ProcessMessage called in bad state 0");
  EXPECT_DEATH(
      {
        Exchange e(Exchange::kPeerTypeServer, "pw");
        e.GetMessage();
        e.GetMessage();
      },
      "P224EncryptedKeyExchange::GetMessage called in bad state 1");
}

// Recomputes the mask points from their labels with OpenSSL's EC code, as described where
// they are defined.
ScopedEC_POINT DeriveMaskPoint(const EC_GROUP* group, BN_CTX* ctx, const std::string& label) {
  ScopedBIGNUM p(BN_new());
  EXPECT_EQ(1, EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx));
  std::string digest = SHA256HashString(label);
  // Only the first 28 of the digest's 32 bytes are used. As a 224-bit number they can exceed p,
  // hence the reduction that follows.
  ScopedBIGNUM x(BN_bin2bn(reinterpret_cast<const unsigned char*>(digest.data()), 28, nullptr));
  BN_mod(x.get(), x.get(), p.get(), ctx);
  ScopedEC_POINT point(EC_POINT_new(group));
  // About half of all x values have a point, so running out of tries means something else is
  // broken. For N, which needs three increments, the loop returns at i = 3.
  for (int i = 0; i < 1000; ++i) {
    // Even y (y_bit 0); fails when x^3 - 3x + b has no square root.
    if (EC_POINT_set_compressed_coordinates(group, point.get(), x.get(), 0, ctx) == 1) {
      return point;
    }
    // A miss is expected here, but OpenSSL records it in its error queue, where it could later be
    // taken for a real failure.
    ClearOpenSSLErrors();
    BN_add_word(x.get(), 1);
    BN_mod(x.get(), x.get(), p.get(), ctx);
  }
  ADD_FAILURE() << "no point found for " << label;
  return nullptr;
}

// OpenSSL writes an uncompressed point as a tag byte, then x and y: 1 + 28 + 28 = 57 bytes.
// Skipping the tag gives the 56-byte form used by the exchange. Infinity would take a single byte,
// so the length check also rules it out.
std::string EncodePoint(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
  unsigned char octets[57];
  EXPECT_EQ(57u, EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, octets, 57, ctx));
  return std::string(reinterpret_cast<char*>(octets + 1), 56);
}

class P224SpakeOpenSSLTest : public ::testing::Test {
 protected:
  P224SpakeOpenSSLTest() : group_(EC_GROUP_new_by_curve_name(NID_secp224r1)), ctx_(BN_CTX_new()) {}

  // The reverse of EncodePoint: puts the uncompressed tag 0x04 back in front. OpenSSL refuses
  // coordinates that are not on the curve, so a return of 1 confirms that as well.
  ScopedEC_POINT Decode(const std::string& encoded) {
    ScopedEC_POINT point(EC_POINT_new(group_.get()));
    std::string octets = "\x04" + encoded;
    EXPECT_EQ(1, EC_POINT_oct2point(group_.get(), point.get(),
                                    reinterpret_cast<const unsigned char*>(octets.data()),
                                    octets.size(), ctx_.get()));
    return point;
  }
  ScopedBIGNUM Scalar(const std::string& bytes) {
    return ScopedBIGNUM(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()), nullptr));
  }

  ScopedEC_GROUP group_;
  ScopedBN_CTX ctx_;
};

TEST_F(P224SpakeOpenSSLTest, MaskPointsFollowFromTheirLabels) {
  ScopedEC_POINT m = DeriveMaskPoint(group_.get(), ctx_.get(), "zevodederi SPAKE2 P-224 point M");
  ScopedEC_POINT n = DeriveMaskPoint(group_.get(), ctx_.get(), "zevodederi SPAKE2 P-224 point N");
  // Stops here if either search came back empty, since the lines below use both points.
  ASSERT_TRUE(m && n);
  const std::string m_bytes = Str(spake2_internal::kM, 56);
  const std::string n_bytes = Str(spake2_internal::kN, 56);
  EXPECT_EQ(EncodePoint(group_.get(), m.get(), ctx_.get()), m_bytes);
  EXPECT_EQ(EncodePoint(group_.get(), n.get(), ctx_.get()), n_bytes);
  const std::string g =
      EncodePoint(group_.get(), EC_GROUP_get0_generator(group_.get()), ctx_.get());
  // The masks must differ from each other to keep the roles apart, and from G because the discrete
  // logarithm of G is known: it is 1.
  EXPECT_NE(m_bytes, n_bytes);
  EXPECT_NE(g, m_bytes);
  EXPECT_NE(g, n_bytes);
}

// Every message and the key, recomputed independently from the private scalars.
TEST_F(P224SpakeOpenSSLTest, MessagesAndKeyMatchAnIndependentComputation) {
  const std::string password = "12345678901234";
  // Fixed scalars make every message predictable. They differ from each other so that mixing up
  // the two sides would show.
  const std::string x_client(28, '\x5a');
  const std::string x_server = std::string(27, '\x01') + '\xfe';
  // The factory returns a raw pointer from new, so the caller has to take ownership.
  std::unique_ptr<Exchange> client(
      Exchange::CreateWithScalarForTesting(Exchange::kPeerTypeClient, password, x_client));
  std::unique_ptr<Exchange> server(
      Exchange::CreateWithScalarForTesting(Exchange::kPeerTypeServer, password, x_server));

  // The password scalar is the first 28 bytes of the 32-byte SHA-256 digest, read as a big-endian
  // integer.
  const std::string pw = SHA256HashString(password).substr(0, 28);
  ScopedEC_POINT m = Decode(Str(spake2_internal::kM, 56));
  ScopedEC_POINT n = Decode(Str(spake2_internal::kN, 56));
  const EC_GROUP* g = group_.get();
  BN_CTX* ctx = ctx_.get();

  // X* = x G + pw M (client), Y* = y G + pw N (server).
  ScopedEC_POINT client_masked(EC_POINT_new(g)), server_masked(EC_POINT_new(g));
  // EC_POINT_mul adds both terms in one call: the first scalar times G, plus the given point times
  // the second scalar.
  ASSERT_EQ(1, EC_POINT_mul(g, client_masked.get(), Scalar(x_client).get(), m.get(),
                            Scalar(pw).get(), ctx));
  ASSERT_EQ(1, EC_POINT_mul(g, server_masked.get(), Scalar(x_server).get(), n.get(),
                            Scalar(pw).get(), ctx));
  const std::string c1 = client->GetMessage();
  const std::string s1 = server->GetMessage();
  EXPECT_EQ(EncodePoint(g, client_masked.get(), ctx), c1);
  EXPECT_EQ(EncodePoint(g, server_masked.get(), ctx), s1);

  // K = x y G.
  ScopedEC_POINT k(EC_POINT_new(g));
  ScopedBIGNUM xy(BN_new());
  // The plain integer product is enough: G has order n, so reducing the product mod n would give
  // the same point.
  ASSERT_EQ(1, BN_mul(xy.get(), Scalar(x_client).get(), Scalar(x_server).get(), ctx));
  ASSERT_EQ(1, EC_POINT_mul(g, k.get(), xy.get(), nullptr, nullptr, ctx));
  const std::string key = EncodePoint(g, k.get(), ctx);

  ASSERT_EQ(Exchange::kResultPending, client->ProcessMessage(s1));
  ASSERT_EQ(Exchange::kResultPending, server->ProcessMessage(c1));
  // The exchange is still pending, but the key is already set once the peer's masked value has
  // been processed.
  EXPECT_EQ(key, client->GetKey());
  EXPECT_EQ(key, server->GetKey());

  // The client's value comes first on both sides, whoever computes the hash. That is 56 + 56 + 28
  // + 56 = 196 bytes, or 202 with the six-byte label put in front below.
  const std::string transcript = c1 + s1 + pw + key;
  const std::string c2 = client->GetMessage();
  const std::string s2 = server->GetMessage();
  EXPECT_EQ(SHA256HashString("client" + transcript), c2);
  EXPECT_EQ(SHA256HashString("server" + transcript), s2);
  EXPECT_EQ(Exchange::kResultSuccess, client->ProcessMessage(s2));
  EXPECT_EQ(Exchange::kResultSuccess, server->ProcessMessage(c2));
}

}  // namespace
}  // namespace crypto
