#include "duvazedi/jingle_glue/jingle_thread.h"

namespace duvazedi {

JingleThread::JingleThread() : base::Thread("ZevodederiNetworkThread") {}

JingleThread::~JingleThread() {
  // Stop here rather than in the base destructor: the thread may still be calling this
  // object's virtual methods.
  Stop();
}

bool JingleThread::StartWithOptions(const Options& options) {
  Options glib = options;
  glib.message_loop_type = base::MessageLoop::TYPE_GLIB;
  return base::Thread::StartWithOptions(glib);
}

GMainContext* JingleThread::context() const {
  base::MessageLoop* loop = message_loop();
  return loop ? loop->glib_context() : nullptr;
}

}  // namespace duvazedi
