/*
 * Finds a free loopback port and runs x0vncserver in a process group of its own, which lives until
 * the VncServer object is destroyed.
 */
#include "bench/desktop/vnc_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "bench/desktop/desktop_workload.h"

namespace duvazedi {

int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, which makes the kernel choose a free one; getsockname then reads
  // the choice back into the same structure, in network byte order.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

VncServer::~VncServer() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);  // its own process group: the wrapper and the server
    waitpid(pid_, nullptr, 0);
  }
}

bool VncServer::Start(const std::string& display, int port) {
  pid_ = SpawnQuietGroup({"x0vncserver", "-display", display, "-rfbport", std::to_string(port),
                          "-SecurityTypes", "None", "-localhost", "-fg"});
  return pid_ > 0;
}

}  // namespace duvazedi
