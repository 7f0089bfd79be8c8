// A private Xvfb server for tests: started on a display number it picks itself, stopped
// with the object.
#ifndef TESTS_SUPPORT_XVFB_PROCESS_H_
#define TESTS_SUPPORT_XVFB_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace duvazedi {

class XvfbProcess {
 public:
  XvfbProcess() = default;
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;
  ~XvfbProcess();

  // Starts "Xvfb -screen 0 <screen>" (e.g. "640x480x24") and waits until it accepts
  // connections. False, with the reason in error(), when it could not start in time.
  // |extra_args| go to the server as they are (e.g. "-extension", "DAMAGE").
  bool Start(const std::string& screen, const std::vector<std::string>& extra_args = {});
  void Stop();

  // ":N" once started.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  // The server's process, for measuring what it costs; -1 when not running.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_XVFB_PROCESS_H_
