#include "base/message_pump_glib.h"

#include <glib.h>

#include "base/logging.h"

namespace base {
namespace {

struct WorkSource {
  GSource source;
  MessagePumpGlib* pump;
};

gboolean WorkSourcePrepare(GSource* source, gint* timeout_ms) {
  auto* pump = reinterpret_cast<WorkSource*>(source)->pump;
  *timeout_ms = pump->TimeoutForPoll();
  return pump->HasPendingWork();
}

gboolean WorkSourceCheck(GSource* source) {
  return reinterpret_cast<WorkSource*>(source)->pump->HasPendingWork();
}

gboolean WorkSourceDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<WorkSource*>(source)->pump->DispatchWork();
  return TRUE;
}

GSourceFuncs g_work_source_funcs = {WorkSourcePrepare, WorkSourceCheck, WorkSourceDispatch,
                                    nullptr,           nullptr,         nullptr};

// How many already-due GLib dispatches the pump allows itself when it quits; bounds the
// drain if some source is permanently ready.
constexpr int kMaxDrainIterations = 1000;

}  // namespace

MessagePumpGlib::MessagePumpGlib(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_new()) {
  work_source_ = g_source_new(&g_work_source_funcs, sizeof(WorkSource));
  reinterpret_cast<WorkSource*>(work_source_)->pump = this;
  // A task may run a nested loop (RunUntilIdle inside a task); the source must then be
  // dispatched from the inner iteration as well.
  g_source_set_can_recurse(work_source_, TRUE);
  g_source_attach(work_source_, context_);
  // The context is the thread's default for the pump's whole life, not only while it
  // runs: GLib and GIO calls made on this thread between runs (an async connect started
  // before the loop spins) must attach their sources here, not to the global context.
  g_main_context_push_thread_default(context_);
}

MessagePumpGlib::~MessagePumpGlib() {
  g_main_context_pop_thread_default(context_);
  g_source_destroy(work_source_);
  g_source_unref(work_source_);
  g_main_context_unref(context_);
}

void MessagePumpGlib::Run(Delegate* delegate) {
  g_main_context_push_thread_default(context_);
  Delegate* previous = delegate_;
  delegate_ = delegate;
  keep_running_ = true;
  // Look at the queues once on entry: a previous run may have quit with tasks left behind
  // whose post did not wake the pump (the queue was not empty then).
  work_scheduled_.store(true, std::memory_order_release);
  while (keep_running_) g_main_context_iteration(context_, TRUE);
  // Whatever GLib already has due (socket readiness, zero timeouts) still runs once.
  for (int i = 0; i < kMaxDrainIterations && g_main_context_iteration(context_, FALSE); ++i) {
  }
  delegate_ = previous;
  keep_running_ = true;
  g_main_context_pop_thread_default(context_);
}

void MessagePumpGlib::Quit() { keep_running_ = false; }

void MessagePumpGlib::ScheduleWork() {
  work_scheduled_.store(true, std::memory_order_release);
  wakeups_.fetch_add(1, std::memory_order_relaxed);
  g_main_context_wakeup(context_);
}

void MessagePumpGlib::ScheduleDelayedWork(TimeTicks delayed_work_time) {
  delayed_work_time_ = delayed_work_time;
}

int MessagePumpGlib::TimeoutForPoll() {
  // Until Run, the work waits: someone else iterating the context must not spin on it.
  if (!delegate_) return -1;
  if (work_scheduled_.load(std::memory_order_acquire)) return 0;
  if (delayed_work_time_.is_null()) return -1;
  TimeDelta wait = delayed_work_time_ - delegate_->NowTicks();
  if (wait <= TimeDelta()) return 0;
  int64_t ms = wait.InMillisecondsRoundedUp();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

bool MessagePumpGlib::HasPendingWork() {
  if (!delegate_) return false;
  if (work_scheduled_.load(std::memory_order_acquire)) return true;
  return !delayed_work_time_.is_null() && delayed_work_time_ <= delegate_->NowTicks();
}

void MessagePumpGlib::DispatchWork() {
  if (!delegate_) {
    // Not running (the context is being iterated by someone else): leave the work queued.
    return;
  }
  work_scheduled_.store(false, std::memory_order_release);
  bool did_work = delegate_->DoWork();
  if (!keep_running_) return;
  did_work |= delegate_->DoDelayedWork(&delayed_work_time_);
  if (!keep_running_) return;
  if (!did_work) did_work = delegate_->DoIdleWork();
  // Come back on the next iteration, letting other GLib sources run in between.
  if (did_work) work_scheduled_.store(true, std::memory_order_release);
}

}  // namespace base
