// The secrets that open the bridge to the plug-in, and the check of the page's hello.
//
// Another local user can run a server on 127.0.0.1 too, and the local user's browser can
// be led to it. Cookies ignore ports, so such a server would receive any cookie of ours;
// what the browser keeps for one origin (scheme, host and port) it gives no other. So:
// - the printed address carries a one-use ticket in its fragment, which the browser never
//   sends to any server and hands only to the script of the page at that origin;
// - the page presents it in its first WebSocket message, {"op":"hello","ticket":T}, and
//   gets in exchange the run's session key, which it keeps in its tab's session storage
//   (that origin's alone) to present on a reload: {"op":"hello","session":S};
// - nothing on a command line carries either (`--open` opens a private file that does).
// A plain program can forge any header, but it has neither secret.
//
// Used on the web server's thread only.
#ifndef TOOLS_PLUGIN_CONTAINER_PAGE_GATE_H_
#define TOOLS_PLUGIN_CONTAINER_PAGE_GATE_H_

#include <string>

namespace duvazedi {

// 32 random bytes from the kernel, as hex.
std::string RandomSecret();

class PageGate {
 public:
  enum class Answer {
    kOpen,     // the bridge opens for this page
    kUsed,     // the ticket again: the address was used already
    kUnknown,  // no secret of ours
  };

  PageGate();
  PageGate(const PageGate&) = delete;
  PageGate& operator=(const PageGate&) = delete;

  const std::string& ticket() const { return ticket_; }

  // Checks the page's first message. On kOpen with the ticket, |session| gets the key that
  // the page keeps for its reloads (left empty when the page presented that key itself).
  Answer Check(const std::string& hello, std::string* session);

 private:
  const std::string ticket_;
  const std::string session_;
  bool ticket_used_ = false;
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_PAGE_GATE_H_
