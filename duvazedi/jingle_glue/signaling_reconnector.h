// Connects a signal strategy again after it lost its connection, waiting longer after each
// failed attempt (1 s, 2 s, 4 s ... up to 30 s, each a little randomised so that many
// hosts losing one server do not all come back in the same second).
//
// The owner decides when: it asks for a reconnect when it hears DISCONNECTED and resets
// the back-off when it hears CONNECTED. Network thread only; the strategy must outlive
// this object. Destroying it cancels a planned attempt.
#ifndef DUVAZEDI_JINGLE_GLUE_SIGNALING_RECONNECTOR_H_
#define DUVAZEDI_JINGLE_GLUE_SIGNALING_RECONNECTOR_H_

#include "base/time.h"
#include "base/timer.h"

namespace duvazedi {

class SignalStrategy;

class SignalingReconnector {
 public:
  struct Options {
    base::TimeDelta first_delay = base::TimeDelta::FromSeconds(1);
    base::TimeDelta max_delay = base::TimeDelta::FromSeconds(30);
  };

  SignalingReconnector(SignalStrategy* strategy, Options options);
  explicit SignalingReconnector(SignalStrategy* strategy);
  SignalingReconnector(const SignalingReconnector&) = delete;
  SignalingReconnector& operator=(const SignalingReconnector&) = delete;
  ~SignalingReconnector();

  // Plans the next Connect and answers how long until it runs. With one already planned,
  // nothing changes and the answer is that attempt's delay.
  base::TimeDelta ScheduleReconnect();
  // The connection is up: the next loss starts again from the first delay.
  void Reset();
  // Drops a planned attempt (the owner is shutting down).
  void Cancel();
  bool pending() const { return timer_.IsRunning(); }
  int attempts() const { return attempts_; }

 private:
  void Reconnect();

  SignalStrategy* const strategy_;
  const Options options_;
  int attempts_ = 0;
  base::TimeDelta planned_delay_;
  base::OneShotTimer timer_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_SIGNALING_RECONNECTOR_H_
