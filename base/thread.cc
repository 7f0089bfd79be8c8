#include "base/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "base/logging.h"

namespace base {

void SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() { Stop(); }

bool Thread::StartWithOptions(const Options& options) {
  DCHECK(!thread_.joinable());
  started_.Reset();
  try {
    thread_ = std::thread(&Thread::ThreadMain, this, options);
  } catch (const std::system_error& e) {
    LOG(ERROR) << "Cannot start thread " << name_ << ": " << e.what();
    return false;
  }
  started_.Wait();
  return true;
}

void Thread::ThreadMain(Options options) {
  SetCurrentThreadName(name_);
  tid_ = static_cast<pid_t>(syscall(SYS_gettid));
  MessageLoop loop(options.message_loop_type, options.tick_clock);
  message_loop_proxy_ = loop.message_loop_proxy();
  message_loop_ = &loop;
  Init();
  started_.Signal();
  loop.Run();
  CleanUp();
  message_loop_ = nullptr;
}

void Thread::Stop() {
  if (!thread_.joinable()) return;
  CHECK(thread_.get_id() != std::this_thread::get_id());
  // message_loop_ is not read here: the thread clears it when its loop ends, which may
  // already be happening if the loop was told to quit from inside. If the loop is gone the
  // post is refused, which is fine.
  message_loop_proxy_->PostTask(stop_task_name(),
                                Closure([] { MessageLoop::current()->QuitWhenIdle(); }));
  thread_.join();
}

}  // namespace base
