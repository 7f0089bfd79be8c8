// The network thread. One OS thread runs a GLib main context (libnice agents, XMPP
// socket watches, GLib timeouts) and the project's MessageLoop as one loop: the loop's
// pump is the context, so GLib sources and posted tasks run one at a time on this thread.
//
// Start and Stop are called by the owner (the host context) on another thread; both
// block. After Start returns, message_loop(), message_loop_proxy() and context() are
// valid until Stop. Stop lets everything already due run (posted tasks and GLib sources
// that are ready now), drops delayed tasks that are not due yet, and joins the thread.
// Other threads reach it only by posting through message_loop_proxy(), which wakes the
// context's poll; the proxy stays valid after Stop and then refuses tasks.
#ifndef DUVAZEDI_JINGLE_GLUE_JINGLE_THREAD_H_
#define DUVAZEDI_JINGLE_GLUE_JINGLE_THREAD_H_

#include "base/thread.h"

typedef struct _GMainContext GMainContext;

namespace duvazedi {

class JingleThread : public base::Thread {
 public:
  JingleThread();
  ~JingleThread() override;

  // Always runs a GLib loop, whatever loop type |options| asks for.
  bool StartWithOptions(const Options& options) override;

  // The context the thread runs, and the thread-default context inside its tasks; null
  // when not running.
  GMainContext* context() const;

 protected:
  const char* stop_task_name() const override { return "duvazedi::JingleThread::Stop"; }
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_JINGLE_THREAD_H_
