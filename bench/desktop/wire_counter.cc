/*
 * Counts IPv4 traffic on the loopback interface by port, through a packet socket read on a
 * separate thread. Start opens the socket and launches Run, which adds each matching packet's IP
 * length to its group's total. Ports can be registered while it runs, since the port sets are
 * guarded by the lock and the totals are atomic. OwnUdpPorts stands apart and finds this process's
 * UDP ports through /proc, in the form CountUdpPorts takes.
 */
#include "bench/desktop/wire_counter.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace duvazedi {

WireCounter::~WireCounter() {
  if (thread_.joinable()) {
    // The eventfd becomes readable and wakes the poll in Run at once. The descriptors are closed
    // only after the join, because the thread uses both.
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof(one)) < 0) {
      // Nothing to do: the thread then runs until its poll times out.
    }
    thread_.join();
  }
  if (fd_ >= 0) close(fd_);
  if (wake_ >= 0) close(wake_);
}

bool WireCounter::Start(std::string* error) {
  // Cooked packets: no link header, each starts with its IP header.
  fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd_ < 0) {
    *error = std::string("cannot read the loopback interface's packets: ") + strerror(errno) +
             " (needs CAP_NET_RAW)";
    return false;
  }
  sockaddr_ll address = {};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_IP);
  address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
  if (address.sll_ifindex == 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    *error = std::string("cannot bind to lo: ") + strerror(errno);
    return false;
  }
  // Asks for 16 MiB, since packets that arrive while the buffer is full are dropped and would go
  // uncounted. The kernel may grant less.
  const int buffer = 16 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  wake_ = eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void WireCounter::CountUdpPorts(Group group, const std::set<uint16_t>& ports) {
  std::lock_guard<std::mutex> hold(lock_);
  udp_[group].insert(ports.begin(), ports.end());
}

void WireCounter::CountTcpPort(Group group, uint16_t port) {
  std::lock_guard<std::mutex> hold(lock_);
  tcp_[group].insert(port);
}

void WireCounter::Run() {
  uint8_t packet[65536];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // An interrupted poll leaves both revents at zero, so the checks below simply start the next
    // round.
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_ll from = {};
    socklen_t from_length = sizeof(from);
    const ssize_t got = recvfrom(fd_, packet, sizeof(packet), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    // On loopback each packet is seen twice, sent and delivered: count it once.
    if (got < 20 || from.sll_pkttype == PACKET_OUTGOING) continue;
    const iphdr* ip = reinterpret_cast<const iphdr*>(packet);
    if (ip->version != 4) continue;
    // The header length field counts 32-bit words: 5 means 20 bytes, and IP options make it
    // larger. UDP and TCP both begin with the source and destination ports, so the same four bytes
    // serve for either.
    const size_t header = ip->ihl * 4u;
    if (static_cast<size_t>(got) < header + 4) continue;  // MSG_TRUNC: got is the full size
    const uint16_t source = static_cast<uint16_t>(packet[header] << 8 | packet[header + 1]);
    const uint16_t destination =
        static_cast<uint16_t>(packet[header + 2] << 8 | packet[header + 3]);
    const int64_t length = ntohs(ip->tot_len);
    std::lock_guard<std::mutex> hold(lock_);
    // The break credits a packet to one group at most; if its ports match both, kOurs takes it.
    for (int group : {kOurs, kVnc}) {
      const std::set<uint16_t>* ports = ip->protocol == IPPROTO_UDP   ? &udp_[group]
                                        : ip->protocol == IPPROTO_TCP ? &tcp_[group]
                                                                      : nullptr;
      if (ports && (ports->count(source) || ports->count(destination))) {
        bytes_[group] += length;
        break;
      }
    }
  }
}

std::set<uint16_t> OwnUdpPorts() {
  std::set<std::string> inodes;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      char target[64];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strncmp(target, "socket:[", 8) == 0) {
        // The 9 covers the eight characters of "socket:[" and the closing bracket: for
        // "socket:[12345]" n is 14, which leaves the five digits of the inode.
        inodes.insert(std::string(target + 8, static_cast<size_t>(n) - 9));
      }
    }
    closedir(dir);
  }
  std::set<uint16_t> ports;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = local.rfind(':');
      // The tables also list sockets of other processes, so only rows whose inode is among our
      // descriptors count. The port is the hexadecimal part after the colon: "0100007F:1F90" gives
      // 8080.
      if (colon == std::string::npos || !inodes.count(inode)) continue;
      ports.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return ports;
}

}  // namespace duvazedi
