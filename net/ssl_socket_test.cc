/*
 * Runs the TLS client and server sockets against each other over a pair of in-memory streams, with
 * both ends on one message loop. The fixture creates the streams, each test hands them to the
 * sockets it needs, and the helpers drive the handshake and move data until the loop is idle. The
 * cases cover transport timing, pinned and name-based verification, setup errors, early closing
 * and an outdated protocol version. A socket takes its stream by move, so a fixture can build one
 * socket per stream.
 */
#include "net/ssl_socket.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/message_loop.h"
#include "base/testing/scoped_temp_dir.h"
#include "base/testing/test_name.h"
#include "gtest/gtest.h"
#include "net/io_buffer.h"
#include "net/net_errors.h"
#include "net/testing/in_memory_socket.h"
#include "net/testing/ssl_test_util.h"

namespace net {
namespace {

using test::CertificateOptions;
using test::MakeCertificate;
using test::TestCredentials;

// The pair is ordered as Handshake() returns it: client first, server second.
const std::pair<int, int> kBothOk{OK, OK};

// Records the result of one asynchronous operation.
struct Result {
  // Tells a finished operation from a waiting one; |value| holds ERR_IO_PENDING until then.
  bool done = false;
  int value = ERR_IO_PENDING;
  // The callback captures |this|, so the Result must stay in place until the operation has
  // finished or its socket is gone.
  CompletionCallback Callback() {
    return [this](int rv) {
      done = true;
      value = rv;
    };
  }
  // Folds an immediate answer into the same place.
  void Take(int rv) {
    // A pending answer is ignored here, as the callback will fill in the result later.
    if (rv != ERR_IO_PENDING) {
      done = true;
      value = rv;
    }
  }
};

// Holds both ends of the connection. The plain transport pointers let a test configure or inspect
// a stream after a socket has taken ownership, and are valid only while that owner lives.
class SslSocketTest : public testing::Test {
 protected:
  SslSocketTest() {
    auto [a, b] = InMemoryStreamSocket::CreatePair();
    client_transport_ = a.get();
    server_transport_ = b.get();
    client_stream_ = std::move(a);
    server_stream_ = std::move(b);
  }

  void MakeServer(const TestCredentials& creds) {
    server_ = CreateSSLServerSocket(std::move(server_stream_), creds.der, creds.key.get());
  }
  void MakeClient(const std::string& host, const SSLClientConfig& config) {
    client_ = CreateSSLClientSocket(std::move(client_stream_), host, 5222, config);
  }
  // Verification in pinned mode ignores the host name; it is just sent to the server as the
  // requested name.
  void MakePinnedClient(const std::string& pinned_der) {
    SSLClientConfig config;
    config.verification = SSLClientConfig::Verification::kPinnedCertificate;
    config.pinned_certificate = pinned_der;
    MakeClient("zevodederi", config);
  }

  // Runs both handshakes to the end; returns {client result, server result}.
  std::pair<int, int> Handshake() {
    Result client_result, server_result;
    // The server starts first, so it is already waiting for input when the client's first message
    // arrives.
    server_result.Take(server_->Handshake(server_result.Callback()));
    client_result.Take(client_->Connect(client_result.Callback()));
    loop_.RunUntilIdle();
    EXPECT_TRUE(client_result.done);
    // A client that gave up tells the server through an alert or by closing.
    if (!server_result.done && client_result.value != OK) {
      // Destroying the client closes its stream, which ends a server handshake still waiting for
      // data. After this client_ is null, so a test may use it after a failure only if the server
      // finished by itself.
      client_.reset();
      loop_.RunUntilIdle();
    }
    EXPECT_TRUE(server_result.done);
    return {client_result.value, server_result.value};
  }

  // Writes all of |data| to |from| and reads exactly that many bytes from |to|.
  std::string Transfer(SSLSocket* from, SSLSocket* to, const std::string& data) {
    // The drainable wrapper tracks how much of |data| has been accepted, so a partial write
    // continues where the last one stopped.
    auto out = base::MakeRefCounted<DrainableIOBuffer>(base::MakeRefCounted<StringIOBuffer>(data),
                                                       data.size());
    std::string received;
    auto in = base::MakeRefCounted<IOBuffer>(4096);
    bool write_busy = false, read_busy = false;
    int failures = 0;
    // Keeps at most one write and one read open. Immediate results are handled in the loop body
    // and later ones in the lambdas, and a result of 0 or less counts as a failure in both.
    while (received.size() < data.size() && failures == 0) {
      if (!write_busy && out->BytesRemaining() > 0) {
        int rv = from->Write(out.get(), static_cast<int>(out->BytesRemaining()), [&](int n) {
          write_busy = false;
          if (n > 0)
            out->DidConsume(n);
          else
            ++failures;
        });
        if (rv == ERR_IO_PENDING)
          write_busy = true;
        else if (rv > 0)
          out->DidConsume(rv);
        else
          ++failures;
      }
      if (!read_busy) {
        // |in| can be reused for each read because its bytes are appended to |received| before the
        // next read starts.
        int rv = to->Read(in.get(), 4096, [&](int n) {
          read_busy = false;
          if (n > 0)
            received.append(in->data(), n);
          else
            ++failures;
        });
        if (rv == ERR_IO_PENDING)
          read_busy = true;
        else if (rv > 0)
          received.append(in->data(), rv);
        else
          ++failures;
      }
      if (read_busy || write_busy) loop_.RunUntilIdle();
      // If both are still waiting after the loop has gone idle, nothing is left that could
      // complete either, so the test fails instead of spinning.
      if (read_busy && write_busy) {
        ADD_FAILURE() << "transfer stalled";
        break;
      }
    }
    EXPECT_EQ(0, failures);
    return received;
  }

  // Declared first and so destroyed last: the sockets and streams below go away while the loop
  // still exists.
  base::MessageLoop loop_;
  InMemoryStreamSocket* client_transport_;
  InMemoryStreamSocket* server_transport_;
  std::unique_ptr<InMemoryStreamSocket> client_stream_;
  std::unique_ptr<InMemoryStreamSocket> server_stream_;
  std::unique_ptr<SSLServerSocket> server_;
  std::unique_ptr<SSLClientSocket> client_;
};

// Transport behaviour: {read mode, write mode, max write size}.
class SslSocketTransportTest
    : public SslSocketTest,
      public testing::WithParamInterface<
          std::tuple<InMemoryStreamSocket::Mode, InMemoryStreamSocket::Mode, int>> {};

// Runs the full exchange under each transport timing, so both the immediate and the posted paths
// of the pump are used.
TEST_P(SslSocketTransportTest, PinnedHandshakeDataAndExporterAgree) {
  auto [read_mode, write_mode, max_write] = GetParam();
  // The modes must be set before the handshake, as the sockets start using the streams there.
  for (InMemoryStreamSocket* t : {client_transport_, server_transport_}) {
    t->set_read_mode(read_mode);
    t->set_write_mode(write_mode);
    t->set_max_write_size(max_write);
  }
  TestCredentials host = MakeCertificate({});
  MakeServer(host);
  MakePinnedClient(host.der);
  ASSERT_EQ(kBothOk, Handshake());
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_TRUE(server_->IsConnected());

  std::string big(100 * 1000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is 1792 + 1, which is 1 after truncation. A lost or swapped block therefore changes the
  // result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  // The size needs several TLS records and at least six transport chunks of 17408 bytes, and the
  // receiver collects it in reads of at most 4096.
  EXPECT_EQ(big, Transfer(client_.get(), server_.get(), big));
  EXPECT_EQ("pong", Transfer(server_.get(), client_.get(), "pong"));

  // |a| and |b| use the same label on opposite ends and must agree; |c| differs just in the label
  // and must not.
  uint8_t a[32], b[32], c[32];
  ASSERT_EQ(OK, client_->ExportKeyingMaterial("EXPORTER-test", false, "", a, sizeof(a)));
  ASSERT_EQ(OK, server_->ExportKeyingMaterial("EXPORTER-test", false, "", b, sizeof(b)));
  ASSERT_EQ(OK, server_->ExportKeyingMaterial("EXPORTER-other", false, "", c, sizeof(c)));
  EXPECT_EQ(std::string(a, a + 32), std::string(b, b + 32));
  EXPECT_NE(std::string(a, a + 32), std::string(c, c + 32));
  // Nothing of the plaintext crosses the transport in the clear.
  EXPECT_EQ(std::string::npos, client_transport_->written().find(big.substr(5000, 64)));
}

INSTANTIATE_TEST_SUITE_P(
    Transports, SslSocketTransportTest,
    testing::Values(
        std::make_tuple(InMemoryStreamSocket::Mode::kSync, InMemoryStreamSocket::Mode::kSync, 0),
        std::make_tuple(InMemoryStreamSocket::Mode::kAsync, InMemoryStreamSocket::Mode::kAsync, 0),
        std::make_tuple(InMemoryStreamSocket::Mode::kSync, InMemoryStreamSocket::Mode::kAsync, 7),
        std::make_tuple(InMemoryStreamSocket::Mode::kAsync, InMemoryStreamSocket::Mode::kSync,
                        1000)),
    [](const auto& info) {
      // Builds the test name from the tuple, read mode first, so the third entry becomes
      // ReadSyncWriteAsyncMax7.
      auto name = [](InMemoryStreamSocket::Mode m) {
        return m == InMemoryStreamSocket::Mode::kSync ? std::string("Sync") : "Async";
      };
      return "Read" + name(std::get<0>(info.param)) + "Write" + name(std::get<1>(info.param)) +
             "Max" + std::to_string(std::get<2>(info.param));
    });

// The TLS 1.2 cipher list fixes the key exchange and the encryption but not the signature type, so
// an RSA certificate has to work as well.
TEST_F(SslSocketTest, RsaHostCertificateWorks) {
  CertificateOptions options;
  options.rsa = true;
  TestCredentials host = MakeCertificate(options);
  MakeServer(host);
  MakePinnedClient(host.der);
  EXPECT_EQ(kBothOk, Handshake());
}

// Both certificates come from the same default options, so the client has to tell them apart by
// their exact bytes.
TEST_F(SslSocketTest, PinnedToAnotherCertificateFails) {
  TestCredentials host = MakeCertificate({});
  TestCredentials other = MakeCertificate({});
  MakeServer(host);
  MakePinnedClient(other.der);
  auto [client_rv, server_rv] = Handshake();
  EXPECT_EQ(ERR_CERT_INVALID, client_rv);
  // The server's exact error is left open, since it depends on how it learns that the client gave
  // up.
  EXPECT_LT(server_rv, 0);
  // Relies on the client's alert having ended the server's handshake; otherwise Handshake() would
  // have reset client_.
  EXPECT_FALSE(client_->IsConnected());
  uint8_t out[32];
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, client_->ExportKeyingMaterial("x", false, "", out, 32));
}

// Setup errors come back directly from Handshake(), so the callbacks passed here must not run.
TEST_F(SslSocketTest, ServerKeyNotMatchingCertificateFailsSetup) {
  TestCredentials host = MakeCertificate({});
  TestCredentials other = MakeCertificate({});
  server_ = CreateSSLServerSocket(std::move(server_stream_), host.der, other.key.get());
  EXPECT_EQ(ERR_FAILED, server_->Handshake([](int) { FAIL(); }));
  // The client's stream merely serves as a spare transport, because the first server has taken the
  // other one.
  auto server2 =
      CreateSSLServerSocket(std::move(client_stream_), "not a certificate", host.key.get());
  EXPECT_EQ(ERR_CERT_INVALID, server2->Handshake([](int) { FAIL(); }));
}

TEST_F(SslSocketTest, PeerClosingDuringHandshakeFails) {
  TestCredentials host = MakeCertificate({});
  // No server socket is made, so the client sends its first message and then waits for an answer.
  MakePinnedClient(host.der);
  Result client_result;
  client_result.Take(client_->Connect(client_result.Callback()));
  loop_.RunUntilIdle();
  EXPECT_FALSE(client_result.done);
  // The fixture still owns this stream, so resetting it closes the peer's end.
  server_stream_.reset();  // Ends the client's input.
  loop_.RunUntilIdle();
  ASSERT_TRUE(client_result.done);
  EXPECT_LT(client_result.value, 0);
}

TEST_F(SslSocketTest, CloseAfterHandshakeEndsReads) {
  TestCredentials host = MakeCertificate({});
  MakeServer(host);
  MakePinnedClient(host.der);
  ASSERT_EQ(kBothOk, Handshake());
  auto buf = base::MakeRefCounted<IOBuffer>(100);
  Result read;
  // The read has to be waiting before the client goes away, so that the close is delivered through
  // its callback.
  read.Take(server_->Read(buf.get(), 100, read.Callback()));
  EXPECT_FALSE(read.done);
  client_.reset();  // No close_notify: a truncated stream, not a clean end.
  loop_.RunUntilIdle();
  ASSERT_TRUE(read.done);
  EXPECT_EQ(ERR_CONNECTION_CLOSED, read.value);
}

// A peer limited to TLS 1.1 is turned away: its ClientHello reaches the server, and the
// server's handshake fails instead of completing.
TEST_F(SslSocketTest, ServerRefusesTls11) {
  TestCredentials host = MakeCertificate({});
  MakeServer(host);
  Result server_result;
  server_result.Take(server_->Handshake(server_result.Callback()));

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Newer OpenSSL releases refuse TLS 1.1 at higher security levels, which would keep this client
  // from producing a ClientHello at all.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  SSL* ssl = SSL_new(ctx);
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, rbio, wbio);
  SSL_set_connect_state(ssl);
  // The handshake stops with -1 because the input BIO is empty; by then the ClientHello is in
  // |wbio|.
  EXPECT_EQ(-1, SSL_do_handshake(ssl));
  // Copied out before SSL_free, which releases both BIOs as well.
  std::string hello(BIO_ctrl_pending(wbio), '\0');
  BIO_read(wbio, hello.data(), static_cast<int>(hello.size()));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ASSERT_FALSE(hello.empty());

  auto buf = base::MakeRefCounted<StringIOBuffer>(hello);
  Result write;
  // The raw bytes go straight into the client's end of the pair, with no client socket involved.
  write.Take(client_stream_->Write(buf.get(), static_cast<int>(hello.size()), write.Callback()));
  loop_.RunUntilIdle();
  ASSERT_TRUE(server_result.done);
  // The certificate error is reported by clients only, so the server's refusal appears as a
  // protocol error.
  EXPECT_EQ(ERR_SSL_PROTOCOL_ERROR, server_result.value);
}

// Both calls are refused by the state check before the buffer or callback is used.
TEST_F(SslSocketTest, ReadAndWriteBeforeHandshakeAreRefused) {
  TestCredentials host = MakeCertificate({});
  MakeServer(host);
  auto buf = base::MakeRefCounted<IOBuffer>(10);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, server_->Read(buf.get(), 10, [](int) { FAIL(); }));
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, server_->Write(buf.get(), 10, [](int) { FAIL(); }));
}

// The verification mode used for XMPP STARTTLS, against a CA made here.
struct VerifyCase {
  const char* name;
  const char* host;     // What the client asks for.
  bool trust_right_ca;  // CA file holds the issuing CA (else an unrelated one).
  int expected;
};

class SslVerifyTest : public SslSocketTest, public testing::WithParamInterface<VerifyCase> {};

// Builds a CA and a leaf signed by it, lets the client trust one CA file, and compares the
// client's result with the case.
TEST_P(SslVerifyTest, ChecksChainAndName) {
  const VerifyCase& c = GetParam();
  CertificateOptions ca_options;
  ca_options.common_name = "Test CA";
  ca_options.is_ca = true;
  TestCredentials ca = MakeCertificate(ca_options);
  // Made from the same options, so both CAs carry the same name and matching the issuer by name
  // alone would not be enough.
  TestCredentials stranger_ca = MakeCertificate(ca_options);
  CertificateOptions leaf_options;
  leaf_options.common_name = "xmpp.example.test";
  // InitClient() has address literals compared with IP address entries, so the IpAddressName case
  // passes only if the helper stores the second value as one.
  leaf_options.dns_names = {"xmpp.example.test", "127.0.0.1"};
  TestCredentials leaf = MakeCertificate(leaf_options, &ca);

  SSLClientConfig config;
  config.verification = SSLClientConfig::Verification::kVerifyHostName;
  base::ScopedTempDir dir("zv-ssl-verify.");
  ASSERT_TRUE(dir.valid());
  config.ca_file = dir.path() + "/ca.pem";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // MakeClient() loads it.
  std::ofstream(config.ca_file, std::ios::binary) << (c.trust_right_ca ? ca.pem : stranger_ca.pem);
  MakeServer(leaf);
  MakeClient(c.host, config);
  auto [client_rv, server_rv] = Handshake();
  EXPECT_EQ(c.expected, client_rv);
  // Data is sent only after a successful handshake; on the failing cases the client's error is
  // what counts.
  if (c.expected == OK) {
    EXPECT_EQ(OK, server_rv);
    EXPECT_EQ("hello", Transfer(client_.get(), server_.get(), "hello"));
  }
}

// Each failing case changes one thing against the good one, either the requested name or the
// trusted CA, so a failure points to a single check.
INSTANTIATE_TEST_SUITE_P(
    Cases, SslVerifyTest,
    testing::Values(VerifyCase{"GoodCaAndName", "xmpp.example.test", true, OK},
                    VerifyCase{"IpAddressName", "127.0.0.1", true, OK},
                    VerifyCase{"WrongHostName", "other.example.test", true, ERR_CERT_INVALID},
                    VerifyCase{"ParentDomainIsNotEnough", "example.test", true, ERR_CERT_INVALID},
                    VerifyCase{"UntrustedIssuer", "xmpp.example.test", false, ERR_CERT_INVALID}),
    base::NameMember());

// The CA file is loaded while the socket is created, but the failure is reported by Connect().
TEST_F(SslSocketTest, MissingCaFileFailsConnect) {
  SSLClientConfig config;
  config.ca_file = "/nonexistent/ca.pem";
  MakeClient("xmpp.example.test", config);
  EXPECT_EQ(ERR_FAILED, client_->Connect([](int) { FAIL(); }));
}

// An empty pin is refused during setup, so the client does not start a handshake.
TEST_F(SslSocketTest, PinnedModeWithoutCertificateFailsConnect) {
  MakePinnedClient("");
  EXPECT_EQ(ERR_INVALID_ARGUMENT, client_->Connect([](int) { FAIL(); }));
}

}  // namespace
}  // namespace net
