/*
 * Runs the two ends of the TLS and HMAC channel handshake against each other, or one end against a
 * bare TLS socket, over a connected pair of in-memory streams. StartHost and StartClient each give
 * a stream to an authenticator, whose done callback records the error and socket in an Outcome and
 * destroys the authenticator. Pending work runs when a test pumps loop_, after which the test
 * inspects host_ and client_. Each stream can be given away once, so a test picks either an
 * authenticator or a raw socket for each side.
 */
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"

#include <memory>
#include <string>
#include <utility>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "gtest/gtest.h"
#include "net/io_buffer.h"
#include "net/net_errors.h"
#include "net/testing/in_memory_socket.h"
#include "net/testing/ssl_test_util.h"

namespace duvazedi {
namespace protocol {
namespace {

// The error starts as ERR_IO_PENDING so that a callback that never ran cannot pass for net::OK;
// tests assert done before they look at the error.
struct Outcome {
  bool done = false;
  int error = net::ERR_IO_PENDING;
  std::unique_ptr<net::StreamSocket> socket;
};

class SslHmacChannelAuthenticatorTest : public testing::Test {
 protected:
  SslHmacChannelAuthenticatorTest() {
    host_creds_ = net::test::MakeCertificate({});
    auto [a, b] = net::InMemoryStreamSocket::CreatePair();
    // Plain pointers are kept because ownership of the streams moves on; they let a test still set
    // the transport modes, and are valid only while the stream's current owner keeps it alive.
    host_transport_ = a.get();
    client_transport_ = b.get();
    host_stream_ = std::move(a);
    client_stream_ = std::move(b);
  }

  // The done callback destroys the authenticator, as a channel's transport does.
  ChannelAuthenticator::DoneCallback DoneInto(Outcome* outcome,
                                              std::unique_ptr<SslHmacChannelAuthenticator>* owner) {
    return [outcome, owner](int error, std::unique_ptr<net::StreamSocket> socket) {
      EXPECT_FALSE(outcome->done) << "done callback ran twice";
      outcome->done = true;
      outcome->error = error;
      outcome->socket = std::move(socket);
      // This stays the last statement: the authenticator may own the running callback, so the
      // captures may be gone once it is destroyed.
      owner->reset();
    };
  }

  void StartHost(const std::string& key,
                 SslHmacChannelAuthenticator::LegacyMode mode = SslHmacChannelAuthenticator::NONE) {
    host_auth_ =
        SslHmacChannelAuthenticator::CreateForHost(host_creds_.der, host_creds_.key.get(), key);
    // The mode is set before the start, so it is in place by the time the handshake can run.
    host_auth_->SetLegacyOneWayMode(mode);
    host_auth_->SecureAndAuthenticate(std::move(host_stream_), DoneInto(&host_, &host_auth_));
  }

  void StartClient(
      const std::string& pinned, const std::string& key,
      SslHmacChannelAuthenticator::LegacyMode mode = SslHmacChannelAuthenticator::NONE) {
    client_auth_ = SslHmacChannelAuthenticator::CreateForClient(pinned, key);
    client_auth_->SetLegacyOneWayMode(mode);
    client_auth_->SecureAndAuthenticate(std::move(client_stream_),
                                        DoneInto(&client_, &client_auth_));
  }

  // A TLS client driven by the test itself, to control exactly what the host receives.
  std::unique_ptr<net::SSLClientSocket> ConnectRawClient() {
    net::SSLClientConfig config;
    config.verification = net::SSLClientConfig::Verification::kPinnedCertificate;
    config.pinned_certificate = host_creds_.der;
    // This uses up client_stream_, so a test that calls this helper cannot also call StartClient.
    auto raw = net::CreateSSLClientSocket(std::move(client_stream_), "zevodederi", 0, config);
    int result = net::ERR_IO_PENDING;
    int rv = raw->Connect([&](int r) { result = r; });
    // Connect either returns its result directly or returns ERR_IO_PENDING and reports through the
    // callback; both paths end in result. Running the loop also lets the host do its half of the
    // handshake.
    if (rv != net::ERR_IO_PENDING) result = rv;
    loop_.RunUntilIdle();
    EXPECT_EQ(net::OK, result);
    return raw;
  }

  void WriteRaw(net::StreamSocket* socket, const std::string& data) {
    auto buf = base::MakeRefCounted<net::StringIOBuffer>(data);
    int rv = socket->Write(buf.get(), static_cast<int>(data.size()),
                           [&](int r) { EXPECT_EQ(static_cast<int>(data.size()), r); });
    // A short write counts as a failure on both paths: for "from client", either the return value
    // or the callback must say 11.
    EXPECT_TRUE(rv == static_cast<int>(data.size()) || rv == net::ERR_IO_PENDING);
    loop_.RunUntilIdle();
  }

  // Reads whatever is available within one run of the loop.
  std::string ReadAvailable(net::StreamSocket* socket, bool* pending = nullptr) {
    auto buf = base::MakeRefCounted<net::IOBuffer>(1024);
    std::string got;
    bool completed = false;
    int rv = socket->Read(buf.get(), 1024, [&](int r) {
      completed = true;
      if (r > 0) got.assign(buf->data(), r);
    });
    // Data that is there at once is returned without running the loop, and *pending keeps the
    // value the caller gave it.
    if (rv > 0) return std::string(buf->data(), rv);
    loop_.RunUntilIdle();
    // An empty string alone is ambiguous: the callback may have reported zero or an error, or may
    // not have run yet. The completed flag tells these apart.
    if (pending) *pending = !completed;
    return got;
  }

  // Declared first so that it is destroyed last, after the sockets and authenticators that may
  // still have work tied to it.
  base::MessageLoop loop_;
  net::test::TestCredentials host_creds_;
  net::InMemoryStreamSocket* host_transport_;
  net::InMemoryStreamSocket* client_transport_;
  std::unique_ptr<net::InMemoryStreamSocket> host_stream_;
  std::unique_ptr<net::InMemoryStreamSocket> client_stream_;
  std::unique_ptr<SslHmacChannelAuthenticator> host_auth_;
  std::unique_ptr<SslHmacChannelAuthenticator> client_auth_;
  Outcome host_;
  Outcome client_;
};

class SslHmacChannelAuthenticatorModesTest
    : public SslHmacChannelAuthenticatorTest,
      public testing::WithParamInterface<net::InMemoryStreamSocket::Mode> {};

TEST_P(SslHmacChannelAuthenticatorModesTest, SameKeyGivesWorkingSocketsBothWays) {
  // The modes go in before either side starts, so the handshake itself, and not just the later
  // user data, runs over the chosen kind of transport.
  for (net::InMemoryStreamSocket* t : {host_transport_, client_transport_}) {
    t->set_read_mode(GetParam());
    t->set_write_mode(GetParam());
  }
  StartHost("shared secret");
  StartClient(host_creds_.der, "shared secret");
  loop_.RunUntilIdle();
  ASSERT_TRUE(host_.done && client_.done);
  ASSERT_EQ(net::OK, host_.error);
  ASSERT_EQ(net::OK, client_.error);
  ASSERT_TRUE(host_.socket && client_.socket);
  EXPECT_FALSE(host_auth_ || client_auth_);  // Destroyed from the callbacks.

  // The authentication bytes were consumed: the first thing read is the user's data.
  WriteRaw(client_.socket.get(), "from client");
  EXPECT_EQ("from client", ReadAvailable(host_.socket.get()));
  WriteRaw(host_.socket.get(), "from host");
  EXPECT_EQ("from host", ReadAvailable(client_.socket.get()));
}

INSTANTIATE_TEST_SUITE_P(Transports, SslHmacChannelAuthenticatorModesTest,
                         testing::Values(net::InMemoryStreamSocket::Mode::kSync,
                                         net::InMemoryStreamSocket::Mode::kAsync),
                         [](const auto& info) {
                           // Names the instances, so a failure is listed as ending in /Sync or
                           // /Async instead of /0 or /1.
                           return info.param == net::InMemoryStreamSocket::Mode::kSync ? "Sync"
                                                                                       : "Async";
                         });

TEST_F(SslHmacChannelAuthenticatorTest, DifferentKeyFailsBothSides) {
  logging::ScopedLogCapture log(/*pass_through=*/true);
  StartHost("right secret");
  // The pinned certificate is the right one, so TLS itself can succeed and the differing keys are
  // what makes both sides fail.
  StartClient(host_creds_.der, "wrong secret");
  loop_.RunUntilIdle();
  ASSERT_TRUE(host_.done && client_.done);
  EXPECT_EQ(net::ERR_FAILED, host_.error);
  EXPECT_EQ(net::ERR_FAILED, client_.error);
  EXPECT_FALSE(host_.socket || client_.socket);
  EXPECT_TRUE(log.Contains("Mismatched authentication"));
}

TEST_F(SslHmacChannelAuthenticatorTest, ClientPinnedToAnotherCertificateFails) {
  logging::ScopedLogCapture log(/*pass_through=*/true);
  net::test::TestCredentials other = net::test::MakeCertificate({});
  StartHost("secret");
  // Both sides use the same key here, leaving the certificate as the only possible cause of
  // failure.
  StartClient(other.der, "secret");
  loop_.RunUntilIdle();
  ASSERT_TRUE(client_.done);
  EXPECT_EQ(net::ERR_CERT_INVALID, client_.error);
  EXPECT_FALSE(client_.socket);
  ASSERT_TRUE(host_.done);
  // The host only learns that its peer gave up, so the test asks for some error and not a
  // particular code.
  EXPECT_LT(host_.error, 0);
  EXPECT_TRUE(log.Contains("Failed to establish SSL connection"));
}

TEST_F(SslHmacChannelAuthenticatorTest, UnparsableHostCertificateFailsLater) {
  logging::ScopedLogCapture log(/*pass_through=*/true);
  // Replaced before StartHost, which reads it; the private key stays valid, so only the
  // certificate is at fault.
  host_creds_.der = "garbage";
  StartHost("secret");
  EXPECT_FALSE(host_.done);  // Never from inside SecureAndAuthenticate.
  loop_.RunUntilIdle();
  ASSERT_TRUE(host_.done);
  EXPECT_EQ(net::ERR_FAILED, host_.error);
  EXPECT_TRUE(log.Contains("Failed to parse X509Certificate"));
}

// The host checks the 32 bytes only once all have arrived, however they are cut.
TEST_F(SslHmacChannelAuthenticatorTest, HostVerifiesBytesArrivingInPieces) {
  StartHost("secret");
  std::unique_ptr<net::SSLClientSocket> raw = ConnectRawClient();
  // The bytes come from this TLS session's exporter as well as the key, so they can be computed
  // only after the handshake, and bytes from another connection would not match.
  std::string auth = GetAuthBytes(raw.get(), kClientAuthSslExporterLabel, "secret");
  ASSERT_EQ(kAuthDigestLength, auth.size());
  // The 32 bytes go out as 10 and then 22. After the first piece the host must still be waiting,
  // and after the second it must have finished.
  WriteRaw(raw.get(), auth.substr(0, 10));
  EXPECT_FALSE(host_.done);
  WriteRaw(raw.get(), auth.substr(10));
  ASSERT_TRUE(host_.done);
  EXPECT_EQ(net::OK, host_.error);
  // In the two-way mode the host answered with its own bytes.
  EXPECT_EQ(GetAuthBytes(raw.get(), kHostAuthSslExporterLabel, "secret"), ReadAvailable(raw.get()));
}

TEST_F(SslHmacChannelAuthenticatorTest, ReceiveOnlyHostSendsNothing) {
  StartHost("access code", SslHmacChannelAuthenticator::RECEIVE_ONLY);
  std::unique_ptr<net::SSLClientSocket> raw = ConnectRawClient();
  WriteRaw(raw.get(), GetAuthBytes(raw.get(), kClientAuthSslExporterLabel, "access code"));
  ASSERT_TRUE(host_.done);
  EXPECT_EQ(net::OK, host_.error);
  // Starts as false so that a read returning data at once, which leaves the flag alone, also fails
  // the check below.
  bool pending = false;
  EXPECT_EQ("", ReadAvailable(raw.get(), &pending));
  // A read that is still waiting shows that the host sent no bytes and also that it has not closed
  // the stream.
  EXPECT_TRUE(pending);
}

TEST_F(SslHmacChannelAuthenticatorTest, SendOnlyClientCompletesAfterWriting) {
  // The peer is a plain TLS server that never writes.
  auto raw_server =
      net::CreateSSLServerSocket(std::move(host_stream_), host_creds_.der, host_creds_.key.get());
  // This first holds Handshake's direct return value; if that is ERR_IO_PENDING, the callback
  // overwrites it with the final result while the loop runs.
  int server_rv = raw_server->Handshake([&](int r) { server_rv = r; });
  StartClient(host_creds_.der, "access code", SslHmacChannelAuthenticator::SEND_ONLY);
  loop_.RunUntilIdle();
  ASSERT_TRUE(client_.done);
  EXPECT_EQ(net::OK, client_.error);
  EXPECT_EQ(net::OK, server_rv);
  // The server computes the expected bytes from its own end of the session, which works because
  // both ends of a TLS connection export the same value for a label.
  EXPECT_EQ(GetAuthBytes(raw_server.get(), kClientAuthSslExporterLabel, "access code"),
            ReadAvailable(raw_server.get()));
}

TEST_F(SslHmacChannelAuthenticatorTest, ReceiveOnlyHostWithSendOnlyClient) {
  StartHost("access code", SslHmacChannelAuthenticator::RECEIVE_ONLY);
  StartClient(host_creds_.der, "access code", SslHmacChannelAuthenticator::SEND_ONLY);
  loop_.RunUntilIdle();
  ASSERT_TRUE(host_.done && client_.done);
  EXPECT_EQ(net::OK, host_.error);
  EXPECT_EQ(net::OK, client_.error);
  // Had the host left any of the client's authentication bytes unread, they would show up here
  // ahead of the "x".
  WriteRaw(client_.socket.get(), "x");
  EXPECT_EQ("x", ReadAvailable(host_.socket.get()));
}

TEST_F(SslHmacChannelAuthenticatorTest, PeerClosingEarlyEndsWithoutSocket) {
  StartHost("secret");
  std::unique_ptr<net::SSLClientSocket> raw = ConnectRawClient();
  // Ten bytes are too few for a comparison, so the error checked below must come from the close
  // and not from a mismatch.
  WriteRaw(raw.get(), std::string(10, 'a'));
  EXPECT_FALSE(host_.done);
  raw.reset();
  loop_.RunUntilIdle();
  ASSERT_TRUE(host_.done);
  EXPECT_LT(host_.error, 0);  // An end of stream is not success.
  EXPECT_FALSE(host_.socket);
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
