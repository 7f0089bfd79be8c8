#include "tools/client/script_player.h"

#include "tools/client/zevodederi_client.h"

namespace duvazedi {

ScriptPlayer::ScriptPlayer(ZevodederiClient* client, std::vector<ScriptEvent> events)
    : client_(client), events_(std::move(events)) {}

void ScriptPlayer::Start() {
  start_ = base::TimeTicks::Now();
  PlayDue();
}

void ScriptPlayer::PlayDue() {
  const int64_t elapsed_ms = (base::TimeTicks::Now() - start_).InMilliseconds();
  for (; next_ < events_.size() && events_[next_].at_ms <= elapsed_ms; ++next_) {
    const ScriptEvent& event = events_[next_];
    switch (event.kind) {
      case ScriptEvent::Kind::kKey:
        client_->SendKey(event.usage, event.down);
        break;
      case ScriptEvent::Kind::kMove: {
        // The script points at what is shown: one monitor's pixels when one is.
        const ScreenPoint point = client_->ViewToScreen(event.x, event.y);
        client_->SendMouseMove(point.x, point.y);
        break;
      }
      case ScriptEvent::Kind::kButton:
        client_->SendMouseButton(event.button, event.down);
        break;
      case ScriptEvent::Kind::kWheel:
        client_->SendWheel(event.x, event.y);
        break;
    }
  }
  if (done()) return;
  timer_.Start(base::TimeDelta::FromMilliseconds(events_[next_].at_ms - elapsed_ms),
               [this] { PlayDue(); });
}

}  // namespace duvazedi
