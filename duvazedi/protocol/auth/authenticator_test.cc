// Host <-> initiator authentication exchanges, carried through serialised XML as they are
// in the session stanzas, and the channels they key.

#include "duvazedi/protocol/auth/authenticator.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/hex_string.h"
#include "base/testing/scoped_log_capture.h"
#include "crypto/p224_spake.h"
#include "duvazedi/protocol/auth/auth_util.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/auth/v1_host_authenticator.h"
#include "duvazedi/protocol/auth/v2_authenticator.h"
#include "gtest/gtest.h"
#include "net/io_buffer.h"
#include "net/net_errors.h"
#include "net/testing/in_memory_socket.h"
#include "xmpp/base64.h"

namespace duvazedi {
namespace protocol {
namespace {

using test::HostCredentials;

constexpr char kClientJid[] = "helper@example.test/zevodederi-client";
constexpr char kAccessCode[] = "12345678909876";
constexpr char kAuthTag[] = "host-id-tag";

// These names are built before main runs; the namespace string that AuthElementName reads is
// constexpr and so is already in place.
const xmpp::QName kAuthTokenTag = AuthElementName("auth-token");
const xmpp::QName kCertificateTag = AuthElementName("certificate");
const xmpp::QName kEkeTag = AuthElementName("eke-message");
const xmpp::QName kMethodAttr("", "method");
const xmpp::QName kSupportedMethodsAttr("", "supported-methods");

// What crosses the wire: the element serialised and parsed back.
std::unique_ptr<xmpp::XmlElement> OverTheWire(const xmpp::XmlElement& element) {
  std::string error;
  std::unique_ptr<xmpp::XmlElement> parsed = xmpp::XmlElement::Parse(element.Str(), &error);
  // EXPECT_TRUE records a failure without stopping, so unparsable text is reported with the
  // parser's error and a null pointer goes back to the caller.
  EXPECT_TRUE(parsed) << error << " in " << element.Str();
  return parsed;
}

int CountChildren(const xmpp::XmlElement& element, const xmpp::QName& name) {
  int n = 0;
  // NextNamed moves on to the next sibling of the same name, so other children in between are not
  // counted and an element without a match gives 0.
  for (const xmpp::XmlElement* e = element.FirstNamed(name); e; e = e->NextNamed(name)) ++n;
  return n;
}

// Children are added in the order given, and a name may occur more than once; the
// malformed-message test relies on that to send several eke-message children in one element.
std::unique_ptr<xmpp::XmlElement> MakeMessage(
    const std::vector<std::pair<xmpp::QName, std::string>>& children,
    const std::vector<std::pair<xmpp::QName, std::string>>& attrs = {}) {
  std::unique_ptr<xmpp::XmlElement> message = Authenticator::CreateEmptyAuthenticatorMessage();
  for (const auto& [name, value] : attrs) message->SetAttr(name, value);
  for (const auto& [name, text] : children) {
    auto child = std::make_unique<xmpp::XmlElement>(name);
    child->SetBodyText(text);
    message->AddElement(std::move(child));
  }
  return message;
}

// Computes the expected token with OpenSSL alone, so the token test does not depend on the
// project's own base64 code.
std::string Base64Sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // A 32-byte digest encodes to 44 characters, and EVP_EncodeBlock adds a terminating NUL, so 45
  // bytes are written. The returned length, 44, leaves out the NUL.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof(digest));
  return std::string(reinterpret_cast<char*>(b64), n);
}

class AuthenticatorTest : public testing::Test {
 protected:
  // Must stay declared before factory_, whose initialiser reads it: members are initialised in
  // order of declaration.
  const HostCredentials& host_ = HostCredentials::Get();

  It2MeHostAuthenticatorFactory factory_{host_.cert, *host_.key, kAccessCode};

  // Delivers one message from |from| to |to|; returns it as it was received.
  std::unique_ptr<xmpp::XmlElement> Deliver(Authenticator* from, Authenticator* to) {
    // The state has to be checked before GetNextMessage, because taking the message may change it:
    // the last message of an exchange leaves its sender in ACCEPTED.
    EXPECT_EQ(Authenticator::MESSAGE_READY, from->state());
    std::unique_ptr<xmpp::XmlElement> sent = from->GetNextMessage();
    EXPECT_TRUE(Authenticator::IsAuthenticatorMessage(sent.get()));
    std::unique_ptr<xmpp::XmlElement> received = OverTheWire(*sent);
    EXPECT_EQ(Authenticator::WAITING_MESSAGE, to->state());
    // The receiver gets the reparsed copy and not the sender's element, so whatever serialisation
    // would lose or alter is lost here too.
    to->ProcessMessage(received.get());
    return received;
  }

  // Runs a whole exchange the way the session does: the initiator's first message creates
  // the host's authenticator, then messages alternate until neither has one to send.
  std::unique_ptr<Authenticator> RunExchange(Authenticator* client,
                                             std::vector<std::string>* transcript = nullptr) {
    std::unique_ptr<xmpp::XmlElement> first = OverTheWire(*client->GetNextMessage());
    if (transcript) transcript->push_back(first->Str());
    std::unique_ptr<Authenticator> host = factory_.CreateAuthenticator(kClientJid, first.get());
    // The factory looks at the first message just to choose a class and leaves the authenticator
    // in WAITING_MESSAGE, so the same message must still be processed here.
    host->ProcessMessage(first.get());
    // The limit keeps a faulty exchange that never settles from hanging the test. A plain exchange
    // needs two rounds after the first message, and a fallback to another method needs three.
    for (int i = 0; i < 10; ++i) {
      std::unique_ptr<xmpp::XmlElement> m;
      // A message moves only when one side has something to send and the other is waiting. Once a
      // side is final, neither condition holds and the loop ends, even if the other side still
      // waits.
      if (host->state() == Authenticator::MESSAGE_READY &&
          client->state() == Authenticator::WAITING_MESSAGE) {
        m = Deliver(host.get(), client);
      } else if (client->state() == Authenticator::MESSAGE_READY &&
                 host->state() == Authenticator::WAITING_MESSAGE) {
        m = Deliver(client, host.get());
      } else {
        break;
      }
      // The client speaks first, so its messages have even indices in the transcript and the
      // host's have odd ones. NegotiationFallsBackToPlain depends on this when it counts
      // certificates.
      if (transcript) transcript->push_back(m->Str());
    }
    return host;
  }

  // Both channel authenticators over an in-memory stream; true when both succeed and data
  // then flows.
  bool ChannelsWork(ChannelAuthenticator* host, ChannelAuthenticator* client) {
    auto [a, b] = net::InMemoryStreamSocket::CreatePair();
    // The pending value doubles as "callback not yet run": a handshake that stalls leaves it in
    // place and fails the comparison with net::OK below.
    int host_rv = net::ERR_IO_PENDING, client_rv = net::ERR_IO_PENDING;
    std::unique_ptr<net::StreamSocket> host_socket, client_socket;
    // The callbacks write to locals of this function by reference, so the loop has to run before
    // the function returns. Both sides must be started before that, since the handshake needs the
    // two ends to answer each other.
    host->SecureAndAuthenticate(std::move(a), [&](int rv, std::unique_ptr<net::StreamSocket> s) {
      host_rv = rv;
      host_socket = std::move(s);
    });
    client->SecureAndAuthenticate(std::move(b), [&](int rv, std::unique_ptr<net::StreamSocket> s) {
      client_rv = rv;
      client_socket = std::move(s);
    });
    loop_.RunUntilIdle();
    EXPECT_EQ(net::OK, host_rv);
    EXPECT_EQ(net::OK, client_rv);
    // The expectations above do not stop the function, so a failed handshake, which may deliver no
    // socket, has to leave before the sockets are used.
    if (!host_socket || !client_socket) return false;
    auto out = base::MakeRefCounted<net::StringIOBuffer>("ping");
    auto in = base::MakeRefCounted<net::IOBuffer>(16);
    int wrote = client_socket->Write(out.get(), 4, [](int) {});
    int read = net::ERR_IO_PENDING;
    int rv = host_socket->Read(in.get(), 16, [&](int r) { read = r; });
    // Read may finish at once and return its count, or return ERR_IO_PENDING and report through
    // the callback. Copying the immediate result puts both outcomes in |read|, so "ping" gives 4
    // either way.
    if (rv != net::ERR_IO_PENDING) read = rv;
    loop_.RunUntilIdle();
    // The write may still have been pending when it returned, so any result but 0 is let through
    // here; the four bytes that arrive are the real proof.
    return wrote != 0 && read == 4 && std::string(in->data(), 4) == "ping";
  }

  base::MessageLoop loop_;
};

TEST_F(AuthenticatorTest, AuthenticationElementHelpers) {
  std::unique_ptr<xmpp::XmlElement> empty = Authenticator::CreateEmptyAuthenticatorMessage();
  EXPECT_EQ("<authentication xmlns=\"zadezi:remoting\"/>", empty->Str());
  xmpp::XmlElement description(AuthElementName("description"));
  EXPECT_EQ(nullptr, Authenticator::FindAuthenticatorMessage(&description));
  // This child has the right local name but a foreign namespace. It stays first in |description|,
  // so the lookup below has to pass over it to reach the real element.
  description.AddElement(
      std::make_unique<xmpp::XmlElement>(xmpp::QName("other:ns", "authentication")));
  EXPECT_FALSE(Authenticator::IsAuthenticatorMessage(description.FirstElement()));
  description.AddElement(Authenticator::CreateEmptyAuthenticatorMessage());
  const xmpp::XmlElement* found = Authenticator::FindAuthenticatorMessage(&description);
  ASSERT_TRUE(found);
  EXPECT_TRUE(Authenticator::IsAuthenticatorMessage(found));
}

TEST_F(AuthenticatorTest, AuthenticationMethods) {
  using M = AuthenticationMethod;
  EXPECT_EQ(M::Spake2(M::NONE), M::FromString("spake2_plain"));
  EXPECT_EQ(M::Spake2(M::HMAC_SHA256), M::FromString("spake2_hmac"));
  // Names are matched exactly: a missing suffix, other letter case or a trailing space each gives
  // an invalid method, and not the nearest known one.
  for (const char* bad : {"", "spake2", "SPAKE2_PLAIN", "spake2_plain ", "plain"})
    EXPECT_FALSE(M::FromString(bad).is_valid()) << bad;
  EXPECT_EQ("spake2_plain", M::Spake2(M::NONE).ToString());
  EXPECT_EQ("spake2_hmac", M::Spake2(M::HMAC_SHA256).ToString());
  EXPECT_EQ(M::Invalid(), M::FromString("x"));
  EXPECT_FALSE(M::Invalid() == M::Spake2(M::NONE));
  EXPECT_FALSE(M::Spake2(M::HMAC_SHA256) == M::Spake2(M::NONE));

  // Without a hash function the secret comes back unchanged and the tag has no influence.
  EXPECT_EQ("secret", M::ApplyHashFunction(M::NONE, "tag", "secret"));
  unsigned char expected[32];
  unsigned int len = 0;
  // The tag is the HMAC key and the secret is the data, so swapping them would fail here. The
  // result is the raw 32-byte digest, not hex or base64.
  HMAC(EVP_sha256(), "tag", 3, reinterpret_cast<const unsigned char*>("secret"), 6, expected, &len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(expected), 32),
            M::ApplyHashFunction(M::HMAC_SHA256, "tag", "secret"));
}

TEST_F(AuthenticatorTest, SupportAuthToken) {
  std::string token = GenerateSupportAuthToken(kClientJid, kAccessCode);
  // The token is the base64 SHA-256 of the JID, one space and the access code. It is therefore
  // bound to one sender: the same code under another JID does not verify.
  EXPECT_EQ(Base64Sha256(std::string(kClientJid) + " " + kAccessCode), token);
  EXPECT_TRUE(VerifySupportAuthToken(kClientJid, kAccessCode, token));
  EXPECT_FALSE(VerifySupportAuthToken("other@example.test/x", kAccessCode, token));
  EXPECT_FALSE(VerifySupportAuthToken(kClientJid, "12345678909877", token));
  // Dropping one character leaves 43 of the 44, so a token of the wrong length must fail just like
  // an empty one.
  EXPECT_FALSE(VerifySupportAuthToken(kClientJid, kAccessCode, token.substr(1)));
  EXPECT_FALSE(VerifySupportAuthToken(kClientJid, kAccessCode, ""));
}

TEST_F(AuthenticatorTest, FactoryPicksVersionFromFirstMessage) {
  struct Case {
    const char* name;
    std::unique_ptr<xmpp::XmlElement> first;
    bool negotiating;
  };
  // The supported-methods attribute is what selects negotiation. A method attribute alone, an
  // eke-message or no message at all leads to the version-1 host.
  Case cases[] = {
      {"null", nullptr, false},
      {"token", MakeMessage({{kAuthTokenTag, "abc"}}), false},
      // eke-message children alone do not make a version-2 message.
      {"eke without methods", MakeMessage({{kEkeTag, "AAAA"}}, {{kMethodAttr, "spake2_plain"}}),
       false},
      {"supported methods", MakeMessage({}, {{kSupportedMethodsAttr, "spake2_plain"}}), true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Authenticator> a = factory_.CreateAuthenticator(kClientJid, c.first.get());
    // Checking both casts shows that the result is exactly the expected class: when |negotiating|
    // is false, it must be a V1HostAuthenticator and not merely something other than a
    // NegotiatingAuthenticator.
    EXPECT_EQ(c.negotiating, dynamic_cast<NegotiatingAuthenticator*>(a.get()) != nullptr) << c.name;
    EXPECT_EQ(!c.negotiating, dynamic_cast<V1HostAuthenticator*>(a.get()) != nullptr) << c.name;
    EXPECT_EQ(Authenticator::WAITING_MESSAGE, a->state()) << c.name;
  }
}

TEST_F(AuthenticatorTest, Version1ExchangeAndChannels) {
  // The version-1 client side is played by hand: its whole part in the session messages is this
  // one token, computed for the JID the factory is given below.
  std::unique_ptr<xmpp::XmlElement> first = OverTheWire(
      *MakeMessage({{kAuthTokenTag, GenerateSupportAuthToken(kClientJid, kAccessCode)}}));
  std::unique_ptr<Authenticator> host = factory_.CreateAuthenticator(kClientJid, first.get());
  host->ProcessMessage(first.get());
  ASSERT_EQ(Authenticator::MESSAGE_READY, host->state());
  std::unique_ptr<xmpp::XmlElement> accept = OverTheWire(*host->GetNextMessage());
  // A valid token does not finish the host at once: it becomes MESSAGE_READY first and reaches
  // ACCEPTED when the reply with its certificate has been taken.
  EXPECT_EQ(Authenticator::ACCEPTED, host->state());
  std::string cert;
  ASSERT_TRUE(xmpp::Base64Decode(accept->TextNamed(kCertificateTag), &cert));
  EXPECT_EQ(host_.cert, cert);

  // The version-1 client proves the access code on each channel and checks nothing back.
  std::unique_ptr<ChannelAuthenticator> host_channel = host->CreateChannelAuthenticator();
  // The client channel is given the certificate as received, and is keyed with the access code
  // itself, since version 1 derives no session key.
  std::unique_ptr<SslHmacChannelAuthenticator> client_channel =
      SslHmacChannelAuthenticator::CreateForClient(cert, kAccessCode);
  client_channel->SetLegacyOneWayMode(SslHmacChannelAuthenticator::SEND_ONLY);
  EXPECT_TRUE(ChannelsWork(host_channel.get(), client_channel.get()));
}

TEST_F(AuthenticatorTest, Version1Rejections) {
  struct Case {
    const char* name;
    std::unique_ptr<xmpp::XmlElement> message;
    Authenticator::RejectionReason reason;
  };
  // A token that is present but does not verify counts as wrong credentials, while a missing or
  // empty one breaks the protocol. In the first case the access code is right and the JID alone
  // makes the token fail.
  Case cases[] = {
      {"token for another JID",
       MakeMessage(
           {{kAuthTokenTag, GenerateSupportAuthToken("mallory@example.test/x", kAccessCode)}}),
       Authenticator::INVALID_CREDENTIALS},
      {"wrong access code",
       MakeMessage({{kAuthTokenTag, GenerateSupportAuthToken(kClientJid, "12345600000000")}}),
       Authenticator::INVALID_CREDENTIALS},
      {"garbage token", MakeMessage({{kAuthTokenTag, "not a token"}}),
       Authenticator::INVALID_CREDENTIALS},
      {"no token", MakeMessage({{kEkeTag, "AAAA"}}), Authenticator::PROTOCOL_ERROR},
      {"empty token", MakeMessage({{kAuthTokenTag, ""}}), Authenticator::PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Authenticator> host = factory_.CreateAuthenticator(kClientJid, c.message.get());
    // The temporary element lives until the end of this statement, which is long enough for
    // ProcessMessage to read it.
    host->ProcessMessage(OverTheWire(*c.message).get());
    EXPECT_EQ(Authenticator::REJECTED, host->state()) << c.name;
    EXPECT_EQ(c.reason, host->rejection_reason()) << c.name;
  }
}

TEST_F(AuthenticatorTest, Version2PlainExchangeAndChannels) {
  auto client = NegotiatingAuthenticator::CreateForClient(
      kAuthTag, kAccessCode, {AuthenticationMethod::Spake2(AuthenticationMethod::NONE)});
  std::vector<std::string> transcript;
  std::unique_ptr<Authenticator> host = RunExchange(client.get(), &transcript);
  // Both states are asserted, not just expected, because CreateChannelAuthenticator below may be
  // called only in ACCEPTED.
  ASSERT_EQ(Authenticator::ACCEPTED, host->state());
  ASSERT_EQ(Authenticator::ACCEPTED, client->state());

  // session-initiate, session-accept, session-info.
  ASSERT_EQ(3u, transcript.size());
  auto initiate = OverTheWire(*xmpp::XmlElement::Parse(transcript[0], nullptr));
  EXPECT_EQ("spake2_plain", initiate->Attr(kMethodAttr));
  EXPECT_EQ("spake2_plain", initiate->Attr(kSupportedMethodsAttr));
  // The opening message can carry the client's SPAKE2 value but no hash, because the shared key
  // depends on the host's value, which has not arrived yet.
  EXPECT_EQ(1, CountChildren(*initiate, kEkeTag));
  auto accept = xmpp::XmlElement::Parse(transcript[1], nullptr);
  EXPECT_EQ("spake2_plain", accept->Attr(kMethodAttr));
  EXPECT_FALSE(accept->HasAttr(kSupportedMethodsAttr));
  // By now the host knows both values, so it sends its own value and its hash together. The client
  // answers with its hash alone, and that completes the exchange in three messages.
  EXPECT_EQ(2, CountChildren(*accept, kEkeTag));
  EXPECT_EQ(1, CountChildren(*accept, kCertificateTag));
  auto info = xmpp::XmlElement::Parse(transcript[2], nullptr);
  EXPECT_EQ(1, CountChildren(*info, kEkeTag));
  EXPECT_EQ(0, CountChildren(*info, kCertificateTag));

  auto host_channel = host->CreateChannelAuthenticator();
  auto client_channel = client->CreateChannelAuthenticator();
  EXPECT_TRUE(ChannelsWork(host_channel.get(), client_channel.get()));
}

TEST_F(AuthenticatorTest, NegotiationFallsBackToPlain) {
  // The order is the client's preference: it starts with the HMAC method before it knows whether
  // the host supports it, and lists plain as the alternative.
  auto client = NegotiatingAuthenticator::CreateForClient(
      kAuthTag, kAccessCode,
      {AuthenticationMethod::Spake2(AuthenticationMethod::HMAC_SHA256),
       AuthenticationMethod::Spake2(AuthenticationMethod::NONE)});
  std::vector<std::string> transcript;
  std::unique_ptr<Authenticator> host = RunExchange(client.get(), &transcript);
  ASSERT_EQ(Authenticator::ACCEPTED, host->state());
  ASSERT_EQ(Authenticator::ACCEPTED, client->state());

  ASSERT_GE(transcript.size(), 2u);
  auto initiate = xmpp::XmlElement::Parse(transcript[0], nullptr);
  EXPECT_EQ("spake2_hmac", initiate->Attr(kMethodAttr));
  EXPECT_EQ("spake2_hmac,spake2_plain", initiate->Attr(kSupportedMethodsAttr));
  // The host restarts with its own first message instead of using the client's.
  auto accept = xmpp::XmlElement::Parse(transcript[1], nullptr);
  EXPECT_EQ("spake2_plain", accept->Attr(kMethodAttr));
  // After the restart the host is the first to speak in the plain exchange, so it can send just
  // its value. The client then replies with value and hash, and the host closes with its hash:
  // four messages in all.
  EXPECT_EQ(1, CountChildren(*accept, kEkeTag));
  EXPECT_EQ(1, CountChildren(*accept, kCertificateTag));
  // The certificate goes out once only.
  int certificates = 0;
  // Odd indices are the host's messages. With four messages, indices 1 and 3 are searched, and the
  // certificate must be in just one of them.
  for (size_t i = 1; i < transcript.size(); i += 2)
    certificates +=
        CountChildren(*xmpp::XmlElement::Parse(transcript[i], nullptr), kCertificateTag);
  EXPECT_EQ(1, certificates);

  auto host_channel = host->CreateChannelAuthenticator();
  auto client_channel = client->CreateChannelAuthenticator();
  EXPECT_TRUE(ChannelsWork(host_channel.get(), client_channel.get()));
}

TEST_F(AuthenticatorTest, NegotiationWithoutCommonMethodIsProtocolError) {
  struct Case {
    const char* method;
    const char* supported;
  };
  // The host does not offer the HMAC method, so listing that alone fails too. A list of nothing
  // but commas holds no method, and "spake2_plainx" shows that entries are compared whole and not
  // by prefix.
  for (const Case& c : {Case{"spake2_hmac", "spake2_hmac"}, Case{"", "foo,bar"}, Case{"foo", ",,"},
                        Case{"spake2_hmac", "spake2_plainx,x"}}) {
    auto first = MakeMessage({}, {{kMethodAttr, c.method}, {kSupportedMethodsAttr, c.supported}});
    std::unique_ptr<Authenticator> host = factory_.CreateAuthenticator(kClientJid, first.get());
    host->ProcessMessage(first.get());
    EXPECT_EQ(Authenticator::REJECTED, host->state()) << c.supported;
    EXPECT_EQ(Authenticator::PROTOCOL_ERROR, host->rejection_reason()) << c.supported;
  }
}

// The client's SPAKE2 side with the wrong code, driven by hand so that the host is the one
// that finds out, from the client's hash.
TEST_F(AuthenticatorTest, WrongAccessCodeIsRejectedByHost) {
  // A bare key exchange stands in for the client because NegotiatingAuthenticator would check the
  // host's hash and give up before sending its own.
  crypto::P224EncryptedKeyExchange client(crypto::P224EncryptedKeyExchange::kPeerTypeClient,
                                          "98765432101234");
  auto first =
      MakeMessage({{kEkeTag, xmpp::Base64Encode(client.GetMessage())}},
                  {{kMethodAttr, "spake2_plain"}, {kSupportedMethodsAttr, "spake2_plain"}});
  std::unique_ptr<Authenticator> host = factory_.CreateAuthenticator(kClientJid, first.get());
  host->ProcessMessage(OverTheWire(*first).get());
  // A wrong code cannot be noticed yet: the client's first value looks like any other, so the host
  // answers normally.
  ASSERT_EQ(Authenticator::MESSAGE_READY, host->state());
  std::unique_ptr<xmpp::XmlElement> accept = OverTheWire(*host->GetNextMessage());
  // The first eke-message is the host's value. The host's hash follows in the second one and is
  // left unread, since checking it would end the client's side here.
  const xmpp::XmlElement* eke = accept->FirstNamed(kEkeTag);
  ASSERT_TRUE(eke);
  std::string host_value;
  ASSERT_TRUE(xmpp::Base64Decode(eke->BodyText(), &host_value));
  // Pending means that the client has derived a key but confirmed nothing. From here on GetMessage
  // returns the hash, so this call must come between the two uses of GetMessage.
  ASSERT_EQ(crypto::P224EncryptedKeyExchange::kResultPending, client.ProcessMessage(host_value));
  auto info = MakeMessage({{kEkeTag, xmpp::Base64Encode(client.GetMessage())}},
                          {{kMethodAttr, "spake2_plain"}});
  // The two sides used different codes and so derived different keys; the client's hash cannot
  // match what the host expects, and this is the first moment the host can tell.
  host->ProcessMessage(OverTheWire(*info).get());
  EXPECT_EQ(Authenticator::REJECTED, host->state());
  EXPECT_EQ(Authenticator::INVALID_CREDENTIALS, host->rejection_reason());
}

TEST_F(AuthenticatorTest, WrongAccessCodeThroughNegotiationIsRejected) {
  auto client = NegotiatingAuthenticator::CreateForClient(
      kAuthTag, "00000000000000", {AuthenticationMethod::Spake2(AuthenticationMethod::NONE)});
  std::unique_ptr<Authenticator> host = RunExchange(client.get());
  // The host never receives the client's hash, so it need not be REJECTED itself; what matters is
  // that it did not accept.
  EXPECT_NE(Authenticator::ACCEPTED, host->state());
  // The client checks the host's hash first and gives up.
  EXPECT_EQ(Authenticator::REJECTED, client->state());
  EXPECT_EQ(Authenticator::INVALID_CREDENTIALS, client->rejection_reason());
}

TEST_F(AuthenticatorTest, Version2HostRejectsMalformedMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> ekes;
    Authenticator::RejectionReason reason;
  };
  // Supplies a well-formed first value made with the right code, so the case that uses it fails
  // through repetition and not through bad content.
  crypto::P224EncryptedKeyExchange real(crypto::P224EncryptedKeyExchange::kPeerTypeClient,
                                        kAccessCode);
  std::string good = xmpp::Base64Encode(real.GetMessage());
  // The reason depends on how far a message gets. Without an eke-message, or with one that is
  // empty or not base64, nothing reaches the key exchange and it is a protocol error; decoded
  // bytes that the exchange refuses count as invalid credentials.
  const Case cases[] = {
      {"no eke-message", {}, Authenticator::PROTOCOL_ERROR},
      {"empty eke-message", {""}, Authenticator::PROTOCOL_ERROR},
      {"not base64", {"!!!!"}, Authenticator::PROTOCOL_ERROR},
      {"not a curve point",
       {xmpp::Base64Encode(std::string(56, '\x01'))},
       Authenticator::INVALID_CREDENTIALS},
      {"too short", {xmpp::Base64Encode("short")}, Authenticator::INVALID_CREDENTIALS},
      // More messages than the exchange has steps: the extra one is checked as a hash.
      {"extra messages", {good, good, good}, Authenticator::INVALID_CREDENTIALS},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<xmpp::QName, std::string>> children;
    for (const std::string& e : c.ekes) children.push_back({kEkeTag, e});
    auto message = MakeMessage(children);
    // Made directly and not through the factory, so the messages need no method attributes and the
    // result is that of the version-2 host alone.
    auto host = V2Authenticator::CreateForHost(host_.cert, *host_.key, kAccessCode,
                                               Authenticator::WAITING_MESSAGE);
    host->ProcessMessage(OverTheWire(*message).get());
    EXPECT_EQ(Authenticator::REJECTED, host->state()) << c.name;
    EXPECT_EQ(c.reason, host->rejection_reason()) << c.name;
  }
}

TEST_F(AuthenticatorTest, Version2ClientNeedsHostCertificate) {
  // A host created in MESSAGE_READY speaks first, so this gives a genuine first message,
  // certificate included, from which the faulty ones are made.
  auto server = V2Authenticator::CreateForHost(host_.cert, *host_.key, kAccessCode,
                                               Authenticator::MESSAGE_READY);
  std::unique_ptr<xmpp::XmlElement> reply = server->GetNextMessage();
  struct Case {
    const char* name;
    std::string certificate;  // Empty: no certificate child.
  };
  for (const Case& c : {Case{"no certificate", ""}, Case{"undecodable certificate", "%%%%"}}) {
    // Each case edits its own copy, so |reply| keeps its certificate for the next one. The
    // eke-message stays untouched, which leaves the certificate as the one cause of the rejection.
    auto message = std::make_unique<xmpp::XmlElement>(*reply);
    message->RemoveChild(message->FirstNamed(kCertificateTag));
    if (!c.certificate.empty()) {
      auto cert = std::make_unique<xmpp::XmlElement>(kCertificateTag);
      cert->SetBodyText(c.certificate);
      message->AddElement(std::move(cert));
    }
    auto client = V2Authenticator::CreateForClient(kAccessCode, Authenticator::WAITING_MESSAGE);
    client->ProcessMessage(message.get());
    EXPECT_EQ(Authenticator::REJECTED, client->state()) << c.name;
    EXPECT_EQ(Authenticator::PROTOCOL_ERROR, client->rejection_reason()) << c.name;
  }
}

// Verbose logging on, every authentication path run: no secret may reach the log.
TEST_F(AuthenticatorTest, NoSecretInLog) {
  // The verbosity is global to the process, so the old level is kept and put back after the
  // capture for the tests that follow.
  int old_level = logging::GetVlogLevel();
  logging::SetVlogLevel(10);
  // Declared outside the capture's scope because the search at the end needs them after the
  // capture is gone.
  std::string token = GenerateSupportAuthToken(kClientJid, kAccessCode);
  std::string spake_key;
  std::string log;
  {
    logging::ScopedLogCapture capture(/*pass_through=*/true);
    // Version 1, accepted and rejected.
    auto v1 = MakeMessage({{kAuthTokenTag, token}});
    // The same token is used twice: it verifies for the JID it was made for and is refused for the
    // other one, so both outcomes write their log lines.
    factory_.CreateAuthenticator(kClientJid, v1.get())->ProcessMessage(v1.get());
    factory_.CreateAuthenticator("other@example.test/x", v1.get())->ProcessMessage(v1.get());
    // Version 2 through negotiation, accepted and with a wrong code.
    auto client = NegotiatingAuthenticator::CreateForClient(
        kAuthTag, kAccessCode,
        {AuthenticationMethod::Spake2(AuthenticationMethod::HMAC_SHA256),
         AuthenticationMethod::Spake2(AuthenticationMethod::NONE)});
    auto host = RunExchange(client.get());
    EXPECT_EQ(Authenticator::ACCEPTED, host->state());
    auto bad = NegotiatingAuthenticator::CreateForClient(
        kAuthTag, "55555555555555", {AuthenticationMethod::Spake2(AuthenticationMethod::NONE)});
    // The returned host is dropped at once; the run is made for what it logs when the codes
    // differ.
    RunExchange(bad.get());
    // The key the channels are keyed with, and a channel that fails on it.
    auto v2_host = V2Authenticator::CreateForHost(host_.cert, *host_.key, kAccessCode,
                                                  Authenticator::MESSAGE_READY);
    auto v2_client = V2Authenticator::CreateForClient(kAccessCode, Authenticator::WAITING_MESSAGE);
    // The host opens, so three deliveries complete the exchange: the host's value, the client's
    // value with its hash, then the host's hash.
    Deliver(v2_host.get(), v2_client.get());
    Deliver(v2_client.get(), v2_host.get());
    Deliver(v2_host.get(), v2_client.get());
    ASSERT_EQ(Authenticator::ACCEPTED, v2_host->state());
    ASSERT_EQ(Authenticator::ACCEPTED, v2_client->state());
    // Read from a finished exchange, because this is the secret that the channel below is keyed
    // with and that the log is searched for.
    spake_key = v2_host->auth_key_for_testing();
    EXPECT_EQ(56u, spake_key.size());
    auto host_channel = v2_host->CreateChannelAuthenticator();
    // The certificate is the right one and just the secret is wrong, so the connection gets as far
    // as comparing secrets and logs the mismatch expected below.
    auto wrong_channel = SslHmacChannelAuthenticator::CreateForClient(host_.cert, "not the key");
    auto [a, b] = net::InMemoryStreamSocket::CreatePair();
    host_channel->SecureAndAuthenticate(std::move(a),
                                        [](int, std::unique_ptr<net::StreamSocket>) {});
    wrong_channel->SecureAndAuthenticate(std::move(b),
                                         [](int, std::unique_ptr<net::StreamSocket>) {});
    // Both handshakes have to run to their end before the log is read, or the mismatch line could
    // be missing.
    loop_.RunUntilIdle();
    // Copied while the capture still exists, since it ends with this block.
    log = capture.All();
  }
  logging::SetVlogLevel(old_level);

  // The run did log (so the search means something)...
  EXPECT_NE(std::string::npos, log.find("Authentication method: spake2_plain"));
  EXPECT_NE(std::string::npos, log.find("Mismatched authentication"));
  // ...but none of the secrets, in any usual spelling.
  for (const std::string& secret :
       {std::string(kAccessCode), std::string("55555555555555"), token, spake_key,
        xmpp::Base64Encode(spake_key), base::HexString(spake_key)}) {
    EXPECT_EQ(std::string::npos, log.find(secret)) << "leaked: " << secret;
  }
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
