// A named OS thread running its own MessageLoop.
//
// Start returns once the loop exists. Stop asks the loop to quit once the tasks already
// due have run (delayed tasks not yet due are dropped) and joins the thread; it must not
// be called on the thread itself. Start, Stop and the destructor are called from one
// owning thread. A subclass that overrides Init or CleanUp calls Stop in its own
// destructor: the thread may still be calling them while the subclass part is destroyed.
#ifndef BASE_THREAD_H_
#define BASE_THREAD_H_

#include <sys/types.h>

#include <string>
#include <thread>

#include "base/message_loop.h"
#include "base/waitable_event.h"

namespace base {

class Thread {
 public:
  struct Options {
    MessageLoop::Type message_loop_type = MessageLoop::TYPE_DEFAULT;
    // The clock the thread's loop schedules by; null means real time. Must outlive the
    // thread.
    const TickClock* tick_clock = nullptr;
  };

  explicit Thread(std::string name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread();

  bool Start() { return StartWithOptions(Options()); }
  virtual bool StartWithOptions(const Options& options);
  void Stop();

  // Valid between Start and Stop.
  MessageLoop* message_loop() const { return message_loop_; }
  // Kept after Stop; posting to it then answers false.
  scoped_refptr<MessageLoopProxy> message_loop_proxy() const { return message_loop_proxy_; }
  const std::string& thread_name() const { return name_; }
  bool IsRunning() const { return message_loop_ != nullptr; }
  // The kernel thread id, once started.
  pid_t thread_id() const { return tid_; }

 protected:
  // On the new thread, just before and just after the loop runs.
  virtual void Init() {}
  virtual void CleanUp() {}
  // The name of the quit task Stop posts (it shows in verbose logs).
  virtual const char* stop_task_name() const { return "base::Thread::Stop"; }

 private:
  void ThreadMain(Options options);

  const std::string name_;
  std::thread thread_;
  WaitableEvent started_{true, false};
  MessageLoop* message_loop_ = nullptr;
  scoped_refptr<MessageLoopProxy> message_loop_proxy_;
  pid_t tid_ = 0;
};

// Sets the calling thread's OS name (truncated to the 15 characters Linux keeps).
void SetCurrentThreadName(const std::string& name);

}  // namespace base

#endif  // BASE_THREAD_H_
