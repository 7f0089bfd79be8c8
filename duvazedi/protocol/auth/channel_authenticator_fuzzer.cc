// The channel authenticator's TLS and HMAC exchange between a host and a client, through
// a relay that the input controls: it cuts what each side sends into pieces, may change
// bytes, insert bytes or end the stream, and it may give the two sides different secrets
// or the client a wrong certificate to pin, in either protocol version's mode.
//
// Whatever happens, each side reports once. Neither side accepts a peer that does not
// hold the secret (the host never; the client whenever it checks, that is outside the
// send-only mode of version 1), nor a host whose certificate it did not pin. Untouched
// exchanges between matching ends always succeed, and the sockets they hand over carry
// data both ways.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "duvazedi/protocol/auth/ssl_hmac_channel_authenticator.h"
#include "net/io_buffer.h"
#include "net/net_errors.h"
#include "net/testing/in_memory_socket.h"
#include "net/testing/ssl_test_util.h"

namespace {

using duvazedi::protocol::SslHmacChannelAuthenticator;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

const net::test::TestCredentials& HostCredentials() {
  static const net::test::TestCredentials* creds =
      new net::test::TestCredentials(net::test::MakeCertificate({}));
  return *creds;
}

const net::test::TestCredentials& OtherCredentials() {
  static const net::test::TestCredentials* creds =
      new net::test::TestCredentials(net::test::MakeCertificate({}));
  return *creds;
}

// One change the relay makes to one direction's bytes.
struct Tamper {
  enum Kind { kFlip, kInsert, kCut };
  Kind kind;
  size_t offset;  // in the bytes of that direction, as sent
  uint8_t value;
};

// Moves bytes from |from| (one end of the sender's pair) to |to| (one end of the
// receiver's pair), in pieces of |piece| bytes, applying the tampers as it goes.
class Relay {
 public:
  Relay(net::InMemoryStreamSocket* from, net::InMemoryStreamSocket* to, size_t piece,
        std::vector<Tamper> tampers)
      : from_(from), to_(to), piece_(piece), tampers_(std::move(tampers)) {}

  void Start() { ReadMore(); }
  // True once a tamper changed a byte that was passed on (or ended the stream early).
  bool tampered() const { return tampered_; }
  // From now on the bytes pass unchanged.
  void StopTampering() { tampers_.clear(); }

 private:
  void ReadMore() {
    while (!done_) {
      buffer_ = base::MakeRefCounted<net::IOBuffer>(4096);
      int rv = from_->Read(buffer_.get(), 4096, [this](int result) {
        Forward(result);
        ReadMore();
      });
      if (rv == net::ERR_IO_PENDING) return;
      Forward(rv);
    }
  }

  void Forward(int result) {
    if (done_) return;
    if (result <= 0) {
      done_ = true;
      to_->Disconnect();
      return;
    }
    std::string bytes(buffer_->data(), result);
    std::string out;
    for (char c : bytes) {
      for (const Tamper& t : tampers_) {
        if (t.offset != position_) continue;
        tampered_ = true;
        if (t.kind == Tamper::kFlip) c = static_cast<char>(c ^ (t.value | 1));
        if (t.kind == Tamper::kInsert) out.push_back(static_cast<char>(t.value));
        if (t.kind == Tamper::kCut) {
          Send(out);
          done_ = true;
          to_->Disconnect();
          return;
        }
      }
      out.push_back(c);
      ++position_;
    }
    Send(out);
  }

  void Send(const std::string& bytes) {
    for (size_t pos = 0; pos < bytes.size(); pos += piece_) {
      std::string part = bytes.substr(pos, piece_);
      auto buffer = base::MakeRefCounted<net::StringIOBuffer>(part);
      int rv = to_->Write(buffer.get(), static_cast<int>(part.size()),
                          net::CompletionCallback([](int) {}));
      if (rv != static_cast<int>(part.size())) Fail("the relay could not write");
    }
  }

  net::InMemoryStreamSocket* from_;
  net::InMemoryStreamSocket* to_;
  size_t piece_;
  std::vector<Tamper> tampers_;
  scoped_refptr<net::IOBuffer> buffer_;
  size_t position_ = 0;
  bool tampered_ = false;
  bool done_ = false;
};

struct Outcome {
  int calls = 0;
  int error = net::ERR_IO_PENDING;
  std::unique_ptr<net::StreamSocket> socket;
};

// Writes |text| on |from| and checks that |to| reads exactly it.
void ExpectCarries(net::StreamSocket* from, net::StreamSocket* to, const std::string& text) {
  auto out = base::MakeRefCounted<net::StringIOBuffer>(text);
  int written =
      from->Write(out.get(), static_cast<int>(text.size()), net::CompletionCallback([](int) {}));
  if (written != static_cast<int>(text.size()) && written != net::ERR_IO_PENDING)
    Fail("an authenticated socket refused a write");
  base::MessageLoop::current()->RunUntilIdle();
  std::string got;
  while (got.size() < text.size()) {
    auto in = base::MakeRefCounted<net::IOBuffer>(256);
    int rv = to->Read(in.get(), 256, net::CompletionCallback([](int) {}));
    if (rv <= 0) break;
    got.append(in->data(), rv);
  }
  if (got != text) Fail("an authenticated socket did not carry \"" + text + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  HostCredentials();
  OtherCredentials();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const bool version1 = flags & 1;  // host receive-only, client send-only
  const bool wrong_secret = flags & 2;
  const bool wrong_pin = (flags & 0x0c) == 0x0c;  // rarer: most inputs get past TLS
  const size_t to_client_piece = 1 + data[1] % 64;
  const size_t to_host_piece = 1 + data[2] % 64;
  std::vector<Tamper> to_client, to_host;
  for (size_t i = 3; i + 3 < size && i < 3 + 4 * 8; i += 4) {
    Tamper t{static_cast<Tamper::Kind>(data[i] % 3),
             static_cast<size_t>((data[i + 1] << 8) | data[i + 2]) % 4096, data[i + 3]};
    ((data[i] & 0x80) ? to_host : to_client).push_back(t);
  }

  base::MessageLoop loop;
  auto [host_end, host_relay] = net::InMemoryStreamSocket::CreatePair();
  auto [client_end, client_relay] = net::InMemoryStreamSocket::CreatePair();
  Relay host_to_client(host_relay.get(), client_relay.get(), to_client_piece, to_client);
  Relay client_to_host(client_relay.get(), host_relay.get(), to_host_piece, to_host);

  Outcome host, client;
  auto host_auth = SslHmacChannelAuthenticator::CreateForHost(
      HostCredentials().der, HostCredentials().key.get(), "access code");
  auto client_auth = SslHmacChannelAuthenticator::CreateForClient(
      wrong_pin ? OtherCredentials().der : HostCredentials().der,
      wrong_secret ? "another code" : "access code");
  if (version1) {
    host_auth->SetLegacyOneWayMode(SslHmacChannelAuthenticator::RECEIVE_ONLY);
    client_auth->SetLegacyOneWayMode(SslHmacChannelAuthenticator::SEND_ONLY);
  }
  auto done = [](Outcome* outcome, std::unique_ptr<SslHmacChannelAuthenticator>* owner) {
    return [outcome, owner](int error, std::unique_ptr<net::StreamSocket> socket) {
      ++outcome->calls;
      outcome->error = error;
      outcome->socket = std::move(socket);
      owner->reset();  // as a channel's transport does
    };
  };
  host_to_client.Start();
  client_to_host.Start();
  host_auth->SecureAndAuthenticate(std::move(host_end), done(&host, &host_auth));
  client_auth->SecureAndAuthenticate(std::move(client_end), done(&client, &client_auth));
  loop.RunUntilIdle();

  if (host.calls > 1 || client.calls > 1) Fail("a done callback ran twice");
  if ((host.error == net::OK) != (host.socket != nullptr) ||
      (client.error == net::OK) != (client.socket != nullptr)) {
    Fail("a result and its socket disagree");
  }
  if (wrong_secret && host.error == net::OK) Fail("the host accepted a wrong secret");
  if (wrong_secret && !version1 && client.error == net::OK)
    Fail("the client accepted a host with a wrong secret");
  if (wrong_pin && client.error == net::OK)
    Fail("the client accepted a certificate it did not pin");
  const bool tampered = host_to_client.tampered() || client_to_host.tampered();
  if (!tampered && !wrong_secret && !wrong_pin) {
    if (host.error != net::OK || client.error != net::OK) {
      Fail("an untouched exchange failed: host " + std::to_string(host.error) + ", client " +
           std::to_string(client.error));
    }
    host_to_client.StopTampering();
    client_to_host.StopTampering();
    ExpectCarries(client.socket.get(), host.socket.get(), "from the client");
    ExpectCarries(host.socket.get(), client.socket.get(), "from the host");
  }
  host.socket.reset();
  client.socket.reset();
  loop.RunUntilIdle();
  return 0;
}
