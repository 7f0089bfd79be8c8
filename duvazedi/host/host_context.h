// The host's threads and the single place where components ask which thread does what:
//
//   network thread  (JingleThread)            signalling, sessions, channels, the host
//   "ZevodederiMainThread"                    desktop environment creation, screen capture
//   "ZevodederiEncodeThread"                  video encoding
//   "ZevodederiDesktopThread"                 input injection, desktop switching
//   UI task runner (not owned)                the plug-in thread; windows and script calls
//   I/O task runner (not owned, may be null)  handed to the session event executor
//
// Owned by the script object, created and started there, destroyed with it. Accessors may
// be called from any thread once Start has returned; what they return lives as long as the
// context. The three named threads are handed out as message loops (valid while the thread
// runs), the others as task runners. Every operation is virtual so tests may substitute.
#ifndef DUVAZEDI_HOST_HOST_CONTEXT_H_
#define DUVAZEDI_HOST_HOST_CONTEXT_H_

#include <memory>

#include "base/message_loop_proxy.h"
#include "base/thread.h"
#include "duvazedi/jingle_glue/jingle_thread.h"

namespace duvazedi {

class HostContext {
 public:
  HostContext(scoped_refptr<base::MessageLoopProxy> io_message_loop,
              scoped_refptr<base::MessageLoopProxy> ui_message_loop);
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;
  // Drops the task runners, stops the desktop, encode and main threads, then the network
  // thread last, so that work the others post to it while stopping still runs.
  virtual ~HostContext();

  // Starts the main, encode, network and desktop threads in that order and stops at the
  // first that fails (answering false); threads already started run until destruction.
  virtual bool Start();

  virtual JingleThread* jingle_thread();
  virtual base::MessageLoopProxy* io_message_loop();
  virtual base::MessageLoopProxy* ui_message_loop();
  virtual base::MessageLoop* main_message_loop();
  virtual base::MessageLoop* encode_message_loop();
  virtual base::MessageLoopProxy* network_message_loop();
  virtual base::MessageLoop* desktop_message_loop();

 protected:
  // Uses the given (unstarted) thread objects instead of creating its own.
  HostContext(scoped_refptr<base::MessageLoopProxy> io_message_loop,
              scoped_refptr<base::MessageLoopProxy> ui_message_loop,
              std::unique_ptr<JingleThread> jingle_thread,
              std::unique_ptr<base::Thread> main_thread,
              std::unique_ptr<base::Thread> encode_thread,
              std::unique_ptr<base::Thread> desktop_thread);

 private:
  std::unique_ptr<JingleThread> jingle_thread_;
  std::unique_ptr<base::Thread> main_thread_;
  std::unique_ptr<base::Thread> encode_thread_;
  std::unique_ptr<base::Thread> desktop_thread_;
  scoped_refptr<base::MessageLoopProxy> io_message_loop_;
  scoped_refptr<base::MessageLoopProxy> ui_message_loop_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_HOST_CONTEXT_H_
