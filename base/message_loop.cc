#include "base/message_loop.h"

#include <algorithm>

#include "base/logging.h"
#include "base/message_pump_default.h"
#include "base/message_pump_glib.h"

namespace base {
namespace {
thread_local MessageLoop* g_current_loop = nullptr;
}

// The proxy outlives its loop; after the loop goes, posting answers false.
class MessageLoopProxyImpl : public MessageLoopProxy {
 public:
  explicit MessageLoopProxyImpl(MessageLoop* loop) : loop_(loop), thread_id_(loop->thread_id_) {}

  bool PostDelayedTask(const char* name, OnceClosure task, TimeDelta delay) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loop_) return false;
    loop_->AddToIncomingQueue(name, std::move(task), delay);
    return true;
  }

  bool BelongsToCurrentThread() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return loop_ && std::this_thread::get_id() == thread_id_;
  }

  void WillDestroyCurrentMessageLoop() {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = nullptr;
  }

 private:
  std::mutex mutex_;
  MessageLoop* loop_;  // Guarded by mutex_; cleared when the loop is destroyed.
  const std::thread::id thread_id_;
};

scoped_refptr<MessageLoopProxy> MessageLoopProxy::current() {
  MessageLoop* loop = MessageLoop::current();
  return loop ? loop->message_loop_proxy() : nullptr;
}

MessageLoop::MessageLoop(Type type, const TickClock* clock)
    : type_(type), clock_(clock ? clock : DefaultTickClock::GetInstance()) {
  if (type == TYPE_GLIB) {
    pump_ = std::make_unique<MessagePumpGlib>();
  } else {
    pump_ = std::make_unique<MessagePumpDefault>();
  }
  Init();
}

MessageLoop::MessageLoop(std::unique_ptr<MessagePump> pump, const TickClock* clock)
    : type_(dynamic_cast<MessagePumpGlib*>(pump.get()) ? TYPE_GLIB : TYPE_DEFAULT),
      clock_(clock ? clock : DefaultTickClock::GetInstance()),
      pump_(std::move(pump)) {
  Init();
}

void MessageLoop::Init() {
  CHECK(!g_current_loop);  // A thread has at most one loop.
  g_current_loop = this;
  thread_id_ = std::this_thread::get_id();
  proxy_ = new MessageLoopProxyImpl(this);
  clock_->AddObserver(this);
}

MessageLoop::~MessageLoop() {
  DCHECK(BelongsToCurrentThread());
  clock_->RemoveObserver(this);
  for (DestructionObserver* observer : std::vector<DestructionObserver*>(destruction_observers_)) {
    observer->WillDestroyCurrentMessageLoop();
  }
  proxy_->WillDestroyCurrentMessageLoop();
  // Destroying a task may post another (a released object posting its clean-up); repeat
  // until the queues stay empty, with a bound in case tasks keep reposting forever.
  for (int i = 0; i < 100; ++i) {
    DeletePendingTasks();
    std::lock_guard<std::mutex> lock(incoming_lock_);
    if (incoming_queue_.empty()) break;
  }
  g_current_loop = nullptr;
}

void MessageLoop::DeletePendingTasks() {
  std::vector<PendingTask> incoming;
  {
    std::lock_guard<std::mutex> lock(incoming_lock_);
    incoming.swap(incoming_queue_);
  }
  incoming.clear();
  work_queue_.clear();
  while (!delayed_work_queue_.empty()) delayed_work_queue_.pop();
}

MessageLoop* MessageLoop::current() { return g_current_loop; }

void MessageLoop::PostTask(const char* name, OnceClosure task) {
  AddToIncomingQueue(name, std::move(task), TimeDelta());
}

void MessageLoop::PostDelayedTask(const char* name, OnceClosure task, int64_t delay_ms) {
  AddToIncomingQueue(name, std::move(task), TimeDelta::FromMilliseconds(delay_ms));
}

void MessageLoop::PostDelayedTask(const char* name, OnceClosure task, TimeDelta delay) {
  AddToIncomingQueue(name, std::move(task), delay);
}

void MessageLoop::AddToIncomingQueue(const char* name, OnceClosure task, TimeDelta delay) {
  PendingTask pending{std::move(task), name ? name : "", TimeTicks(), 0};
  if (delay > TimeDelta()) {
    // A huge delay saturates instead of wrapping into the past.
    TimeTicks now = clock_->NowTicks();
    TimeDelta headroom = TimeTicks::FromInternalValue(INT64_MAX) - now;
    pending.delayed_run_time =
        delay < headroom ? now + delay : TimeTicks::FromInternalValue(INT64_MAX);
  }
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(incoming_lock_);
    pending.sequence_num = next_sequence_num_++;
    was_empty = incoming_queue_.empty();
    incoming_queue_.push_back(std::move(pending));
  }
  // One wake-up per burst: only the post that makes the queue non-empty wakes the pump.
  // The pump outlives every poster: posts arrive under the proxy's lock or from the
  // loop's owner, and the loop clears its proxy before it goes.
  if (was_empty) pump_->ScheduleWork();
}

scoped_refptr<MessageLoopProxy> MessageLoop::message_loop_proxy() const { return proxy_; }

GMainContext* MessageLoop::glib_context() const {
  auto* glib = dynamic_cast<MessagePumpGlib*>(pump_.get());
  return glib ? glib->context() : nullptr;
}

void MessageLoop::Run() { RunInternal(false); }

void MessageLoop::RunUntilIdle() { RunInternal(true); }

void MessageLoop::RunInternal(bool until_idle) {
  DCHECK(BelongsToCurrentThread());
  // A nested run (a task running the loop) must not swallow the outer run's quit request.
  bool outer_quit_when_idle = quit_when_idle_;
  bool outer_quit_now = quit_now_;
  quit_now_ = false;
  quit_when_idle_ = false;
  if (until_idle) QuitWhenIdle();
  ++run_depth_;
  pump_->Run(this);
  --run_depth_;
  quit_now_ = outer_quit_now;
  quit_when_idle_ = outer_quit_when_idle;
}

void MessageLoop::Quit() {
  DCHECK(BelongsToCurrentThread());
  quit_now_ = true;
  pump_->Quit();
}

void MessageLoop::QuitWhenIdle() {
  DCHECK(BelongsToCurrentThread());
  quit_when_idle_ = true;
  // The pump must look at the queues once more even if nothing is posted: a GLib pump
  // would otherwise sleep on when this is called from a GLib source or before Run.
  pump_->ScheduleWork();
}

Closure MessageLoop::QuitClosure() {
  scoped_refptr<MessageLoopProxy> proxy = proxy_;
  MessageLoop* loop = this;
  // Runs as a task on this loop, so |loop| is alive when it runs.
  return Closure([loop] { loop->QuitWhenIdle(); });
}

void MessageLoop::ReloadWorkQueue() {
  if (!work_queue_.empty()) return;
  std::vector<PendingTask> incoming;
  {
    std::lock_guard<std::mutex> lock(incoming_lock_);
    if (incoming_queue_.empty()) return;
    incoming.swap(incoming_queue_);
  }
  for (PendingTask& task : incoming) work_queue_.push_back(std::move(task));
}

void MessageLoop::RunTask(PendingTask& pending) {
  current_task_name_ = pending.name;
  VLOG(3) << "Running task " << pending.name;
  OnceClosure task = std::move(pending.task);
  std::move(task).Run();
  current_task_name_ = nullptr;
}

bool MessageLoop::DoWork() {
  // After Quit nothing more runs, even if the pump dispatches once more while it winds down.
  if (quit_now_) return false;
  // A batch of delayed tasks only moves them to their queue. Until one batch runs a task,
  // take the next: the incoming queue is reloaded only once the work queue is empty, so
  // a task posted while delayed ones were left there (a delayed task that restarts a
  // timer) would otherwise wait for the next delayed task, its post having already used
  // up the pump's wake-up.
  for (;;) {
    ReloadWorkQueue();
    if (work_queue_.empty()) return false;
    bool did_work = false;
    // Run the batch taken from the incoming queue; new posts wait for the next round, so
    // a GLib pump gets to poll its sources between batches.
    size_t batch = work_queue_.size();
    while (batch-- > 0 && !work_queue_.empty()) {
      PendingTask pending = std::move(work_queue_.front());
      work_queue_.pop_front();
      if (!pending.delayed_run_time.is_null()) {
        bool earliest = delayed_work_queue_.empty() ||
                        pending.delayed_run_time < delayed_work_queue_.top().delayed_run_time;
        TimeTicks run_time = pending.delayed_run_time;
        delayed_work_queue_.push(std::move(pending));
        if (earliest) pump_->ScheduleDelayedWork(run_time);
        continue;
      }
      RunTask(pending);
      did_work = true;
      if (quit_now_) break;
    }
    if (did_work || !work_queue_.empty()) return true;
  }
}

bool MessageLoop::DoDelayedWork(TimeTicks* next_delayed_work_time) {
  if (delayed_work_queue_.empty() || quit_now_) {
    *next_delayed_work_time =
        delayed_work_queue_.empty() ? TimeTicks() : delayed_work_queue_.top().delayed_run_time;
    return false;
  }
  bool did_work = false;
  TimeTicks now = clock_->NowTicks();
  while (!delayed_work_queue_.empty() && delayed_work_queue_.top().delayed_run_time <= now &&
         !quit_now_) {
    PendingTask pending = std::move(const_cast<PendingTask&>(delayed_work_queue_.top()));
    delayed_work_queue_.pop();
    RunTask(pending);
    did_work = true;
    // Immediate tasks posted by a delayed task go before later delayed ones.
    ReloadWorkQueue();
    if (!work_queue_.empty()) break;
  }
  *next_delayed_work_time =
      delayed_work_queue_.empty() ? TimeTicks() : delayed_work_queue_.top().delayed_run_time;
  return did_work;
}

bool MessageLoop::DoIdleWork() {
  if (quit_when_idle_) {
    // Idle means: no immediate task queued and no delayed task due.
    ReloadWorkQueue();
    if (!work_queue_.empty()) return true;
    if (!delayed_work_queue_.empty() &&
        delayed_work_queue_.top().delayed_run_time <= clock_->NowTicks()) {
      return true;
    }
    pump_->Quit();
  }
  return false;
}

void MessageLoop::AddDestructionObserver(DestructionObserver* observer) {
  DCHECK(BelongsToCurrentThread());
  destruction_observers_.push_back(observer);
}

void MessageLoop::RemoveDestructionObserver(DestructionObserver* observer) {
  DCHECK(BelongsToCurrentThread());
  destruction_observers_.erase(
      std::remove(destruction_observers_.begin(), destruction_observers_.end(), observer),
      destruction_observers_.end());
}

}  // namespace base
