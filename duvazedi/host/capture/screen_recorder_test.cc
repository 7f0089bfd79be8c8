#include "duvazedi/host/capture/screen_recorder.h"

#include <atomic>
#include <memory>
#include <vector>

#include "base/lock.h"
#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/test_name.h"
#include "base/testing/test_tick_clock.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/codec/encoder.h"
#include "duvazedi/host/capture/capture_scheduler.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/testing/fake_capturer.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/video/testing/recording_video_stub.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "gtest/gtest.h"

namespace duvazedi {
namespace {

// Emits |packets_per_frame| packets per frame, the last with LAST_PACKET and END_OF_FRAME,
// and remembers the sequence number of each frame it saw.
class FakeEncoder : public Encoder {
 public:
  struct Shared {
    base::Lock lock;
    std::vector<int64_t> sequence_numbers;
    std::vector<int32_t> capture_times;
    // Refinement: the work the encoder says it will have (none by default), and how often
    // it was asked for it.
    base::TimeDelta refine_in = base::TimeDelta::Max();
    base::TimeTicks refine_at;
    int refines = 0;
  };
  FakeEncoder(int packets_per_frame, std::shared_ptr<Shared> shared)
      : packets_per_frame_(packets_per_frame), shared_(std::move(shared)) {}

  void Encode(scoped_refptr<CaptureData> data, bool key_frame,
              const DataAvailableCallback& callback) override {
    EXPECT_FALSE(key_frame);
    {
      base::AutoLock lock(shared_->lock);
      shared_->sequence_numbers.push_back(data->client_sequence_number());
      shared_->capture_times.push_back(data->capture_time_ms());
    }
    for (int i = 0; i < packets_per_frame_; ++i) {
      auto packet = std::make_unique<VideoPacket>();
      int flags = 0;
      if (i == 0) flags |= VideoPacket::FIRST_PACKET;
      if (i == packets_per_frame_ - 1)
        flags |= VideoPacket::LAST_PACKET | VideoPacket::END_OF_FRAME;
      packet->set_flags(flags);
      packet->set_data("x");
      callback.Run(std::move(packet));
    }
    base::AutoLock lock(shared_->lock);
    if (shared_->refine_in != base::TimeDelta::Max()) {
      shared_->refine_at = base::TimeTicks::Now() + shared_->refine_in;
    }
  }

  base::TimeDelta TimeUntilRefine() const override {
    base::AutoLock lock(shared_->lock);
    if (shared_->refine_at.is_null()) return base::TimeDelta::Max();
    return std::max(base::TimeDelta(), shared_->refine_at - base::TimeTicks::Now());
  }
  bool Refine(const DataAvailableCallback& callback) override {
    {
      base::AutoLock lock(shared_->lock);
      if (shared_->refine_at.is_null() || shared_->refine_at > base::TimeTicks::Now()) {
        return false;
      }
      shared_->refine_at = base::TimeTicks();
      ++shared_->refines;
    }
    auto packet = std::make_unique<VideoPacket>();
    packet->set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET |
                      VideoPacket::END_OF_FRAME);
    packet->set_data("refined");
    callback.Run(std::move(packet));
    return true;
  }

 private:
  const int packets_per_frame_;
  std::shared_ptr<Shared> shared_;
};

// Holds the encode thread inside the first frame until |release| is signalled.
class FirstFrameBlockingEncoder : public FakeEncoder {
 public:
  FirstFrameBlockingEncoder(base::WaitableEvent* entered, base::WaitableEvent* release,
                            std::shared_ptr<Shared> shared)
      : FakeEncoder(1, std::move(shared)), entered_(entered), release_(release) {}

  void Encode(scoped_refptr<CaptureData> data, bool key_frame,
              const DataAvailableCallback& callback) override {
    if (first_) {
      first_ = false;
      entered_->Signal();
      release_->Wait();
    }
    FakeEncoder::Encode(std::move(data), key_frame, callback);
  }

 private:
  base::WaitableEvent* const entered_;
  base::WaitableEvent* const release_;
  bool first_ = true;
};

class FakeConnection : public protocol::ConnectionToClient {
 public:
  // Each packet's done closure waits for the test (CompleteOne) unless set otherwise.
  FakeConnection() { stub_.set_hold_done(true); }
  protocol::RecordingVideoStub* stub() { return &stub_; }
  protocol::Session* session() override { return nullptr; }
  void Disconnect() override {}
  void UpdateSequenceNumber(int64_t) override {}
  protocol::VideoStub* video_stub() override { return has_stub_ ? &stub_ : nullptr; }
  protocol::ClientStub* client_stub() override { return nullptr; }
  void set_clipboard_stub(protocol::ClipboardStub*) override {}
  void set_host_stub(protocol::HostStub*) override {}
  void set_input_stub(protocol::InputStub*) override {}
  void set_has_stub(bool has_stub) { has_stub_ = has_stub; }

 private:
  protocol::RecordingVideoStub stub_;
  bool has_stub_ = true;
};

// All three pipeline threads are the test thread's loop, so the order of tasks is exact:
// RunUntilIdle runs what is due now and nothing the timer has not yet released.
class ScreenRecorderTest : public testing::Test {
 protected:
  void Create(int packets_per_frame = 1, int max_fps = 0) {
    shared_ = std::make_shared<FakeEncoder::Shared>();
    recorder_ = base::MakeRefCounted<ScreenRecorder>(
        &loop_, &loop_, loop_.message_loop_proxy(), &capturer_,
        std::make_unique<FakeEncoder>(packets_per_frame, shared_), max_fps);
  }

  // Lets |ms| of real time pass on the loop, running the timer's captures.
  void RunFor(int ms) {
    loop_.PostDelayedTask("duvazedi::ScreenRecorderTest::RunFor", loop_.QuitClosure(), ms);
    loop_.Run();
  }

  // A recorder whose capturer watches changes (its full-screen check every
  // |until_needed|), asking for |max_fps| (0: the default pacing), started, its first frame
  // captured and written.
  void StartWatching(base::TimeDelta until_needed, bool dirty = true, int max_fps = 0) {
    Create(1, max_fps);
    capturer_.set_watches_changes(until_needed);
    capturer_.set_dirty(dirty);
    connection_.stub()->set_hold_done(false);
    recorder_->AddConnection(&connection_);
    recorder_->Start();
    loop_.RunUntilIdle();
  }

  void StopAndWait() {
    int done_runs = 0;
    recorder_->Stop([&done_runs] { ++done_runs; });
    loop_.RunUntilIdle();
    ASSERT_EQ(1, done_runs);
  }

  base::MessageLoop loop_;
  FakeCapturer capturer_;
  FakeConnection connection_;
  std::shared_ptr<FakeEncoder::Shared> shared_;
  scoped_refptr<ScreenRecorder> recorder_;
};

TEST_F(ScreenRecorderTest, TwoFramesInFlightThenSkippedCaptureIsMadeUpAtOnce) {
  Create();
  recorder_->AddConnection(&connection_);
  recorder_->Start();
  loop_.RunUntilIdle();
  EXPECT_EQ(1, capturer_.captures());
  EXPECT_EQ(1, connection_.stub()->frame_ends());

  // The timer's next capture fills the limit; the one after is refused and the timer stays
  // off however long we wait.
  RunFor(130);
  EXPECT_EQ(2, capturer_.captures());
  RunFor(120);
  EXPECT_EQ(2, capturer_.captures());
  EXPECT_EQ(2, connection_.stub()->GetPendingPackets());

  // A written frame makes the refused capture up at once, without waiting for the timer.
  connection_.stub()->CompleteOne();
  loop_.RunUntilIdle();
  EXPECT_EQ(3, capturer_.captures());
  // And the timer runs again: completing the rest lets captures continue.
  connection_.stub()->CompleteOne();
  connection_.stub()->CompleteOne();
  RunFor(130);
  EXPECT_GE(capturer_.captures(), 4);
  StopAndWait();
}

TEST_F(ScreenRecorderTest, WrittenFramesDoNotCountTowardsTheLimit) {
  Create();
  connection_.stub()->set_hold_done(false);
  recorder_->AddConnection(&connection_);
  recorder_->Start();
  RunFor(280);  // captures at about 0, 50, 100, ... ms
  EXPECT_GE(capturer_.captures(), 4);
  EXPECT_EQ(capturer_.captures(), connection_.stub()->frame_ends());
  StopAndWait();
}

// Nothing changed: nothing is sent, yet the frame ends, so captures go on.
TEST_F(ScreenRecorderTest, UnchangedFrameSendsNoPacket) {
  Create();
  capturer_.set_dirty(false);
  recorder_->AddConnection(&connection_);
  recorder_->Start();
  loop_.RunUntilIdle();
  EXPECT_EQ(1, capturer_.captures());
  EXPECT_TRUE(connection_.stub()->packets().empty());
  EXPECT_TRUE(shared_->sequence_numbers.empty());  // the encoder never ran
  RunFor(180);
  EXPECT_GE(capturer_.captures(), 3);  // more than the limit of two in flight
  EXPECT_TRUE(connection_.stub()->packets().empty());
  StopAndWait();
}

// With a capturer that watches changes the timer only paces: a quiet screen costs no
// captures, and a change is captured at once, not at the next tick.
TEST_F(ScreenRecorderTest, WatchedChangesAreCapturedAtOnceAndQuietCostsNothing) {
  StartWatching(base::TimeDelta::FromSeconds(60));
  ASSERT_EQ(1, capturer_.captures());
  EXPECT_TRUE(capturer_.has_change_callback());

  RunFor(300);  // six ticks of a polling recorder
  EXPECT_EQ(1, capturer_.captures());

  capturer_.ReportChange();
  loop_.RunUntilIdle();  // posted tasks only: no timer has had time to fire
  EXPECT_EQ(2, capturer_.captures());
  EXPECT_EQ(2, connection_.stub()->frame_ends());
  StopAndWait();
  EXPECT_FALSE(capturer_.has_change_callback());  // the capturer no longer holds the recorder
}

// A change right after a capture still waits for the minimum interval, and several
// changes in that time make one capture.
TEST_F(ScreenRecorderTest, WatchedChangesKeepTheMinimumInterval) {
  StartWatching(base::TimeDelta::FromSeconds(60));
  RunFor(100);
  capturer_.ReportChange();
  loop_.RunUntilIdle();
  ASSERT_EQ(2, capturer_.captures());
  const base::TimeTicks second = base::TimeTicks::Now();

  std::vector<base::TimeTicks> capture_times;
  capturer_.set_on_capture([&capture_times] { capture_times.push_back(base::TimeTicks::Now()); });
  capturer_.ReportChange();
  capturer_.ReportChange();
  loop_.RunUntilIdle();
  EXPECT_EQ(2, capturer_.captures());
  RunFor(150);
  ASSERT_EQ(1u, capture_times.size());
  EXPECT_GE((capture_times[0] - second).InMilliseconds(), 45);
  StopAndWait();
}

// Quiet, the recorder still captures when the capturer's full-screen check falls due.
TEST_F(ScreenRecorderTest, QuietRecorderCapturesForTheFullScreenCheck) {
  StartWatching(base::TimeDelta::FromMilliseconds(150), /*dirty=*/false);
  ASSERT_EQ(1, capturer_.captures());
  RunFor(100);
  EXPECT_EQ(1, capturer_.captures());
  RunFor(150);
  EXPECT_EQ(2, capturer_.captures());
  StopAndWait();
}

// The full-screen check on a quiet screen finds nothing and sends nothing: a change just
// after it, or during it, is captured at once, not a pacing interval after the check.
class ScreenRecorderCheckTest : public ScreenRecorderTest,
                                public testing::WithParamInterface<bool> {};

TEST_P(ScreenRecorderCheckTest, ACheckThatFoundNothingHoldsNoChangeBack) {
  const bool during = GetParam();
  // Five frames a second (an interval of 200 ms), the check every 300 ms.
  StartWatching(base::TimeDelta::FromMilliseconds(300), /*dirty=*/true, /*max_fps=*/5);
  ASSERT_EQ(1, capturer_.captures());
  capturer_.set_dirty(false);
  std::vector<base::TimeTicks> times;
  capturer_.set_on_capture([&] {
    times.push_back(base::TimeTicks::Now());
    if (during && capturer_.captures() == 2) {
      capturer_.set_dirty(true);
      capturer_.ReportChange();
    }
  });
  ASSERT_TRUE(base::RunLoopUntil([&] { return capturer_.captures() >= 2; }));  // the check
  if (!during) {
    capturer_.set_dirty(true);
    capturer_.ReportChange();
  }
  ASSERT_TRUE(base::RunLoopUntil([&] { return capturer_.captures() >= 3; }));
  loop_.RunUntilIdle();  // the frame's encoding and writing
  EXPECT_LT((times[1] - times[0]).InMilliseconds(), 100);
  EXPECT_EQ(2, connection_.stub()->frame_ends());
  capturer_.set_on_capture(base::Closure());
  StopAndWait();
}

INSTANTIATE_TEST_SUITE_P(Changes, ScreenRecorderCheckTest, testing::Bool(),
                         base::NameFrom([](bool during) {
                           return std::string(during ? "DuringTheCheck" : "AfterTheCheck");
                         }));

// Still pixels are refined when the encoder says so, as a frame of its own, once nothing
// else is in flight; then the recorder is quiet again.
TEST_F(ScreenRecorderTest, RefinementWaitsForStillnessAndForFramesInFlight) {
  Create();
  shared_->refine_in = base::TimeDelta::FromMilliseconds(100);
  capturer_.set_watches_changes(base::TimeDelta::FromSeconds(60));
  recorder_->AddConnection(&connection_);
  recorder_->Start();
  loop_.RunUntilIdle();
  ASSERT_EQ(1, capturer_.captures());
  // Due, but the first frame has not been written yet: it waits for that.
  RunFor(150);
  EXPECT_EQ(0, shared_->refines);
  connection_.stub()->CompleteOne();
  loop_.RunUntilIdle();
  EXPECT_EQ(1, shared_->refines);
  ASSERT_EQ(2u, connection_.stub()->packets().size());
  EXPECT_EQ("refined", connection_.stub()->packets().back().data());
  // Its encode time does not count towards the capture pacing.
  EXPECT_FALSE(connection_.stub()->packets().back().has_encode_time_ms());
  connection_.stub()->CompleteOne();
  RunFor(200);
  EXPECT_EQ(1, shared_->refines);
  EXPECT_EQ(1, capturer_.captures());

  // A change is refined again after it, and captures keep going meanwhile.
  connection_.stub()->set_hold_done(false);
  capturer_.ReportChange();
  loop_.RunUntilIdle();
  EXPECT_EQ(2, capturer_.captures());
  RunFor(50);
  EXPECT_EQ(1, shared_->refines);
  RunFor(100);
  EXPECT_EQ(2, shared_->refines);
  StopAndWait();
}

TEST_F(ScreenRecorderTest, EncodeTimeOnlyOnLastPacketsAndSequenceNumberStamped) {
  Create(/*packets_per_frame=*/3);
  recorder_->AddConnection(&connection_);
  recorder_->UpdateSequenceNumber(42);
  recorder_->Start();
  loop_.RunUntilIdle();
  std::vector<VideoPacket> packets = connection_.stub()->packets();
  ASSERT_EQ(3u, packets.size());
  for (const VideoPacket& p : packets) {
    EXPECT_EQ((p.flags() & VideoPacket::LAST_PACKET) != 0, p.has_encode_time_ms())
        << "flags " << p.flags();
  }
  ASSERT_EQ(1u, shared_->sequence_numbers.size());
  EXPECT_EQ(42, shared_->sequence_numbers[0]);
  StopAndWait();
}

TEST_F(ScreenRecorderTest, OnlyTheFirstConnectionReceivesVideo) {
  Create();
  FakeConnection second;
  recorder_->AddConnection(&connection_);
  recorder_->AddConnection(&second);
  recorder_->Start();
  loop_.RunUntilIdle();
  EXPECT_EQ(1, connection_.stub()->frame_ends());
  EXPECT_EQ(0, second.stub()->frame_ends());
  EXPECT_EQ(2, capturer_.full_screen_invalidations());  // each new client gets everything

  recorder_->RemoveConnection(&connection_);
  connection_.stub()->CompleteOne();
  RunFor(130);
  EXPECT_GE(second.stub()->frame_ends(), 1);
  StopAndWait();
}

// Frames that cannot be written (no connection, or one whose channels are gone) end there;
// otherwise capturing would stop for good after two of them.
TEST_F(ScreenRecorderTest, UndeliverableFramesDoNotStallThePipeline) {
  for (bool with_connection : {false, true}) {
    SCOPED_TRACE(with_connection ? "connection without video stub" : "no connection");
    Create();
    FakeConnection no_stub;
    no_stub.set_has_stub(false);
    if (with_connection) recorder_->AddConnection(&no_stub);
    recorder_->Start();
    const int before = capturer_.captures();
    RunFor(280);
    EXPECT_GE(capturer_.captures() - before, 4);
    StopAndWait();
  }
}

TEST_F(ScreenRecorderTest, StopDropsLateWorkAndRunsDoneOnce) {
  Create();
  recorder_->AddConnection(&connection_);
  recorder_->Start();
  loop_.RunUntilIdle();
  ASSERT_EQ(1, connection_.stub()->GetPendingPackets());

  // A capture already posted runs before the done task.
  std::vector<std::string> order;
  capturer_.set_on_capture([&order] { order.push_back("capture"); });
  loop_.PostTask("duvazedi::ScreenRecorderTest::Capture",
                 [this] { capturer_.CaptureInvalidRegion([](scoped_refptr<CaptureData>) {}); });
  recorder_->Stop([&order] { order.push_back("done"); });
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"capture", "done"}), order);

  // A send completing after the stop starts nothing, and the timer is off.
  const int captures = capturer_.captures();
  connection_.stub()->CompleteOne();
  RunFor(130);
  EXPECT_EQ(captures, capturer_.captures());
  EXPECT_EQ(1, connection_.stub()->frame_ends());
}

TEST_F(ScreenRecorderTest, SecondStartChangesNothing) {
  Create();
  recorder_->AddConnection(&connection_);
  recorder_->Start();
  recorder_->Start();
  loop_.RunUntilIdle();
  EXPECT_EQ(1, capturer_.captures());
  StopAndWait();
}

// The real arrangement: three threads. The done task runs on the capture thread after the
// stop has passed through the network and encode threads, and nothing is captured after.
TEST(ScreenRecorderThreadsTest, RunsAcrossThreadsAndStopsInStages) {
  base::Thread capture("ZevodederiMainThread"), encode("ZevodederiEncodeThread"),
      network("ZevodederiNetworkThread");
  ASSERT_TRUE(capture.Start());
  ASSERT_TRUE(encode.Start());
  ASSERT_TRUE(network.Start());

  FakeCapturer capturer;
  FakeConnection connection;
  connection.stub()->set_hold_done(false);
  auto shared = std::make_shared<FakeEncoder::Shared>();
  auto recorder = base::MakeRefCounted<ScreenRecorder>(
      capture.message_loop(), encode.message_loop(), network.message_loop_proxy(), &capturer,
      std::make_unique<FakeEncoder>(2, shared));

  base::WaitableEvent three_frames(true, false);
  std::atomic<int> captured{0};
  capturer.set_on_capture([&] {
    if (++captured == 3) three_frames.Signal();
  });
  network.message_loop_proxy()->PostTask("duvazedi::ScreenRecorderTest::Add",
                                         [&] { recorder->AddConnection(&connection); });
  recorder->Start();
  for (int i = 1; i <= 5; ++i) recorder->UpdateSequenceNumber(i);
  ASSERT_TRUE(three_frames.TimedWait(base::TimeDelta::FromSeconds(10)));

  base::WaitableEvent stopped(true, false);
  std::atomic<bool> done_on_capture_thread{false};
  recorder->Stop([&] {
    done_on_capture_thread = capture.message_loop()->BelongsToCurrentThread();
    stopped.Signal();
  });
  ASSERT_TRUE(stopped.TimedWait(base::TimeDelta::FromSeconds(10)));
  EXPECT_TRUE(done_on_capture_thread);
  const int captures_at_stop = capturer.captures();
  EXPECT_TRUE(capturer.captured_on(capture.message_loop()));

  // Flush every thread: nothing more is captured or sent after the done task.
  const int frames_at_stop = connection.stub()->frame_ends();
  for (base::Thread* t : {&capture, &encode, &network, &capture}) {
    base::WaitableEvent flushed(true, false);
    t->message_loop_proxy()->PostTask("duvazedi::ScreenRecorderTest::Flush",
                                      [&flushed] { flushed.Signal(); });
    ASSERT_TRUE(flushed.TimedWait(base::TimeDelta::FromSeconds(10)));
  }
  EXPECT_EQ(captures_at_stop, capturer.captures());
  EXPECT_EQ(frames_at_stop, connection.stub()->frame_ends());
  EXPECT_LE(frames_at_stop, captures_at_stop);
  {
    base::AutoLock lock(shared->lock);
    ASSERT_FALSE(shared->sequence_numbers.empty());
    // Sequence numbers only grow from frame to frame.
    for (size_t i = 1; i < shared->sequence_numbers.size(); ++i) {
      EXPECT_LE(shared->sequence_numbers[i - 1], shared->sequence_numbers[i]);
    }
  }
  recorder = nullptr;
  capture.Stop();
  encode.Stop();
  network.Stop();
}

// Runs what |thread| has queued (twice: and what that posted to it at once).
void Flush(base::Thread* thread) {
  for (int i = 0; i < 2; ++i) {
    base::WaitableEvent flushed(true, false);
    thread->message_loop_proxy()->PostTask("duvazedi::ScreenRecorderTest::Flush",
                                           [&flushed] { flushed.Signal(); });
    ASSERT_TRUE(flushed.TimedWait(base::TimeDelta::FromSeconds(10)));
  }
}

// The capturer's two buffers take turns. A frame in which nothing changed is never
// encoded, yet it ends only once the encoder is done with the frame before it: the capture
// after it writes that frame's buffer.
// A client that asked for 60 frames a second is captured every 16.7 ms instead of 50, and
// the limit of two frames in flight still holds when the link stops taking them.
TEST(ScreenRecorderFrameRateTest, TheAskedRateSpacesCapturesAndTheLimitStillHolds) {
  base::TestTickClock clock;
  base::MessageLoop loop(base::MessageLoop::TYPE_DEFAULT, &clock);
  FakeCapturer capturer;
  FakeConnection connection;
  connection.stub()->set_hold_done(false);
  auto recorder = base::MakeRefCounted<ScreenRecorder>(
      &loop, &loop, loop.message_loop_proxy(), &capturer,
      std::make_unique<FakeEncoder>(1, std::make_shared<FakeEncoder::Shared>()), 60);
  recorder->AddConnection(&connection);
  recorder->Start();
  loop.RunUntilIdle();
  ASSERT_EQ(1, capturer.captures());
  clock.Advance(base::TimeDelta::FromMilliseconds(16));
  loop.RunUntilIdle();
  EXPECT_EQ(1, capturer.captures());
  clock.Advance(base::TimeDelta::FromMilliseconds(1));
  loop.RunUntilIdle();
  EXPECT_EQ(2, capturer.captures());
  for (int i = 0; i < 58; ++i) {
    clock.Advance(base::TimeDelta::FromMicroseconds(16667));
    loop.RunUntilIdle();
  }
  EXPECT_EQ(60, capturer.captures());  // a second's worth

  connection.stub()->set_hold_done(true);
  for (int i = 0; i < 6; ++i) {
    clock.Advance(base::TimeDelta::FromMilliseconds(17));
    loop.RunUntilIdle();
  }
  EXPECT_EQ(62, capturer.captures());
  EXPECT_EQ(2, connection.stub()->GetPendingPackets());
  int done_runs = 0;
  recorder->Stop([&done_runs] { ++done_runs; });
  loop.RunUntilIdle();
  EXPECT_EQ(1, done_runs);
}

TEST(ScreenRecorderThreadsTest, UnchangedFrameEndsAfterTheEncoderFinishesTheOneBefore) {
  // The capture thread's pacing timer moves only when the test says so.
  base::TestTickClock clock;
  base::Thread capture("ZevodederiMainThread"), encode("ZevodederiEncodeThread"),
      network("ZevodederiNetworkThread");
  base::Thread::Options capture_options;
  capture_options.tick_clock = &clock;
  ASSERT_TRUE(capture.StartWithOptions(capture_options));
  ASSERT_TRUE(encode.Start());
  ASSERT_TRUE(network.Start());

  FakeCapturer capturer;
  capturer.set_on_capture([&capturer] { capturer.set_dirty(false); });  // only the first
  FakeConnection connection;
  connection.stub()->set_hold_done(false);
  base::WaitableEvent entered(true, false), release(true, false);
  auto recorder = base::MakeRefCounted<ScreenRecorder>(
      capture.message_loop(), encode.message_loop(), network.message_loop_proxy(), &capturer,
      std::make_unique<FirstFrameBlockingEncoder>(&entered, &release,
                                                  std::make_shared<FakeEncoder::Shared>()));
  network.message_loop_proxy()->PostTask("duvazedi::ScreenRecorderTest::Add",
                                         [&] { recorder->AddConnection(&connection); });
  recorder->Start();
  ASSERT_TRUE(entered.TimedWait(base::TimeDelta::FromSeconds(10)));

  // Time for many captures at the timer's pace.
  auto pass_time = [&] {
    for (int i = 0; i < 5; ++i) {
      clock.Advance(base::TimeDelta::FromSeconds(1));
      Flush(&capture);
    }
  };
  pass_time();
  // The first frame, still in the encoder, and an unchanged one that waits behind it.
  EXPECT_EQ(2, capturer.captures());

  release.Signal();
  Flush(&encode);
  pass_time();
  EXPECT_GE(capturer.captures(), 4);

  base::WaitableEvent stopped(true, false);
  recorder->Stop([&stopped] { stopped.Signal(); });
  ASSERT_TRUE(stopped.TimedWait(base::TimeDelta::FromSeconds(10)));
  recorder = nullptr;
  capture.Stop();
  encode.Stop();
  network.Stop();
}

struct DelayCase {
  const char* name;
  std::vector<int> capture_ms;
  std::vector<int> encode_ms;
  int processors;
  int64_t expected_ms;
  int max_fps = 0;  // what the client asked for; 0: not asked
};

class CaptureSchedulerTest : public testing::TestWithParam<DelayCase> {};

TEST_P(CaptureSchedulerTest, NextCaptureDelay) {
  CaptureScheduler scheduler(GetParam().processors);
  scheduler.SetMaxFramesPerSecond(GetParam().max_fps);
  for (int ms : GetParam().capture_ms) {
    scheduler.RecordCaptureTime(base::TimeDelta::FromMilliseconds(ms));
  }
  for (int ms : GetParam().encode_ms) {
    scheduler.RecordEncodeTime(base::TimeDelta::FromMilliseconds(ms));
  }
  EXPECT_EQ(GetParam().expected_ms, scheduler.NextCaptureDelay().InMilliseconds());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureSchedulerTest,
    testing::Values(DelayCase{"NoSamplesTheMinimum", {}, {}, 2, 50},
                    DelayCase{"OneProcessorsWorth", {30}, {40}, 2, 70},
                    DelayCase{"BelowTheMinimum", {30}, {40}, 8, 50},  // would be 17.5
                    DelayCase{"TwiceTheWorkOnOneProcessor", {30}, {40}, 1, 140},
                    DelayCase{"UnevenWorkOnOneProcessor", {25}, {26}, 1, 102},
                    DelayCase{"WindowOfThree", {10, 10, 10, 100}, {0}, 1, 80},  // (10+10+100)/3
                    DelayCase{"ShortCaptureTheMinimum", {33}, {0}, 4, 50},
                    DelayCase{"HalfBelowTheMinimum", {101}, {0}, 4, 50},  // 50.5 -> 50
                    DelayCase{"HalfTruncated", {103}, {0}, 4, 51},        // 51.5 -> 51
                    // A client that asked for 60 frames a second: 16.7 ms at the least, and
                    // the machine's share still holds; or for fewer than the default.
                    DelayCase{"SixtyAskedNoSamples", {}, {}, 2, 16, 60},
                    DelayCase{"SixtyAskedLightWork", {4}, {5}, 2, 16, 60},
                    DelayCase{"SixtyAskedWorkAboveIt", {10}, {15}, 2, 25, 60},
                    DelayCase{"SixtyAskedOneProcessorsWorth", {30}, {40}, 2, 70, 60},
                    DelayCase{"TenAsked", {}, {}, 2, 100, 10}),
    base::NameMember());

TEST(CaptureSchedulerTimeTest, RecordsWholeMilliseconds) {
  CaptureScheduler scheduler(1);
  scheduler.RecordCaptureTime(base::TimeDelta::FromMicroseconds(30999));
  scheduler.RecordEncodeTime(base::TimeDelta::FromMicroseconds(30999));
  EXPECT_EQ(120, scheduler.NextCaptureDelay().InMilliseconds());  // (30 + 30) / 0.5
}

}  // namespace
}  // namespace duvazedi
