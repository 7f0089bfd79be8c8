// x0vncserver sharing an X display, run as a black box for comparison (TigerVNC's
// scraping server; none of its code is used), and a free loopback port to give it.
#ifndef BENCH_DESKTOP_VNC_SERVER_H_
#define BENCH_DESKTOP_VNC_SERVER_H_

#include <sys/types.h>

#include <string>

namespace duvazedi {

// A loopback TCP port nobody listens on now.
int FreeTcpPort();

class VncServer {
 public:
  VncServer() = default;
  VncServer(const VncServer&) = delete;
  VncServer& operator=(const VncServer&) = delete;
  // Ends the server and the wrapper that runs it (their own process group).
  ~VncServer();

  // Starts x0vncserver on |display|, listening on 127.0.0.1:|port| without security.
  bool Start(const std::string& display, int port);
  // The wrapper's process; the server is its child.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace duvazedi

#endif  // BENCH_DESKTOP_VNC_SERVER_H_
