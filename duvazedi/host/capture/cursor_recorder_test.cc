#include "duvazedi/host/capture/cursor_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/test_tick_clock.h"
#include "duvazedi/host/capture/testing/fake_cursor_source.h"
#include "duvazedi/proto/control.pb.h"
#include "duvazedi/protocol/client_stub.h"

namespace duvazedi {
namespace {

using protocol::ClientStub;

class RecordingClientStub : public ClientStub {
 public:
  void SetCursorShape(const protocol::CursorShape& shape) override { shapes.push_back(shape); }
  void SetCursorPosition(const protocol::CursorPosition& position) override {
    positions.push_back({position.x(), position.y()});
  }
  void InjectClipboardEvent(const protocol::ClipboardEvent&) override {}
  void SetMonitorLayout(const protocol::MonitorLayout&) override {}
  void SetHostState(const protocol::HostState&) override {}
  std::vector<protocol::CursorShape> shapes;
  std::vector<ScreenPoint> positions;
};

class CursorRecorderTest : public ::testing::Test {
 protected:
  void Shape(std::shared_ptr<const CursorImage> image) {
    source_.delegate()->OnCursorShape(std::move(image));
    loop_.RunUntilIdle();
  }
  void Move(int x, int y) {
    source_.delegate()->OnCursorPosition({x, y});
    loop_.RunUntilIdle();
  }

  base::TestTickClock clock_;
  base::MessageLoop loop_{base::MessageLoop::TYPE_DEFAULT, &clock_};
  FakeCursorSource source_;
  RecordingClientStub stub_;
};

// A shape goes whole once; when it comes back only its slot does. With every slot taken,
// the one used longest ago makes room, and its shape goes whole again when it returns.
TEST_F(CursorRecorderTest, EachShapeIsSentOnceAndThenNamedByItsSlot) {
  CursorRecorder recorder(&source_, &stub_);
  ASSERT_TRUE(recorder.Start());
  Shape(MakeCursorImage(16, 16, 1, 3, 4));
  Shape(MakeCursorImage(8, 16, 2));
  Shape(MakeCursorImage(16, 16, 1, 3, 4));
  ASSERT_EQ(3u, stub_.shapes.size());
  EXPECT_EQ(0, stub_.shapes[0].id());
  EXPECT_EQ(16 * 16 * 4u, stub_.shapes[0].data().size());
  EXPECT_EQ(3, stub_.shapes[0].hotspot_x());
  EXPECT_EQ(4, stub_.shapes[0].hotspot_y());
  EXPECT_EQ(1, stub_.shapes[1].id());
  EXPECT_EQ(0, stub_.shapes[2].id());
  EXPECT_FALSE(stub_.shapes[2].has_data());

  // Fill the other slots; slot 1 (the 8 x 16 shape) is now the least recently used.
  for (int i = 2; i < ClientStub::kCursorSlots; ++i)
    Shape(MakeCursorImage(4, 4, static_cast<uint8_t>(i)));
  Shape(MakeCursorImage(16, 16, 1, 3, 4));
  stub_.shapes.clear();
  Shape(MakeCursorImage(5, 5, 200));
  ASSERT_EQ(1u, stub_.shapes.size());
  EXPECT_EQ(1, stub_.shapes[0].id());
  EXPECT_TRUE(stub_.shapes[0].has_data());
  Shape(MakeCursorImage(8, 16, 2));
  EXPECT_TRUE(stub_.shapes.back().has_data());
  EXPECT_EQ(2, stub_.shapes.back().id());
}

// What a client cannot take is made to fit: a huge shape keeps its top-left corner, an
// empty one becomes one transparent pixel, a hot spot outside moves onto the shape.
TEST_F(CursorRecorderTest, ShapesAreBoundedToWhatAClientTakes) {
  CursorRecorder recorder(&source_, &stub_);
  ASSERT_TRUE(recorder.Start());
  auto huge = std::make_shared<CursorImage>(*MakeCursorImage(300, 260, 0, 299, 2));
  huge->pixels[0] = 77;                   // top-left, kept
  huge->pixels[(260 * 300 - 1) * 4] = 9;  // bottom-right, cut
  Shape(huge);
  Shape(MakeCursorImage(0, 0, 0));
  auto torn = std::make_shared<CursorImage>(*MakeCursorImage(4, 4, 5));
  torn->pixels.resize(10);  // fewer pixels than it says
  Shape(torn);
  ASSERT_EQ(3u, stub_.shapes.size());
  EXPECT_EQ(256, stub_.shapes[0].width());
  EXPECT_EQ(256, stub_.shapes[0].height());
  EXPECT_EQ(255, stub_.shapes[0].hotspot_x());
  EXPECT_EQ(256 * 256 * 4u, stub_.shapes[0].data().size());
  EXPECT_EQ(77, static_cast<uint8_t>(stub_.shapes[0].data()[0]));
  EXPECT_EQ(1, stub_.shapes[1].width());
  EXPECT_EQ(std::string(4, '\0'), stub_.shapes[1].data());
  EXPECT_EQ(std::string(64, '\0'), stub_.shapes[2].data());
}

// Positions go out at once, then no closer than the interval, the latest one winning;
// a position already sent is not sent again.
TEST_F(CursorRecorderTest, PositionsAreSpacedAndTheLatestWins) {
  CursorRecorder recorder(&source_, &stub_);
  ASSERT_TRUE(recorder.Start());
  Move(10, 10);
  Move(11, 10);
  Move(12, 10);
  EXPECT_EQ((std::vector<ScreenPoint>{{10, 10}}), stub_.positions);
  clock_.Advance(CursorRecorder::kPositionInterval);
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<ScreenPoint>{{10, 10}, {12, 10}}), stub_.positions);
  clock_.Advance(CursorRecorder::kPositionInterval * 3);
  Move(12, 10);
  Move(40, 50);
  EXPECT_EQ((std::vector<ScreenPoint>{{10, 10}, {12, 10}, {40, 50}}), stub_.positions);
}

// Reports still on their way when the recorder stops (or goes) send nothing; a source that
// cannot start leaves the session without a pointer.
TEST_F(CursorRecorderTest, NothingIsSentAfterStopOrWithoutASource) {
  {
    CursorRecorder recorder(&source_, &stub_);
    ASSERT_TRUE(recorder.Start());
    CursorSource::Delegate* delegate = source_.delegate();
    delegate->OnCursorShape(MakeCursorImage(2, 2, 1));
    delegate->OnCursorPosition({5, 5});
    recorder.Stop();
    loop_.RunUntilIdle();
    EXPECT_TRUE(stub_.shapes.empty());
    EXPECT_TRUE(stub_.positions.empty());
    EXPECT_EQ(nullptr, source_.delegate());
    // Started again, it reports again.
    ASSERT_TRUE(recorder.Start());
    Move(1, 2);
    EXPECT_EQ(1u, stub_.positions.size());
    source_.delegate()->OnCursorPosition({3, 4});
  }
  loop_.RunUntilIdle();  // the recorder is gone: its post does nothing
  EXPECT_EQ(1u, stub_.positions.size());
  EXPECT_EQ(nullptr, source_.delegate());

  source_.set_refuse(true);
  CursorRecorder refused(&source_, &stub_);
  EXPECT_FALSE(refused.Start());
}

}  // namespace
}  // namespace duvazedi
