// The load generator's loop: epoll over many non-blocking descriptors and a heap of
// timers, one thread, no locks. Thousands of connections cost a descriptor and a small
// object each; nothing here allocates per event.
//
//   EventLoop loop;
//   loop.Watch(fd, EPOLLIN | EPOLLOUT, &handler);
//   loop.After(base::TimeDelta::FromSeconds(1), [] { ... });
//   loop.RunUntil(deadline);
//
// Handlers are not owned; a handler removes its descriptor (Forget) before it goes.
// Timers cannot be cancelled: their tasks check whether they still matter.
#ifndef TOOLS_LOAD_EVENT_LOOP_H_
#define TOOLS_LOAD_EVENT_LOOP_H_

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "base/time.h"

namespace duvazedi {

class EventLoop {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // |events| as epoll reports them (EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP).
    virtual void OnEvents(uint32_t events) = 0;
  };

  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  bool ok() const { return epoll_fd_ >= 0; }
  void Watch(int fd, uint32_t events, Handler* handler);
  void Change(int fd, uint32_t events, Handler* handler);
  void Forget(int fd);

  void After(base::TimeDelta delay, std::function<void()> task);
  // Runs events and due timers until |deadline| (on the monotonic clock) or Quit.
  void RunUntil(base::TimeTicks deadline);
  void Quit() { quit_ = true; }
  // The time at the start of the current turn.
  base::TimeTicks now() const { return now_; }

 private:
  struct Timer {
    base::TimeTicks due;
    uint64_t sequence;
    std::function<void()> task;
    bool operator>(const Timer& other) const {
      return due != other.due ? due > other.due : sequence > other.sequence;
    }
  };

  int epoll_fd_ = -1;
  bool quit_ = false;
  uint64_t next_sequence_ = 0;
  base::TimeTicks now_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
};

}  // namespace duvazedi

#endif  // TOOLS_LOAD_EVENT_LOOP_H_
