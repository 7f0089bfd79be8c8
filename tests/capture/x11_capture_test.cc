// Captures a real X display (a private Xvfb) and checks pixels and dirty rectangles
// against what the test drew.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/testing/scoped_temp_dir.h"
#include "base/testing/test_name.h"
#include "duvazedi/host/capture/screen_source_capturer.h"
#include "gtest/gtest.h"
#include "platform/x11/x11_screen_source.h"
#include "tests/capture/model_painter.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

ScreenRect R(int l, int t, int r, int b) { return ScreenRect::MakeLTRB(l, t, r, b); }

// Captures at once: the capturer answers before it returns.
scoped_refptr<CaptureData> CaptureNow(Capturer* capturer) {
  scoped_refptr<CaptureData> frame;
  capturer->CaptureInvalidRegion([&frame](scoped_refptr<CaptureData> data) { frame = data; });
  return frame;
}

// Captures once the server has done what |painter| asked of it.
scoped_refptr<CaptureData> CaptureAfterDrawing(ModelPainter* painter, Capturer* capturer) {
  painter->Sync();
  return CaptureNow(capturer);
}

struct DisplayCase {
  const char* name;
  const char* screen;
  bool shared_memory;
  ScreenSize frame_size;
  // Captures read what the server reports damaged (else the whole screen).
  bool damage = false;
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.screen; }

class X11CaptureTest : public testing::TestWithParam<DisplayCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(GetParam().screen)) << "cannot start Xvfb: " << xvfb_.error();
    ASSERT_TRUE(painter_.Connect(xvfb_.display())) << "cannot connect to " << xvfb_.display();
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    std::unique_ptr<X11ScreenSource> source = X11ScreenSource::Create(GetParam().shared_memory);
    ASSERT_TRUE(source);
    ASSERT_EQ(GetParam().shared_memory, source->uses_shared_memory());
    capturer_ = std::make_unique<ScreenSourceCapturer>(std::move(source));
    if (GetParam().damage) {
      ASSERT_TRUE(capturer_->WatchChanges(base::Closure([] {})));
      // Only damage is read: no full-screen check during the test.
      capturer_->set_full_check_interval(base::TimeDelta::FromSeconds(3600));
    }
  }
  void TearDown() override {
    capturer_.reset();  // before the server goes
    xvfb_.Stop();
  }

  scoped_refptr<CaptureData> Capture() { return CaptureAfterDrawing(&painter_, capturer_.get()); }

  // Every screen pixel of the frame equals the model (the unused fourth byte aside).
  void ExpectFrameMatchesModel(const CaptureData& frame) {
    ASSERT_EQ(GetParam().frame_size, frame.size());
    const uint8_t* base = frame.data_planes().data[0];
    ASSERT_TRUE(base);
    int mismatches = 0;
    for (int y = 0; y < painter_.height(); ++y) {
      for (int x = 0; x < painter_.width(); ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, base + y * frame.data_planes().strides[0] + 4 * x, 4);
        if ((pixel & 0xFFFFFF) != painter_.ModelAt(x, y) && ++mismatches <= 5) {
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << (pixel & 0xFFFFFF)
                        << ", drawn " << painter_.ModelAt(x, y);
        }
      }
    }
    EXPECT_EQ(0, mismatches);
  }

  XvfbProcess xvfb_;
  ModelPainter painter_;
  std::unique_ptr<ScreenSourceCapturer> capturer_;
};

TEST_P(X11CaptureTest, FindsDrawnPixelsAndDirtyRectangles) {
  const ScreenRect frame_rect = ScreenRect::MakeSize(GetParam().frame_size);
  painter_.Fill(R(0, 0, painter_.width(), painter_.height()), 0x204060);

  // Both buffers are new: the whole frame twice.
  scoped_refptr<CaptureData> first = Capture();
  ASSERT_TRUE(first);
  EXPECT_EQ(ScreenRegion(frame_rect), first->dirty_region());
  ExpectFrameMatchesModel(*first);
  EXPECT_EQ(ScreenRegion(frame_rect), Capture()->dirty_region());
  EXPECT_TRUE(Capture()->dirty_region().is_empty()) << "nothing was drawn";

  painter_.Fill(R(100, 50, 150, 90), 0xFF0000);
  painter_.PutPattern(R(300, 200, 310, 210));
  painter_.ShowWindow(R(420, 320, 470, 360), 0x00FF00);
  ScreenRegion expected(R(96, 32, 160, 96));
  expected.Union(R(288, 192, 320, 224));
  expected.Union(R(416, 320, 480, 384));

  scoped_refptr<CaptureData> changed = Capture();
  EXPECT_EQ(expected, changed->dirty_region());
  ExpectFrameMatchesModel(*changed);
  // The next frame is compared with this one: nothing new.
  EXPECT_TRUE(Capture()->dirty_region().is_empty());

  // A change in the last column lands in the last, clipped block.
  painter_.Fill(R(painter_.width() - 1, 0, painter_.width(), 1), 0xFFFFFF);
  const int last_block = (GetParam().frame_size.width() - 1) / 32 * 32;
  EXPECT_EQ(ScreenRegion(R(last_block, 0, GetParam().frame_size.width(), 32)),
            Capture()->dirty_region());
}

INSTANTIATE_TEST_SUITE_P(
    Displays, X11CaptureTest,
    testing::Values(
        DisplayCase{"SharedMemory", "640x480x24", true, ScreenSize(640, 480)},
        // Not a multiple of 4: frames are 2 columns wider than the screen.
        DisplayCase{"SharedMemoryOddWidth", "642x480x24", true, ScreenSize(644, 480)},
        DisplayCase{"ThroughTheConnection", "640x480x24", false, ScreenSize(640, 480)},
        DisplayCase{"SharedMemoryDamage", "640x480x24", true, ScreenSize(640, 480), true},
        DisplayCase{"SharedMemoryOddWidthDamage", "642x480x24", true, ScreenSize(644, 480), true},
        DisplayCase{"ThroughTheConnectionDamage", "640x480x24", false, ScreenSize(640, 480), true}),
    base::NameMember());

// The server's framebuffer as a file (Xvfb -fbdir), so that a test can change pixels
// behind the server's back: drawing no damage report tells of.
class Framebuffer {
 public:
  ~Framebuffer() {
    if (map_) munmap(map_, size_);
  }
  // A fresh directory for the server's file; false when it could not be made.
  bool valid() const { return dir_.valid(); }
  const std::string& dir() const { return dir_.path(); }
  // Maps the screen's file once the server runs.
  bool Map() {
    int fd = open((dir_.path() + "/Xvfb_screen0").c_str(), O_RDWR);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    map_ = static_cast<uint8_t*>(map);
    // An XWD file: a header of big-endian 32-bit fields, the colour table, the pixels.
    auto field = [this](int i) { return ntohl(reinterpret_cast<const uint32_t*>(map_)[i]); };
    const uint32_t header_size = field(0), bytes_per_line = field(12), ncolors = field(19);
    pixels_ = map_ + header_size + 12 * ncolors;  // 12 bytes per colour entry
    stride_ = bytes_per_line;
    return pixels_ + stride_ <= map_ + size_;
  }
  void SetPixel(int x, int y, uint32_t rgb) {
    std::memcpy(pixels_ + static_cast<size_t>(y) * stride_ + 4 * x, &rgb, 4);
  }

 private:
  base::ScopedTempDir dir_{"zv-fb-"};
  uint8_t* map_ = nullptr;
  size_t size_ = 0;
  uint8_t* pixels_ = nullptr;
  size_t stride_ = 0;
};

// Starts a 320 x 240 |xvfb| with |args|, points $DISPLAY at it, connects |painter| and
// makes a capturer for the display; null (and a failure) when any of that fails.
std::unique_ptr<ScreenSourceCapturer> CapturerOnNewDisplay(XvfbProcess* xvfb,
                                                           const std::vector<std::string>& args,
                                                           ModelPainter* painter) {
  if (!xvfb->Start("320x240x24", args)) {
    ADD_FAILURE() << "cannot start Xvfb: " << xvfb->error();
    return nullptr;
  }
  setenv("DISPLAY", xvfb->display().c_str(), 1);
  if (!painter->Connect(xvfb->display())) {
    ADD_FAILURE() << "cannot draw on " << xvfb->display();
    return nullptr;
  }
  std::unique_ptr<X11ScreenSource> source = X11ScreenSource::Create();
  if (!source) {
    ADD_FAILURE() << "cannot capture " << xvfb->display();
    return nullptr;
  }
  return std::make_unique<ScreenSourceCapturer>(std::move(source));
}

// Damage reports miss what is drawn behind the server's back; the full-screen check finds
// it.
TEST(X11DamageCaptureTest, ChangeDamageDoesNotReportIsFoundByTheFullScreenCheck) {
  Framebuffer framebuffer;
  ASSERT_TRUE(framebuffer.valid());
  XvfbProcess xvfb;
  ModelPainter painter;
  std::unique_ptr<ScreenSourceCapturer> made =
      CapturerOnNewDisplay(&xvfb, {"-fbdir", framebuffer.dir()}, &painter);
  ASSERT_TRUE(made);
  ScreenSourceCapturer& capturer = *made;
  ASSERT_TRUE(framebuffer.Map());
  std::atomic<int> reports{0};
  ASSERT_TRUE(capturer.WatchChanges(base::Closure([&reports] { ++reports; })));
  capturer.set_full_check_interval(base::TimeDelta::FromSeconds(3600));
  auto capture = [&] { return CaptureAfterDrawing(&painter, &capturer); };
  // Up to 10 s on a busy machine.
  auto wait_for_report = [&reports] {
    for (int i = 0; i < 5000 && reports == 0; ++i) usleep(2000);
  };
  // The server reports damage once until it is taken, and a new damage object starts out
  // damaged. That first report comes on the watcher's thread: wait for it, or it may arrive
  // after the count restarts below and stand for the fill's, which then brings none.
  painter.Fill(R(0, 0, 8, 8), 0x000010);  // damage to report should the server send none
  painter.Sync();
  wait_for_report();
  ASSERT_GE(reports, 1);
  capture();
  capture();
  reports = 0;  // the second buffer's first capture invalidated the screen

  // Drawn through the server: reported, and read.
  painter.Fill(R(10, 10, 20, 20), 0xFF0000);
  painter.Sync();
  wait_for_report();
  EXPECT_EQ(1, reports);
  EXPECT_EQ(base::TimeDelta(), capturer.TimeUntilCaptureNeeded());
  EXPECT_EQ(ScreenRegion(R(0, 0, 32, 32)), capture()->dirty_region());

  // Behind its back: no report, and a damage-driven capture does not see it...
  framebuffer.SetPixel(200, 100, 0x00FF00);
  usleep(100000);
  EXPECT_EQ(1, reports);
  EXPECT_GT(capturer.TimeUntilCaptureNeeded(), base::TimeDelta());
  EXPECT_TRUE(capture()->dirty_region().is_empty());
  // ...until the full-screen check falls due.
  capturer.set_full_check_interval(base::TimeDelta());
  EXPECT_EQ(base::TimeDelta(), capturer.TimeUntilCaptureNeeded());
  scoped_refptr<CaptureData> checked = capture();
  EXPECT_EQ(ScreenRegion(R(192, 96, 224, 128)), checked->dirty_region());
  uint32_t pixel;
  std::memcpy(&pixel,
              checked->data_planes().data[0] + 100 * checked->data_planes().strides[0] + 4 * 200,
              4);
  EXPECT_EQ(0x00FF00u, pixel & 0xFFFFFF);
}

// Without the extension the source reports nothing and captures compare whole screens.
TEST(X11DamageCaptureTest, WithoutTheExtensionCapturesCompareTheWholeScreen) {
  XvfbProcess xvfb;
  ModelPainter painter;
  std::unique_ptr<ScreenSourceCapturer> made =
      CapturerOnNewDisplay(&xvfb, {"-extension", "DAMAGE"}, &painter);
  ASSERT_TRUE(made);
  ScreenSourceCapturer& capturer = *made;
  EXPECT_FALSE(capturer.WatchChanges(base::Closure([] {})));
  auto capture = [&] { return CaptureAfterDrawing(&painter, &capturer); };
  capture();
  capture();
  EXPECT_EQ(base::TimeDelta(), capturer.TimeUntilCaptureNeeded());
  painter.Fill(R(100, 100, 101, 101), 0xFFFFFF);
  EXPECT_EQ(ScreenRegion(R(96, 96, 128, 128)), capture()->dirty_region());
}

TEST(X11CapturerCreateTest, CreatePicksTheDisplayInDisplayVariable) {
  XvfbProcess xvfb;
  ASSERT_TRUE(xvfb.Start("320x200x24")) << "cannot start Xvfb: " << xvfb.error();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  std::unique_ptr<Capturer> capturer = Capturer::Create();
  ASSERT_TRUE(capturer);
  EXPECT_EQ(ScreenSize(), capturer->size_most_recent());
  scoped_refptr<CaptureData> frame = CaptureNow(capturer.get());
  ASSERT_TRUE(frame);
  EXPECT_EQ(ScreenSize(320, 200), frame->size());
  EXPECT_EQ(ScreenSize(320, 200), capturer->size_most_recent());
  capturer.reset();
}

// The display going away (the server stops) must not bring the host down: captures still
// complete, with nothing to send.
TEST(X11CapturerCreateTest, SurvivesTheDisplayGoingAway) {
  XvfbProcess xvfb;
  ASSERT_TRUE(xvfb.Start("320x200x24")) << "cannot start Xvfb: " << xvfb.error();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  std::unique_ptr<Capturer> capturer = Capturer::Create();
  ASSERT_TRUE(capturer);
  auto capture = [&capturer] { return CaptureNow(capturer.get()); };
  ASSERT_TRUE(capture());
  xvfb.Stop();
  for (int i = 0; i < 3; ++i) {
    scoped_refptr<CaptureData> frame = capture();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->dirty_region().is_empty());
  }
  capturer->InvalidateFullScreen();
  EXPECT_TRUE(capture()->dirty_region().is_empty());
}

// A 16-bit display cannot give the encoders their pixels: Create says so instead of
// producing garbage.
TEST(X11CapturerCreateTest, RefusesDisplaysWithout32BitPixels) {
  XvfbProcess xvfb;
  ASSERT_TRUE(xvfb.Start("320x200x16")) << "cannot start Xvfb: " << xvfb.error();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  EXPECT_FALSE(Capturer::Create());
}

}  // namespace
}  // namespace duvazedi
