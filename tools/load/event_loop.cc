#include "tools/load/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace duvazedi {

namespace {
constexpr int kEventsPerTurn = 512;
}  // namespace

EventLoop::EventLoop() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), now_(base::TimeTicks::Now()) {}

EventLoop::~EventLoop() {
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void EventLoop::Watch(int fd, uint32_t events, Handler* handler) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = handler;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event);
}

void EventLoop::Change(int fd, uint32_t events, Handler* handler) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = handler;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event);
}

void EventLoop::Forget(int fd) { epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr); }

void EventLoop::After(base::TimeDelta delay, std::function<void()> task) {
  timers_.push(Timer{base::TimeTicks::Now() + delay, next_sequence_++, std::move(task)});
}

void EventLoop::RunUntil(base::TimeTicks deadline) {
  quit_ = false;
  epoll_event events[kEventsPerTurn];
  while (!quit_) {
    now_ = base::TimeTicks::Now();
    if (now_ >= deadline) return;
    while (!timers_.empty() && timers_.top().due <= now_ && !quit_) {
      std::function<void()> task = std::move(const_cast<Timer&>(timers_.top()).task);
      timers_.pop();
      task();
    }
    if (quit_) return;
    base::TimeTicks wake = deadline;
    if (!timers_.empty()) wake = std::min(wake, timers_.top().due);
    const int64_t wait_ms =
        std::max<int64_t>(0, ((wake - base::TimeTicks::Now()).InMicroseconds() + 999) / 1000);
    const int count = epoll_wait(epoll_fd_, events, kEventsPerTurn,
                                 static_cast<int>(std::min<int64_t>(wait_ms, 1000)));
    if (count < 0 && errno != EINTR) return;
    now_ = base::TimeTicks::Now();
    for (int i = 0; i < count; ++i) {
      static_cast<Handler*>(events[i].data.ptr)->OnEvents(events[i].events);
    }
  }
}

}  // namespace duvazedi
