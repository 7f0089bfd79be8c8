// The host side of the product, for tests of the helper's client through the real chain:
// a small private desktop (Xvfb, openbox, an xterm that appends each line typed into it
// to a file), a real Prosody with the real directory bot, the plug-in container running
// the host module, and the local user at the host page (Chromium through
// host_page_driver.mjs). RunClient runs zevodederi-client against it.
#ifndef TESTS_CLIENT_HOST_CHAIN_H_
#define TESTS_CLIENT_HOST_CHAIN_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/directory_bot_process.h"
#include "tests/support/piped_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_desktop.h"
#include "tests/support/x_desktop.h"

namespace duvazedi {

struct ClientRun {
  int status = -1;
  std::string out;
  std::string err;
};

class HostChain {
 public:
  static constexpr char kTypingWindow[] = "zv-typing";

  HostChain() = default;
  // On |wayland|'s desktop (a headless compositor, not started yet) instead of an X one.
  explicit HostChain(std::unique_ptr<TestDesktop> wayland) : wayland_(std::move(wayland)) {}
  HostChain(const HostChain&) = delete;
  HostChain& operator=(const HostChain&) = delete;
  ~HostChain();

  // Before Start: the directory gives support IDs this lifetime (its own default when 0).
  void set_code_lifetime(int seconds) { code_lifetime_ = seconds; }
  bool Start(int width, int height, std::string* error);

  // The X desktop; unused when the chain runs on a Wayland one.
  XDesktop& desktop() { return desktop_; }
  // The Wayland desktop, or null.
  TestDesktop* wayland() { return wayland_.get(); }
  ProsodyServer& server() { return *server_; }
  const std::string& work_dir() const { return work_; }
  // The lines the xterm received so far.
  std::string TypedLines() const;

  // The local user presses Share; the access code the page shows, or empty with |error|.
  std::string Share(std::string* error);
  // Presses Stop Sharing and waits until the page is idle.
  bool StopSharing(std::string* error);
  // Waits until the page is idle (a helper that left ends the episode).
  bool WaitIdle(std::string* error);
  // Ticks or clears the page's "only watch" box.
  bool SetWatchOnly(bool watch_only, std::string* error);
  // What the idle page says about this desktop before Share ("" for nothing); false with
  // |error|.
  bool DesktopNotice(std::string* notice, std::string* error);
  // The page's state number now, or -1 with |error|.
  int PageState(std::string* error);
  // The process that runs the host module (the plug-in container).
  pid_t host_pid() const { return container_.pid(); }

  // The client's command line up to its own options: the helper's sign-in and the
  // directory, and --access-code-file FILE with |code| in it (mode 0600).
  std::vector<std::string> ClientArgs(const std::string& code);
  // Runs zevodederi-client with |args| (see ClientArgs) and |env| added, waiting at most
  // |seconds|.
  ClientRun RunClient(const std::vector<std::string>& args, int seconds,
                      const std::vector<std::string>& env = {});
  // Starts it without waiting.
  std::unique_ptr<PipedProcess> StartClient(const std::vector<std::string>& args,
                                            const std::vector<std::string>& env,
                                            const std::string& stderr_path);

 private:
  std::string Ask(const std::string& command, int seconds, std::string* error);
  std::vector<std::string> Environment() const;

  XDesktop desktop_;
  std::unique_ptr<TestDesktop> wayland_;
  std::unique_ptr<ProsodyServer> server_;
  std::unique_ptr<DirectoryBotProcess> bot_;
  PipedProcess container_;
  PipedProcess page_;
  std::string work_;
  int runs_ = 0;
  int code_lifetime_ = 0;
};

}  // namespace duvazedi

#endif  // TESTS_CLIENT_HOST_CHAIN_H_
