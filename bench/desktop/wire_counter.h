// Bytes on the wire at the IP level, both directions, for the desktop benchmark: every
// IPv4 packet on the loopback interface whose UDP or TCP port is one of a set, counted by
// its IP length (IP, UDP or TCP headers and acknowledgements included) as the link carries
// it. Read from a packet socket on "lo" (needs CAP_NET_RAW), each packet once (the copy
// the interface delivers, not the one it sends). Its own thread between Start and the
// destructor.
#ifndef BENCH_DESKTOP_WIRE_COUNTER_H_
#define BENCH_DESKTOP_WIRE_COUNTER_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace duvazedi {

class WireCounter {
 public:
  enum Group { kOurs = 0, kVnc = 1 };

  WireCounter() = default;
  WireCounter(const WireCounter&) = delete;
  WireCounter& operator=(const WireCounter&) = delete;
  ~WireCounter();

  // False with |error| when the interface cannot be read (not root, say).
  bool Start(std::string* error);
  // Packets from or to these UDP (or TCP) ports count for |group| from now on.
  void CountUdpPorts(Group group, const std::set<uint16_t>& ports);
  void CountTcpPort(Group group, uint16_t port);
  int64_t bytes(Group group) const { return bytes_[group].load(); }

 private:
  void Run();

  int fd_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<int64_t> bytes_[2] = {0, 0};
  mutable std::mutex lock_;
  std::set<uint16_t> udp_[2];
  std::set<uint16_t> tcp_[2];
};

// The local UDP ports of this process's sockets, IPv4 and IPv6.
std::set<uint16_t> OwnUdpPorts();

}  // namespace duvazedi

#endif  // BENCH_DESKTOP_WIRE_COUNTER_H_
