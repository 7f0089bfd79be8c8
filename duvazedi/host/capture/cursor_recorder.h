// The pointer's part of a session with the "cursor" extension: what the cursor source
// reports goes to the client's control channel. A shape is sent whole the first time and
// kept by the client in one of ClientStub::kCursorSlots slots; when it comes back (the
// I-beam over every text field) only its slot goes out. Positions go out as they change,
// at most one per kPositionInterval, the latest winning.
//
// Network thread: made, started, stopped and destroyed there; the source's reports arrive
// on the source's thread and are posted here. The source and the client stub are not
// owned: the source outlives the recorder, the stub outlives Stop (the host stops the
// recorder before the client's connection goes).
#ifndef DUVAZEDI_HOST_CAPTURE_CURSOR_RECORDER_H_
#define DUVAZEDI_HOST_CAPTURE_CURSOR_RECORDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/message_loop_proxy.h"
#include "base/time.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "duvazedi/host/capture/cursor_source.h"

namespace duvazedi {

namespace protocol {
class ClientStub;
}  // namespace protocol

class CursorRecorder : public CursorSource::Delegate {
 public:
  // Positions go out no closer than this: above a display's 60 Hz, and a fast mouse's
  // thousand reports a second cost the link little.
  static constexpr base::TimeDelta kPositionInterval = base::TimeDelta::FromMilliseconds(8);

  CursorRecorder(CursorSource* source, protocol::ClientStub* client_stub);
  CursorRecorder(const CursorRecorder&) = delete;
  CursorRecorder& operator=(const CursorRecorder&) = delete;
  // Stops the source if it runs.
  ~CursorRecorder() override;

  // False (after logging why) when the source cannot start; nothing is sent then.
  bool Start();
  void Stop();

  // CursorSource::Delegate, on the source's thread:
  void OnCursorShape(std::shared_ptr<const CursorImage> image) override;
  void OnCursorPosition(const ScreenPoint& position) override;

 private:
  struct Slot {
    std::shared_ptr<const CursorImage> image;
    uint64_t last_used = 0;
  };

  void SendShape(std::shared_ptr<const CursorImage> image);
  void QueuePosition(const ScreenPoint& position);
  void SendPendingPosition();

  CursorSource* const source_;
  protocol::ClientStub* const client_stub_;
  const scoped_refptr<base::MessageLoopProxy> network_loop_;
  bool started_ = false;

  std::vector<Slot> slots_;
  uint64_t uses_ = 0;

  bool position_pending_ = false;
  bool position_known_ = false;
  ScreenPoint pending_position_;
  ScreenPoint sent_position_;
  base::TimeTicks last_position_time_;
  base::OneShotTimer position_timer_;

  // Made on the network thread; copies travel with the source's posts.
  base::WeakPtrFactory<CursorRecorder> weak_factory_{this};
  const base::WeakPtr<CursorRecorder> weak_self_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_CURSOR_RECORDER_H_
