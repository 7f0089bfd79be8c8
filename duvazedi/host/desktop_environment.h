// The two objects through which the host touches the local desktop: the screen capturer
// and the input injector.
#ifndef DUVAZEDI_HOST_DESKTOP_ENVIRONMENT_H_
#define DUVAZEDI_HOST_DESKTOP_ENVIRONMENT_H_

#include <memory>
#include <type_traits>
#include <utility>

#include "duvazedi/host/capturer.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/input_stub.h"

namespace duvazedi {

class HostContext;
class ZevodederiHost;

// Made once per sharing episode (on the main host thread) and kept by its owner until the
// host that uses it has shut down. The host registers itself in its constructor and hands
// the capturer and the injector to every client session and to the screen recorder; the
// capturer is then used on the capture thread, the injector from the network thread (it
// posts to the desktop thread itself).
class DesktopEnvironment {
 public:
  // |event_executor| offers both protocol::ClipboardStub and protocol::InputStub; the
  // environment owns it, as it owns |capturer|.
  template <typename Injector>
  DesktopEnvironment(HostContext* context, std::unique_ptr<Capturer> capturer,
                     std::unique_ptr<Injector> event_executor)
      : context_(context),
        capturer_(std::move(capturer)),
        clipboard_stub_(event_executor.get()),
        input_stub_(event_executor.get()),
        event_executor_(std::move(event_executor)) {
    static_assert(std::is_base_of_v<protocol::ClipboardStub, Injector> &&
                      std::is_base_of_v<protocol::InputStub, Injector>,
                  "the input injector takes clipboard, key and mouse events");
  }
  DesktopEnvironment(const DesktopEnvironment&) = delete;
  DesktopEnvironment& operator=(const DesktopEnvironment&) = delete;
  ~DesktopEnvironment();

  Capturer* capturer() const { return capturer_.get(); }
  // The injector, seen as each of its two interfaces.
  protocol::ClipboardStub* clipboard_stub() const { return clipboard_stub_; }
  protocol::InputStub* input_stub() const { return input_stub_; }

  HostContext* context() const { return context_; }
  ZevodederiHost* host() const { return host_; }
  // Called by the host's constructor; not owned.
  void set_host(ZevodederiHost* host) { host_ = host; }

 private:
  ZevodederiHost* host_ = nullptr;
  HostContext* const context_;
  std::unique_ptr<Capturer> capturer_;
  protocol::ClipboardStub* const clipboard_stub_;
  protocol::InputStub* const input_stub_;
  // Owns the injector whatever its concrete type; the two pointers above view it.
  std::shared_ptr<void> event_executor_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_DESKTOP_ENVIRONMENT_H_
