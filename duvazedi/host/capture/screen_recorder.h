// The video pipeline for one client: capture on the capture thread, encode on the encode
// thread, send on the network thread, and again.
#ifndef DUVAZEDI_HOST_CAPTURE_SCREEN_RECORDER_H_
#define DUVAZEDI_HOST_CAPTURE_SCREEN_RECORDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/callback.h"
#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "base/time.h"
#include "base/timer.h"
#include "duvazedi/base/capture_data.h"
#include "duvazedi/host/capture/capture_scheduler.h"

namespace duvazedi {

class Capturer;
class Encoder;
class VideoPacket;

namespace protocol {
class ConnectionToClient;
}  // namespace protocol

// Pacing: a timer whose delay the CaptureScheduler computes starts captures, and at most
// two frames are in flight from the start of their capture until their last packet has
// been written (the capturer's two buffers). A capture the limit refuses is made up as
// soon as a frame has been sent. A frame in which nothing changed sends no packet: it
// ends once the encoder has finished the frames before it (they may still be reading the
// buffer the next capture writes), which takes no longer than the encoder's queue.
//
// With a capturer that watches changes, the timer only paces: when it fires and nothing
// is pending the recorder goes quiet (no capture) until the capturer reports a change,
// and the first change after a quiet spell is captured at once, if the minimum interval
// since the last capture has passed, or else when it has. Otherwise the timer polls.
//
// Refinement: an encoder that sent pixels lossy says after each frame when it will have
// them still enough to send again exactly (Encoder::TimeUntilRefine). Then, when no frame
// is in flight and no capture is due, the recorder asks it for that work as a frame of its
// own (Encoder::Refine), counted like a captured one; captures still come first, and a
// refinement frame's encode time does not slow their pacing.
//
// Ownership and threads: every field belongs to one of the three threads and is touched
// only there; work crosses threads as posted tasks that hold a reference to the recorder.
// The capturer and the connections are not owned and must outlive the recorder's use of
// them (until the done task of Stop has run). The recorder is not restarted after Stop.
class ScreenRecorder : public base::RefCountedThreadSafe<ScreenRecorder> {
 public:
  // The loops must outlive the recorder. |encoder| is used on the encode thread only.
  // |max_frames_per_second| is what the client asked for (the "frame-rate" extension); 0
  // keeps the default pacing.
  ScreenRecorder(base::MessageLoop* capture_loop, base::MessageLoop* encode_loop,
                 scoped_refptr<base::MessageLoopProxy> network_loop, Capturer* capturer,
                 std::unique_ptr<Encoder> encoder, int max_frames_per_second = 0);
  ScreenRecorder(const ScreenRecorder&) = delete;
  ScreenRecorder& operator=(const ScreenRecorder&) = delete;

  // Any thread: starts recording on the capture thread.
  void Start();

  // Any thread. Stops capture, then the network side, then the encoder; |done_task| (not
  // null) then runs on the capture thread, after every task posted there before it.
  void Stop(const base::Closure& done_task);

  // Network thread. Only the first connection receives video; a new connection makes the
  // next frame the whole screen.
  void AddConnection(protocol::ConnectionToClient* connection);
  void RemoveConnection(protocol::ConnectionToClient* connection);

  // Any thread: the latest client event sequence number, stamped on frames captured after.
  void UpdateSequenceNumber(int64_t sequence_number);

 private:
  friend class base::RefCountedThreadSafe<ScreenRecorder>;
  ~ScreenRecorder();

  // Capture thread.
  void DoStart();
  void DoCapture();
  void CaptureDoneCallback(scoped_refptr<CaptureData> capture_data);
  void OnFrameSent();
  void DoInvalidateFullScreen();
  // Watching changes with nothing to capture: goes quiet until the capturer's full-screen
  // check (or a reported change); false, changing nothing, when a capture is needed.
  bool QuietIfNothingToCapture();
  // The capturer saw a change.
  void OnScreenChanged();
  // What remains of the pacing interval before the next capture. Watching changes, it
  // runs from the last capture that found a change, past one capture since that found
  // nothing (the full-screen check on a quiet screen, or a change reported during it):
  // that one gave the encoder and the link nothing to keep up with, and counting it held
  // the next key's echo back for up to an interval. Captures that keep finding nothing
  // are paced among themselves, as are a polling capturer's.
  base::TimeDelta PacingDelay();
  // The encoder has refinement work in |delay| (TimeDelta::Max(): none).
  void OnRefineDelay(base::TimeDelta delay);
  // Starts a refinement frame if nothing else is going on, or else after the next frame.
  void DoRefine();

  // Network thread.
  // A packet that will never be written still ends its frame, or the pipeline would stay
  // at its limit for good.
  void DoSendVideoPacket(std::unique_ptr<VideoPacket> packet);
  void VideoPacketSentCallback(bool end_of_frame);
  void DoStopOnNetworkThread(const base::Closure& done_task);

  // Encode thread.
  void DoEncode(scoped_refptr<CaptureData> capture_data);
  void EncodedDataAvailableCallback(std::unique_ptr<VideoPacket> packet);
  void DoStopOnEncodeThread(const base::Closure& done_task);
  void DoRefineOnEncodeThread();
  // Tells the capture thread when the encoder will have refinement work.
  void ReportRefineDelay();

  // Posts cross threads through the proxies: they drop a post once the loop is gone,
  // where a raw loop could be destroyed under a post in progress.
  const scoped_refptr<base::MessageLoopProxy> capture_loop_;
  const scoped_refptr<base::MessageLoopProxy> encode_loop_;
  const scoped_refptr<base::MessageLoopProxy> network_loop_;
  Capturer* const capturer_;
  const std::unique_ptr<Encoder> encoder_;
  std::vector<protocol::ConnectionToClient*> connections_;

  bool is_recording_ = false;
  bool network_stopped_ = false;
  bool encoder_stopped_ = false;

  base::OneShotTimer capture_timer_;
  const int max_recordings_;
  int recordings_ = 0;
  bool frame_skipped_ = false;

  // The capturer reports changes; the timer paces captures instead of polling.
  bool watching_changes_ = false;
  // Watching changes, the last DoCapture found nothing to look at: the timer now waits for
  // the capturer's next full-screen check, and a change may start a capture at once.
  bool quiet_ = false;

  // Refinement (capture thread): when the encoder's next work is due, and whether it was
  // due while frames were in flight.
  base::OneShotTimer refine_timer_;
  bool refine_waiting_ = false;
  // Encode thread: the frame being encoded is a refinement.
  bool refining_ = false;
  // Encode thread: the encoder had no refinement work when last asked; telling the capture
  // thread so again would only wake it.
  bool no_refine_reported_ = false;

  base::TimeTicks capture_start_time_;
  // The start of the last capture that found a change, and the captures since that found
  // nothing (see PacingDelay).
  base::TimeTicks last_frame_start_time_;
  int empty_captures_ = 0;
  base::TimeTicks encode_start_time_;
  int64_t sequence_number_ = 0;

  CaptureScheduler scheduler_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_SCREEN_RECORDER_H_
