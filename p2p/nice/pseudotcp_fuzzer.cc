// Two PseudoTCP adapters over a datagram link that the input runs: it decides when each
// side writes what, and what becomes of every packet on the way (delivered, dropped,
// duplicated, damaged, truncated or held back and delivered later, out of order), and it
// moves the clock, which both the engine and the adapter's timers read.
//
// Whatever the link does, nothing crashes. Unless a packet was damaged or truncated, or the
// link lost or disturbed a packet before both sides had connected, the bytes each side
// reads are a prefix of what the other wrote, in order, and once the link turns perfect
// and time passes, a connection that is still up delivers everything.
//
// The exceptions are the engine's, not the adapter's: PseudoTCP segments carry neither a
// checksum nor a length, so a damaged packet (an acknowledgement as much as data) can
// desynchronise both streams; on a real channel UDP checksums and TLS guard the bytes. And
// libnice 0.1.21 misplaces the stream by the 7 bytes of a connect segment when that
// segment of a simultaneous open is lost and the peer's data reaches the other side
// first; TLS above then fails the channel.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/fuzz_input.h"
#include "base/testing/test_tick_clock.h"
#include "base/weak_ptr.h"
#include "net/net_errors.h"
#include "p2p/nice/pseudotcp_adapter.h"

namespace {

// The clock PseudoTCP and the adapter read (g_get_monotonic_time), moved by the input
// together with the message loop's clock. Interposes GLib's function in this program.
int64_t g_now_us = 1000000;

}  // namespace

extern "C" gint64 g_get_monotonic_time(void) { return g_now_us; }

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

// One end of the link: what the adapter writes is queued for the harness, which decides
// its fate; what the harness delivers completes the adapter's pending read.
class LinkSocket : public net::Socket {
 public:
  int Read(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override {
    if (!incoming_.empty()) return Take(buf, buf_len);
    read_buffer_ = buf;
    read_size_ = buf_len;
    read_callback_ = callback;
    return net::ERR_IO_PENDING;
  }
  int Write(net::IOBuffer* buf, int buf_len, const net::CompletionCallback&) override {
    outgoing.emplace_back(buf->data(), static_cast<size_t>(buf_len));
    return buf_len;
  }
  bool SetReceiveBufferSize(int32_t) override { return true; }
  bool SetSendBufferSize(int32_t) override { return true; }

  void Deliver(const std::string& packet) {
    incoming_.push_back(packet);
    if (read_callback_.is_null()) return;
    scoped_refptr<net::IOBuffer> buffer = std::move(read_buffer_);
    int result = Take(buffer.get(), read_size_);
    base::ResetAndRun(read_callback_, result);
  }

  std::deque<std::string> outgoing;  // written, not yet handled by the link

 private:
  int Take(net::IOBuffer* buf, int size) {
    std::string packet = std::move(incoming_.front());
    incoming_.pop_front();
    int n = std::min<int>(size, static_cast<int>(packet.size()));
    std::memcpy(buf->data(), packet.data(), static_cast<size_t>(n));
    return n;
  }

  std::deque<std::string> incoming_;
  scoped_refptr<net::IOBuffer> read_buffer_;
  int read_size_ = 0;
  net::CompletionCallback read_callback_;
};

// One side: its adapter, what it wrote and what it read.
class Side {
 public:
  Side() {
    auto socket = std::make_unique<LinkSocket>();
    link = socket.get();
    adapter = std::make_unique<jingle_glue::PseudoTcpAdapter>(std::move(socket));
    adapter->SetNoDelay(true);
    adapter->SetAckDelay(10);
  }

  void Connect() {
    int rv = adapter->Connect([this](int result) { OnConnected(result); });
    if (rv != net::ERR_IO_PENDING) OnConnected(rv);
  }
  // Queues |bytes| to be written as the adapter takes them.
  void Write(const std::string& bytes) {
    to_send += bytes;
    WriteMore();
  }

  std::unique_ptr<jingle_glue::PseudoTcpAdapter> adapter;
  LinkSocket* link;
  bool connected = false;
  bool failed = false;
  std::string to_send;  // everything handed to Write, in order
  size_t sent = 0;      // bytes of it the adapter accepted
  std::string received;

 private:
  void OnConnected(int result) {
    if (result != net::OK) {
      failed = true;
      return;
    }
    connected = true;
    ReadMore();
    WriteMore();
  }
  void WriteMore() {
    while (connected && !failed && !write_pending_ && sent < to_send.size()) {
      size_t n = std::min<size_t>(to_send.size() - sent, 8192);
      auto buffer = base::MakeRefCounted<net::StringIOBuffer>(to_send.substr(sent, n));
      write_pending_ = true;
      int rv = adapter->Write(buffer.get(), static_cast<int>(n), [this](int result) {
        write_pending_ = false;
        OnWritten(result);
        WriteMore();
      });
      if (rv == net::ERR_IO_PENDING) return;
      write_pending_ = false;
      OnWritten(rv);
    }
  }
  void OnWritten(int result) {
    if (result <= 0) {
      failed = true;
      return;
    }
    sent += static_cast<size_t>(result);
  }
  void ReadMore() {
    while (connected && !failed && !read_pending_) {
      read_buffer_ = base::MakeRefCounted<net::IOBuffer>(4096);
      read_pending_ = true;
      int rv = adapter->Read(read_buffer_.get(), 4096, [this](int result) {
        read_pending_ = false;
        OnRead(result);
        ReadMore();
      });
      if (rv == net::ERR_IO_PENDING) return;
      read_pending_ = false;
      OnRead(rv);
    }
  }
  void OnRead(int result) {
    if (result <= 0) {
      failed = true;
      return;
    }
    received.append(read_buffer_->data(), static_cast<size_t>(result));
  }

  scoped_refptr<net::IOBuffer> read_buffer_;
  bool read_pending_ = false;
  bool write_pending_ = false;
};

// The link in one direction: packets the sender wrote, and those held back.
struct Direction {
  Side* from;
  Side* to;
  std::vector<std::string> held;
};

// A damaged or truncated packet went through, either way, or a packet was lost, doubled or
// held back during the open: from then on only robustness is checked (see the top).
bool g_only_robustness = false;

void Advance(base::TestTickClock* clock, base::MessageLoop* loop, int ms) {
  g_now_us += int64_t{ms} * 1000;
  clock->Advance(base::TimeDelta::FromMilliseconds(ms));
  loop->RunUntilIdle();
}

// Hands the next packet of |d| on as the input says.
void HandlePacket(Direction* d, base::FuzzInput* in) {
  if (d->from->link->outgoing.empty()) return;
  std::string packet = std::move(d->from->link->outgoing.front());
  d->from->link->outgoing.pop_front();
  uint8_t fate = in->Byte();
  const bool opening = !(d->from->connected && d->to->connected);
  if (opening && fate % 8 < 6) g_only_robustness = true;
  switch (fate % 8) {
    case 0:
      break;  // dropped
    case 1:
      d->to->link->Deliver(packet);
      d->to->link->Deliver(packet);
      break;
    case 2: {
      if (packet.empty()) break;
      size_t at = in->Byte() * 7u % packet.size();
      packet[at] = static_cast<char>(packet[at] ^ (in->Byte() | 1));
      g_only_robustness = true;
      d->to->link->Deliver(packet);
      break;
    }
    case 3:
      packet.resize(packet.size() * in->Byte() / 256);
      g_only_robustness = true;
      d->to->link->Deliver(packet);
      break;
    case 4:
      d->held.push_back(packet);
      break;
    case 5:
      if (!d->held.empty()) {
        size_t i = in->Byte() % d->held.size();
        d->to->link->Deliver(d->held[i]);
        d->held.erase(d->held.begin() + static_cast<long>(i));
      }
      d->to->link->Deliver(packet);
      break;
    default:
      d->to->link->Deliver(packet);
      break;
  }
}

void ExpectPrefix(const Side& reader, const Side& writer) {
  if (g_only_robustness) return;
  if (reader.received.size() > writer.to_send.size() ||
      writer.to_send.compare(0, reader.received.size(), reader.received) != 0) {
    Fail("read " + std::to_string(reader.received.size()) +
         " bytes that are not a prefix of what the peer wrote (" +
         std::to_string(writer.to_send.size()) + " bytes)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::FuzzInput in(data, size);
  g_only_robustness = false;
  base::TestTickClock clock;
  base::MessageLoop loop(base::MessageLoop::TYPE_DEFAULT, &clock);
  {
    Side a, b;
    Direction ab{&a, &b}, ba{&b, &a};
    a.Connect();
    b.Connect();
    loop.RunUntilIdle();
    uint32_t counter = 0;
    for (int op = 0; op < 400 && !in.empty(); ++op) {
      uint8_t choice = in.Byte();
      switch (choice % 6) {
        case 0:
        case 1: {
          Side& writer = (choice & 0x80) ? b : a;
          size_t n = 1 + in.Byte() * (1 + in.Byte() % 16);
          std::string bytes;
          for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(counter++ * 131 >> 3));
          writer.Write(bytes);
          break;
        }
        case 2:
        case 3:
          HandlePacket((choice & 0x80) ? &ba : &ab, &in);
          break;
        default:
          Advance(&clock, &loop, 1 + in.Byte() * (1 + in.Byte() % 8));
          break;
      }
      loop.RunUntilIdle();
      ExpectPrefix(b, a);
      ExpectPrefix(a, b);
    }

    // The link turns perfect: whatever is held arrives, then every packet as written.
    for (Direction* d : {&ab, &ba}) {
      for (const std::string& packet : d->held) d->to->link->Deliver(packet);
      d->held.clear();
    }
    for (int step = 0; step < 600; ++step) {
      bool moved = false;
      for (Direction* d : {&ab, &ba}) {
        while (!d->from->link->outgoing.empty()) {
          std::string packet = std::move(d->from->link->outgoing.front());
          d->from->link->outgoing.pop_front();
          d->to->link->Deliver(packet);
          moved = true;
        }
      }
      loop.RunUntilIdle();
      bool complete =
          b.received.size() == a.to_send.size() && a.received.size() == b.to_send.size();
      if (complete && !moved) break;
      Advance(&clock, &loop, 100);
    }
    ExpectPrefix(b, a);
    ExpectPrefix(a, b);
    if (!g_only_robustness && !a.failed && !b.failed && !(a.connected && b.connected))
      Fail("a perfect link did not connect the two sides");
    const bool up = a.connected && b.connected && !a.failed && !b.failed;
    if (up && !g_only_robustness &&
        (b.received.size() != a.to_send.size() || a.received.size() != b.to_send.size())) {
      Fail("a perfect link did not deliver everything: " + std::to_string(b.received.size()) + "/" +
           std::to_string(a.to_send.size()) + " and " + std::to_string(a.received.size()) + "/" +
           std::to_string(b.to_send.size()));
    }
  }
  loop.RunUntilIdle();
  return 0;
}
