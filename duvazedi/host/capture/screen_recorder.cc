/*
 * Sends each frame round a loop of posted tasks: DoCapture takes a slot by raising recordings_,
 * the result goes to DoEncode, the packets go to DoSendVideoPacket, and the written end of the
 * frame posts OnFrameSent, which gives the slot back. A frame that sends nothing must still reach
 * OnFrameSent, or after two of them no slot is left and capturing halts. DoRefine feeds the
 * encoder's own work into the same loop and shares the slots. Stop visits the threads in the order
 * capture, network, encode, and sets a flag on each that turns late work away.
 */
#include "duvazedi/host/capture/screen_recorder.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "duvazedi/codec/encoder.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/video/video_stub.h"

namespace duvazedi {

namespace {

// The capturer has two buffers; a third frame in flight would overwrite the pixels of one
// not yet encoded.
constexpr int kMaxRecordings = 2;

}  // namespace

ScreenRecorder::ScreenRecorder(base::MessageLoop* capture_loop, base::MessageLoop* encode_loop,
                               scoped_refptr<base::MessageLoopProxy> network_loop,
                               Capturer* capturer, std::unique_ptr<Encoder> encoder,
                               int max_frames_per_second)
    : capture_loop_(capture_loop->message_loop_proxy()),
      encode_loop_(encode_loop->message_loop_proxy()),
      network_loop_(std::move(network_loop)),
      capturer_(capturer),
      encoder_(std::move(encoder)),
      max_recordings_(kMaxRecordings) {
  scheduler_.SetMaxFramesPerSecond(max_frames_per_second);
  DCHECK(capture_loop_);
  DCHECK(encode_loop_);
  DCHECK(network_loop_);
}

ScreenRecorder::~ScreenRecorder() = default;

void ScreenRecorder::Start() {
  scoped_refptr<ScreenRecorder> self(this);
  capture_loop_->PostTask("duvazedi::ScreenRecorder::Start", [self] { self->DoStart(); });
}

// Called off the capture thread it posts itself there, so the timers and is_recording_ are touched
// on that thread alone. Frames in flight are not waited for: once the flags are set, their
// remaining callbacks return early.
void ScreenRecorder::Stop(const base::Closure& done_task) {
  if (!capture_loop_->BelongsToCurrentThread()) {
    scoped_refptr<ScreenRecorder> self(this);
    capture_loop_->PostTask("duvazedi::ScreenRecorder::Stop",
                            [self, done_task] { self->Stop(done_task); });
    return;
  }
  DCHECK(!done_task.is_null());

  capture_timer_.Stop();
  refine_timer_.Stop();
  // The null closure replaces the one from DoStart, which holds a reference to the recorder. This
  // runs while is_recording_ is still true, because the condition reads it.
  if (is_recording_ && watching_changes_) capturer_->WatchChanges(base::Closure());
  is_recording_ = false;

  scoped_refptr<ScreenRecorder> self(this);
  network_loop_->PostTask("duvazedi::ScreenRecorder::Stop",
                          [self, done_task] { self->DoStopOnNetworkThread(done_task); });
}

void ScreenRecorder::AddConnection(protocol::ConnectionToClient* connection) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  connections_.push_back(connection);
  scoped_refptr<ScreenRecorder> self(this);
  capture_loop_->PostTask("duvazedi::ScreenRecorder::AddConnection",
                          [self] { self->DoInvalidateFullScreen(); });
}

// The first in the list gets the video, so with A and B added in that order, removing A makes B
// the receiver of the next packet. A pointer that is not listed changes nothing.
void ScreenRecorder::RemoveConnection(protocol::ConnectionToClient* connection) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it != connections_.end()) connections_.erase(it);
}

void ScreenRecorder::UpdateSequenceNumber(int64_t sequence_number) {
  if (!capture_loop_->BelongsToCurrentThread()) {
    scoped_refptr<ScreenRecorder> self(this);
    capture_loop_->PostTask(
        "duvazedi::ScreenRecorder::UpdateSequenceNumber",
        [self, sequence_number] { self->UpdateSequenceNumber(sequence_number); });
    return;
  }
  sequence_number_ = sequence_number;
}

// Capture thread ------------------------------------------------------------------------

void ScreenRecorder::DoStart() {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  if (is_recording_) {
    // Not fatal: a second Start is a caller's slip that changes nothing.
    DLOG(ERROR) << "Check failed: false. Record session already started.";
    return;
  }
  is_recording_ = true;
  // The capturer holds the callback, and through it the recorder, until Stop.
  scoped_refptr<ScreenRecorder> self(this);
  // A report is posted even from the capture thread: it may come during CaptureInvalidRegion, and
  // OnScreenChanged has to see quiet_ as the finished DoCapture left it.
  scoped_refptr<base::MessageLoopProxy> capture_loop = capture_loop_;
  watching_changes_ = capturer_->WatchChanges(base::Closure([self, capture_loop] {
    capture_loop->PostTask("duvazedi::ScreenRecorder::OnScreenChanged",
                           [self] { self->OnScreenChanged(); });
  }));
  DoCapture();
}

void ScreenRecorder::DoCapture() {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  // The limit refuses the capture; the next sent frame makes it up. The timer stays off
  // until then.
  if (recordings_ >= max_recordings_ || !is_recording_) {
    frame_skipped_ = true;
    return;
  }
  frame_skipped_ = false;
  // Nothing changed: no capture at all, until a change or the full-screen check.
  if (QuietIfNothingToCapture()) return;
  quiet_ = false;
  // Counted before the capture starts: 0 becomes 1, a second frame makes it 2, and a third
  // DoCapture is refused until OnFrameSent lowers it.
  ++recordings_;
  DCHECK(recordings_ <= max_recordings_);

  capture_start_time_ = base::TimeTicks::Now();
  scoped_refptr<ScreenRecorder> self(this);
  capturer_->CaptureInvalidRegion(
      [self](scoped_refptr<CaptureData> data) { self->CaptureDoneCallback(std::move(data)); });
  // With nothing left to capture the next change comes as a report, which keeps the
  // interval itself: the pacing tick would only wake this thread to find nothing.
  if (QuietIfNothingToCapture()) return;
  capture_timer_.Start(PacingDelay(),
                       base::Bind(&ScreenRecorder::DoCapture, base::Unretained(this)));
}

bool ScreenRecorder::QuietIfNothingToCapture() {
  if (!watching_changes_) return false;
  // With 150 ms left until the full-screen check, quiet_ is set and the timer fires once in 150
  // ms. Zero or less means something is pending, and DoCapture goes on to capture or to pace.
  const base::TimeDelta until_needed = capturer_->TimeUntilCaptureNeeded();
  if (until_needed <= base::TimeDelta()) return false;
  quiet_ = true;
  capture_timer_.Start(until_needed,
                       base::Bind(&ScreenRecorder::DoCapture, base::Unretained(this)));
  return true;
}

// With an interval of 200 ms, say a change was captured at 0 ms and a check at 300 ms found
// nothing. A change at 310 ms is measured from 0, is overdue and gets zero. Had two captures in a
// row found nothing, the later one at 300 ms, the interval would run from there and leave 190 ms.
base::TimeDelta ScreenRecorder::PacingDelay() {
  const bool from_frame =
      watching_changes_ && empty_captures_ <= 1 && !last_frame_start_time_.is_null();
  const base::TimeTicks from = from_frame ? last_frame_start_time_ : capture_start_time_;
  const base::TimeDelta left = scheduler_.NextCaptureDelay() - (base::TimeTicks::Now() - from);
  return left > base::TimeDelta() ? left : base::TimeDelta();
}

void ScreenRecorder::CaptureDoneCallback(scoped_refptr<CaptureData> capture_data) {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  if (!is_recording_) return;

  scoped_refptr<ScreenRecorder> self(this);
  // Null data is treated as an unchanged frame, so it also gives its slot back.
  if (!capture_data || capture_data->dirty_region().is_empty()) {
    ++empty_captures_;
    // Nothing changed: no packet goes out, and the frame ends once the encoder has passed
    // it. Ending it at once would let the capture after next start while the encoder still
    // reads the previous frame's buffer, which that capture writes.
    encode_loop_->PostTask("duvazedi::ScreenRecorder::CaptureDoneCallback", [self] {
      self->capture_loop_->PostTask("duvazedi::ScreenRecorder::CaptureDoneCallback",
                                    [self] { self->OnFrameSent(); });
    });
    return;
  }
  last_frame_start_time_ = capture_start_time_;
  empty_captures_ = 0;
  base::TimeDelta capture_time = base::TimeTicks::Now() - capture_start_time_;
  capture_data->set_capture_time_ms(static_cast<int32_t>(capture_time.InMilliseconds()));
  capture_data->set_capture_start_time(capture_start_time_);
  scheduler_.RecordCaptureTime(capture_time);
  capture_data->set_client_sequence_number(sequence_number_);

  encode_loop_->PostTask("duvazedi::ScreenRecorder::CaptureDoneCallback",
                         [self, capture_data] { self->DoEncode(capture_data); });
}

void ScreenRecorder::OnFrameSent() {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  if (!is_recording_) return;
  --recordings_;
  DCHECK(recordings_ >= 0);
  // The refused capture goes first. With two frames in flight, 2 drops to 1, a capture started
  // here brings it back to 2, and DoRefine then finds frames in flight and keeps waiting.
  if (frame_skipped_) DoCapture();
  if (refine_waiting_) DoRefine();
}

void ScreenRecorder::OnRefineDelay(base::TimeDelta delay) {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  if (!is_recording_) return;
  if (delay == base::TimeDelta::Max()) {
    refine_timer_.Stop();
    return;
  }
  refine_timer_.Start(delay, base::Bind(&ScreenRecorder::DoRefine, base::Unretained(this)));
}

void ScreenRecorder::DoRefine() {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  if (!is_recording_) return;
  // Motion first: a frame in flight, or a change waiting to be captured, goes before.
  const bool capture_due = watching_changes_ && !quiet_;
  // The last test catches what quiet_ misses: a change pending in the capturer whose report is
  // still queued here, or a full-screen check that has just fallen due.
  if (recordings_ > 0 || capture_due ||
      (watching_changes_ && capturer_->TimeUntilCaptureNeeded() <= base::TimeDelta())) {
    refine_waiting_ = true;
    if (recordings_ == 0) {
      // Nothing in flight will call back: look again after the pacing interval.
      refine_timer_.Start(scheduler_.NextCaptureDelay(),
                          base::Bind(&ScreenRecorder::DoRefine, base::Unretained(this)));
    }
    return;
  }
  refine_waiting_ = false;
  // recordings_ is 0 here, so the refinement takes it to 1 and leaves one slot for a capture that
  // starts meanwhile.
  ++recordings_;
  DCHECK(recordings_ <= max_recordings_);
  scoped_refptr<ScreenRecorder> self(this);
  encode_loop_->PostTask("duvazedi::ScreenRecorder::DoRefine",
                         [self] { self->DoRefineOnEncodeThread(); });
}

void ScreenRecorder::DoInvalidateFullScreen() {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  capturer_->InvalidateFullScreen();
}

void ScreenRecorder::OnScreenChanged() {
  DCHECK(capture_loop_->BelongsToCurrentThread());
  // Not quiet: the pacing timer is running or a sent frame will capture next, and either
  // looks at what is pending.
  if (!is_recording_ || !quiet_) return;
  const base::TimeDelta wait = PacingDelay();
  if (capture_start_time_.is_null() || wait <= base::TimeDelta()) {
    DoCapture();
    return;
  }
  // Further reports now return early, so several changes make one capture: at an interval of 50
  // ms, reports 10 and 20 ms after a frame start one timer of 40 ms. DoRefine also reads this as a
  // capture being due.
  quiet_ = false;
  capture_timer_.Start(wait, base::Bind(&ScreenRecorder::DoCapture, base::Unretained(this)));
}

// Encode thread -------------------------------------------------------------------------

void ScreenRecorder::DoEncode(scoped_refptr<CaptureData> capture_data) {
  // Needs no stop check: frames are posted here only while is_recording_ is set, and the stop task
  // comes by way of the network thread, so it queues up behind them.
  DCHECK(encode_loop_->BelongsToCurrentThread());
  encode_start_time_ = base::TimeTicks::Now();
  encoder_->Encode(
      capture_data, false,
      base::Bind(&ScreenRecorder::EncodedDataAvailableCallback, base::Unretained(this)));
  ReportRefineDelay();
}

void ScreenRecorder::DoRefineOnEncodeThread() {
  DCHECK(encode_loop_->BelongsToCurrentThread());
  scoped_refptr<ScreenRecorder> self(this);
  // Packets handed over during Refine are not timed: encode_start_time_ still belongs to the last
  // captured frame, and the pacing would count all the time since then as encoding.
  refining_ = true;
  const bool sent = !encoder_stopped_ &&
                    encoder_->Refine(base::Bind(&ScreenRecorder::EncodedDataAvailableCallback,
                                                base::Unretained(this)));
  refining_ = false;
  // Nothing to send still ends the frame.
  if (!sent) {
    capture_loop_->PostTask("duvazedi::ScreenRecorder::DoRefineOnEncodeThread",
                            [self] { self->OnFrameSent(); });
  }
  ReportRefineDelay();
}

void ScreenRecorder::ReportRefineDelay() {
  DCHECK(encode_loop_->BelongsToCurrentThread());
  if (encoder_stopped_) return;
  const base::TimeDelta delay = encoder_->TimeUntilRefine();
  const bool none = delay == base::TimeDelta::Max();
  // Only a repeated none is dropped. For none, none, 100 ms, none, the second is dropped and the
  // other three are posted, since a new delay must restart the timer and the next none must stop
  // it.
  if (none && no_refine_reported_) return;
  no_refine_reported_ = none;
  scoped_refptr<ScreenRecorder> self(this);
  capture_loop_->PostTask("duvazedi::ScreenRecorder::ReportRefineDelay",
                          [self, delay] { self->OnRefineDelay(delay); });
}

void ScreenRecorder::EncodedDataAvailableCallback(std::unique_ptr<VideoPacket> packet) {
  DCHECK(encode_loop_->BelongsToCurrentThread());
  if (encoder_stopped_) return;

  // One sample per frame: of three packets only the last carries the encode time and feeds the
  // scheduler.
  if ((packet->flags() & VideoPacket::LAST_PACKET) && !refining_) {
    base::TimeDelta encode_time = base::TimeTicks::Now() - encode_start_time_;
    packet->set_encode_time_ms(static_cast<int32_t>(encode_time.InMilliseconds()));
    scheduler_.RecordEncodeTime(encode_time);
  }
  network_loop_->PostTask("duvazedi::ScreenRecorder::EncodedDataAvailableCallback",
                          base::BindOnce(&ScreenRecorder::DoSendVideoPacket,
                                         scoped_refptr<ScreenRecorder>(this), std::move(packet)));
}

void ScreenRecorder::DoStopOnEncodeThread(const base::Closure& done_task) {
  DCHECK(encode_loop_->BelongsToCurrentThread());
  encoder_stopped_ = true;
  capture_loop_->PostTask("duvazedi::ScreenRecorder::DoStopOnEncodeThread", done_task);
}

// Network thread ------------------------------------------------------------------------

void ScreenRecorder::DoSendVideoPacket(std::unique_ptr<VideoPacket> packet) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (network_stopped_) return;
  const bool end_of_frame = packet->flags() & VideoPacket::END_OF_FRAME;
  protocol::VideoStub* video_stub =
      connections_.empty() ? nullptr : connections_.front()->video_stub();
  if (!video_stub) {
    VideoPacketSentCallback(end_of_frame);
    return;
  }
  scoped_refptr<ScreenRecorder> self(this);
  // Taken before the move below empties packet; it stays valid as long as a copy of the closure
  // holds keep.
  VideoPacket* raw = packet.get();
  // The stub's done closure is copyable, so it shares the packet, which lives until the
  // writer has finished with it.
  std::shared_ptr<VideoPacket> keep(std::move(packet));
  video_stub->ProcessVideoPacket(
      raw, [self, keep, end_of_frame] { self->VideoPacketSentCallback(end_of_frame); });
}

void ScreenRecorder::VideoPacketSentCallback(bool end_of_frame) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  // A frame of three packets comes here three times but took one slot, so the first two return and
  // only the end of the frame frees it.
  if (network_stopped_ || !end_of_frame) return;
  scoped_refptr<ScreenRecorder> self(this);
  capture_loop_->PostTask("duvazedi::ScreenRecorder::VideoPacketSentCallback",
                          [self] { self->OnFrameSent(); });
}

void ScreenRecorder::DoStopOnNetworkThread(const base::Closure& done_task) {
  DCHECK(network_loop_->BelongsToCurrentThread());
  // From here on packets are dropped and late completions post nothing, so this thread sends the
  // capture thread no more work while the encoder is stopped.
  network_stopped_ = true;
  scoped_refptr<ScreenRecorder> self(this);
  encode_loop_->PostTask("duvazedi::ScreenRecorder::DoStopOnNetworkThread",
                         [self, done_task] { self->DoStopOnEncodeThread(done_task); });
}

}  // namespace duvazedi
