// Plays a --script's events into the client at their times, counted from Start.
#ifndef TOOLS_CLIENT_SCRIPT_PLAYER_H_
#define TOOLS_CLIENT_SCRIPT_PLAYER_H_

#include <vector>

#include "base/time.h"
#include "base/timer.h"
#include "tools/client/input_script.h"

namespace duvazedi {

class ZevodederiClient;

class ScriptPlayer {
 public:
  // |client| is not owned and outlives the player.
  ScriptPlayer(ZevodederiClient* client, std::vector<ScriptEvent> events);

  void Start();
  bool done() const { return next_ >= events_.size(); }

 private:
  void PlayDue();

  ZevodederiClient* const client_;
  const std::vector<ScriptEvent> events_;
  size_t next_ = 0;
  base::TimeTicks start_;
  base::OneShotTimer timer_;
};

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_SCRIPT_PLAYER_H_
