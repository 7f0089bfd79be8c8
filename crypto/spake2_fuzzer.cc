// Feeds a host-side SPAKE2 exchange peer messages that are either raw fuzz bytes or a real
// client's messages with fuzz-chosen damage, so both the decoder and the hash check are
// reached. Besides "never crash", it checks that only an undamaged exchange with the right
// password succeeds, and that decoded points re-encode to an accepted canonical form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/p224.h"
#include "crypto/p224_spake.h"

namespace {

using Exchange = crypto::P224EncryptedKeyExchange;

void Require(bool condition) {
  if (!condition) abort();
}

// Reads fuzz bytes front to back; runs out into zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string Bytes(size_t n) {
    n = std::min(n, size_ - pos_);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::string Rest() { return Bytes(size_ - pos_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Damages |message| as the next fuzz bytes say; returns whether it changed.
bool Damage(Reader& in, std::string* message) {
  uint8_t kind = in.Byte() % 4;
  const std::string before = *message;
  if (kind == 1 && !message->empty()) {
    (*message)[in.Byte() % message->size()] ^= static_cast<char>(in.Byte());
  } else if (kind == 2) {
    message->resize(message->size() - std::min<size_t>(message->size(), in.Byte() % 3));
  } else if (kind == 3) {
    message->append(in.Bytes(in.Byte() % 3));
  }
  return *message != before;
}

void CheckPointDecoding(std::string_view bytes) {
  crypto::p224::Point point;
  if (!point.SetFromString(bytes)) return;
  const std::string canonical = point.ToString();
  crypto::p224::Point again;
  Require(again.SetFromString(canonical));
  Require(again.ToString() == canonical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t mode = in.Byte();
  const std::string password = in.Bytes(in.Byte() % 16);

  Exchange host(Exchange::kPeerTypeServer, password);
  const std::string host_masked = host.GetMessage();

  if (mode & 1) {
    // Raw peer messages: the first is usually no curve point.
    const std::string first = in.Bytes(in.Byte() < 128 ? 56 : in.Byte());
    CheckPointDecoding(first);
    Exchange::Result result = host.ProcessMessage(first);
    if (result == Exchange::kResultFailed) return 0;
    Require(result == Exchange::kResultPending);
    host.GetMessage();
    // Without knowing the password-derived hash, success would mean a forged proof.
    Require(host.ProcessMessage(in.Rest()) != Exchange::kResultSuccess);
    return 0;
  }

  const bool wrong_password = mode & 2;
  Exchange client(Exchange::kPeerTypeClient, wrong_password ? password + "x" : password);
  std::string client_masked = client.GetMessage();
  bool damaged = Damage(in, &client_masked);
  CheckPointDecoding(client_masked);
  Exchange::Result result = host.ProcessMessage(client_masked);
  if (result == Exchange::kResultFailed) {
    Require(damaged);
    return 0;
  }
  Require(result == Exchange::kResultPending);
  const std::string host_hash = host.GetMessage();
  Require(client.ProcessMessage(host_masked) == Exchange::kResultPending);
  std::string client_hash = client.GetMessage();
  damaged |= Damage(in, &client_hash);
  result = host.ProcessMessage(client_hash);
  Require((result == Exchange::kResultSuccess) == (!damaged && !wrong_password));
  if (result == Exchange::kResultSuccess) {
    Require(client.ProcessMessage(host_hash) == Exchange::kResultSuccess);
    Require(client.GetKey() == host.GetKey());
  }
  return 0;
}
