/*
 * Owns the host's four threads and keeps the I/O and UI task runners it was given, handing all six
 * out through plain accessors. The public constructor makes the thread objects and passes them to
 * the protected one, through which a subclass can supply its own. No thread runs until Start;
 * destruction stops them one by one, the network thread last.
 */
#include "duvazedi/host/host_context.h"

#include "base/logging.h"

namespace duvazedi {

HostContext::HostContext(scoped_refptr<base::MessageLoopProxy> io_message_loop,
                         scoped_refptr<base::MessageLoopProxy> ui_message_loop)
    : HostContext(std::move(io_message_loop), std::move(ui_message_loop),
                  std::make_unique<JingleThread>(),
                  std::make_unique<base::Thread>("ZevodederiMainThread"),
                  std::make_unique<base::Thread>("ZevodederiEncodeThread"),
                  std::make_unique<base::Thread>("ZevodederiDesktopThread")) {}

HostContext::HostContext(scoped_refptr<base::MessageLoopProxy> io_message_loop,
                         scoped_refptr<base::MessageLoopProxy> ui_message_loop,
                         std::unique_ptr<JingleThread> jingle_thread,
                         std::unique_ptr<base::Thread> main_thread,
                         std::unique_ptr<base::Thread> encode_thread,
                         std::unique_ptr<base::Thread> desktop_thread)
    : jingle_thread_(std::move(jingle_thread)),
      main_thread_(std::move(main_thread)),
      encode_thread_(std::move(encode_thread)),
      desktop_thread_(std::move(desktop_thread)),
      io_message_loop_(std::move(io_message_loop)),
      ui_message_loop_(std::move(ui_message_loop)) {
  // The four threads are used unchecked from here on. The task runners are not tested, as the I/O
  // one may be null.
  CHECK(jingle_thread_ && main_thread_ && encode_thread_ && desktop_thread_);
}

HostContext::~HostContext() {
  // From here on both runner accessors answer null, so work still finishing on the threads below
  // must not count on them.
  ui_message_loop_ = nullptr;
  io_message_loop_ = nullptr;
  // Stop before destroying: a thread object must not change while its thread still runs.
  desktop_thread_->Stop();
  desktop_thread_.reset();
  encode_thread_->Stop();
  encode_thread_.reset();
  main_thread_->Stop();
  main_thread_.reset();
  jingle_thread_->Stop();
  jingle_thread_.reset();
}

bool HostContext::Start() {
  // The && chain ends at the first failure, so the threads after it are not started; the
  // destructor still calls Stop on all four, started or not.
  return main_thread_->Start() && encode_thread_->Start() && jingle_thread_->Start() &&
         desktop_thread_->Start();
}

JingleThread* HostContext::jingle_thread() { return jingle_thread_.get(); }

base::MessageLoopProxy* HostContext::io_message_loop() { return io_message_loop_.get(); }

base::MessageLoopProxy* HostContext::ui_message_loop() { return ui_message_loop_.get(); }

base::MessageLoop* HostContext::main_message_loop() { return main_thread_->message_loop(); }

base::MessageLoop* HostContext::encode_message_loop() { return encode_thread_->message_loop(); }

base::MessageLoopProxy* HostContext::network_message_loop() {
  return jingle_thread_->message_loop_proxy().get();
}

base::MessageLoop* HostContext::desktop_message_loop() { return desktop_thread_->message_loop(); }

}  // namespace duvazedi
