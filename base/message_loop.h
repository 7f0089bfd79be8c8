// A thread's task loop. Tasks run one at a time in the order posted; delayed tasks run
// once their delay has passed, those due at the same time in the order posted. A thread
// has at most one loop; the loop belongs to the thread that constructs it.
//
// Posting (PostTask, or through message_loop_proxy()) is allowed from any thread. Run,
// Quit, QuitWhenIdle and RunUntilIdle are called on the loop's own thread.
//
// Delays are measured on the loop's TickClock, real time unless one is given at
// construction (a test clock must outlive the loop). Advancing a test clock wakes the
// loop, which then runs what became due:
//   base::TestTickClock clock;
//   base::MessageLoop loop(base::MessageLoop::TYPE_DEFAULT, &clock);
//   timer.Start(base::TimeDelta::FromMinutes(10), task);
//   clock.Advance(base::TimeDelta::FromMinutes(10));
//   loop.RunUntilIdle();  // task has run
#ifndef BASE_MESSAGE_LOOP_H_
#define BASE_MESSAGE_LOOP_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/callback.h"
#include "base/message_loop_proxy.h"
#include "base/message_pump.h"
#include "base/tick_clock.h"
#include "base/time.h"

typedef struct _GMainContext GMainContext;

namespace base {

class MessageLoopProxyImpl;

class MessageLoop : public MessagePump::Delegate, private TickClock::Observer {
 public:
  enum Type {
    TYPE_DEFAULT,  // condition-variable pump
    TYPE_GLIB,     // runs a private GMainContext as the thread-default context
  };

  // |clock| null means real time.
  explicit MessageLoop(Type type = TYPE_DEFAULT, const TickClock* clock = nullptr);
  // A loop over a custom pump (type TYPE_DEFAULT unless the pump is a MessagePumpGlib).
  explicit MessageLoop(std::unique_ptr<MessagePump> pump, const TickClock* clock = nullptr);
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;
  ~MessageLoop() override;

  // The loop of the calling thread, or null.
  static MessageLoop* current();

  void PostTask(const char* name, OnceClosure task);
  void PostDelayedTask(const char* name, OnceClosure task, int64_t delay_ms);
  void PostDelayedTask(const char* name, OnceClosure task, TimeDelta delay);

  void Run();
  // Runs until nothing is due, then returns (delayed tasks not yet due stay queued).
  void RunUntilIdle();
  // Run returns after the task in progress.
  void Quit();
  // Run returns once no task is due: everything posted before, and what it posts without
  // delay, still runs; delayed tasks not yet due are dropped when the loop is destroyed.
  void QuitWhenIdle();
  // A closure that calls QuitWhenIdle on this loop; post it from any thread.
  Closure QuitClosure();

  scoped_refptr<MessageLoopProxy> message_loop_proxy() const;
  Type type() const { return type_; }
  MessagePump* pump() const { return pump_.get(); }
  // The clock delays are measured on; code on this loop that compares times reads it too.
  const TickClock* tick_clock() const { return clock_; }
  // The GLib context a TYPE_GLIB loop runs; null for other loops.
  GMainContext* glib_context() const;
  bool BelongsToCurrentThread() const { return std::this_thread::get_id() == thread_id_; }
  // Name of the task running now (null between tasks); loop thread only.
  const char* current_task_name() const { return current_task_name_; }

  // Observers learn, on the loop's thread, that the loop is going away.
  class DestructionObserver {
   public:
    virtual void WillDestroyCurrentMessageLoop() = 0;

   protected:
    virtual ~DestructionObserver() = default;
  };
  void AddDestructionObserver(DestructionObserver* observer);
  void RemoveDestructionObserver(DestructionObserver* observer);

 private:
  struct PendingTask {
    OnceClosure task;
    const char* name;
    TimeTicks delayed_run_time;  // null for immediate tasks
    uint64_t sequence_num;
    // std::priority_queue is a max-heap: "less" means "runs later".
    bool operator<(const PendingTask& other) const {
      if (delayed_run_time != other.delayed_run_time)
        return delayed_run_time > other.delayed_run_time;
      return sequence_num > other.sequence_num;
    }
  };

  void Init();
  void RunInternal(bool until_idle);
  void AddToIncomingQueue(const char* name, OnceClosure task, TimeDelta delay);
  void ReloadWorkQueue();
  void RunTask(PendingTask& pending);
  void DeletePendingTasks();

  // MessagePump::Delegate:
  bool DoWork() override;
  bool DoDelayedWork(TimeTicks* next_delayed_work_time) override;
  bool DoIdleWork() override;
  TimeTicks NowTicks() const override { return clock_->NowTicks(); }

  // TickClock::Observer (any thread):
  void OnClockAdvanced() override { pump_->ScheduleWork(); }

  friend class MessageLoopProxyImpl;

  Type type_;
  const TickClock* const clock_;
  std::unique_ptr<MessagePump> pump_;
  std::thread::id thread_id_;
  scoped_refptr<MessageLoopProxyImpl> proxy_;

  std::mutex incoming_lock_;
  std::vector<PendingTask> incoming_queue_;  // Guarded by incoming_lock_.
  uint64_t next_sequence_num_ = 0;           // Guarded by incoming_lock_.

  std::deque<PendingTask> work_queue_;
  std::priority_queue<PendingTask> delayed_work_queue_;
  TimeTicks recent_time_;
  bool quit_when_idle_ = false;
  bool quit_now_ = false;
  int run_depth_ = 0;
  const char* current_task_name_ = nullptr;
  std::vector<DestructionObserver*> destruction_observers_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_H_
