// The X11 clipboard against another X client on a private Xvfb: xclip, which copies and
// pastes as the local user's programs do (whole, or in increments when the text is large).
#include "platform/x11/x11_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scoped_temp_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

// What the clipboard reported, from its thread.
class RecordingDelegate : public Clipboard::Delegate {
 public:
  struct Copy {
    std::string text;
    bool truncated;
  };

  void OnClipboardText(const std::string& text, bool truncated) override {
    std::lock_guard<std::mutex> lock(mutex_);
    copies_.push_back({text, truncated});
    changed_.notify_all();
  }

  // Waits for the |n|th copy (from 1); false after |seconds| without it.
  bool WaitFor(size_t n, int seconds = 10) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return copies_.size() >= n; });
  }
  std::vector<Copy> copies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return copies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Copy> copies_;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start("320x240x24")) << xvfb_.error();
    // A folder of its own: tests run side by side, and gtest's temporary folder is shared.
    ASSERT_TRUE(dir_.valid());
  }

  void Start(size_t max_piece = 0) {
    clipboard_ = X11Clipboard::Create(xvfb_.display(), max_piece);
    std::string error;
    ASSERT_TRUE(clipboard_->Start(&delegate_, &error)) << error;
  }

  // Another program copies |bytes|, offering them as |target| (xclip's default is
  // UTF8_STRING), and keeps serving them until the test ends or another copy comes.
  void CopyElsewhere(const std::string& bytes, const std::string& target = "") {
    const std::string file = dir_.path() + "/copied-" + std::to_string(copiers_.size());
    std::ofstream(file, std::ios::binary) << bytes;
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-quiet", "-in"};
    if (!target.empty()) argv.insert(argv.end(), {"-target", target});
    argv.push_back(file);
    copiers_.push_back(std::make_unique<ChildProcess>(argv, xvfb_.display(), file + ".err"));
    ASSERT_TRUE(copiers_.back()->started());
  }

  // What another program pastes, asking for |target|.
  std::string PasteElsewhere(const std::string& target = "UTF8_STRING") {
    ChildProcess paste({"xclip", "-selection", "clipboard", "-out", "-target", target},
                       xvfb_.display(), dir_.path() + "/paste.err");
    EXPECT_EQ(0, paste.Wait(10000));
    return paste.output();
  }

  XvfbProcess xvfb_;
  base::ScopedTempDir dir_{"zv-clipboard-"};
  RecordingDelegate delegate_;
  std::unique_ptr<X11Clipboard> clipboard_;
  std::vector<std::unique_ptr<ChildProcess>> copiers_;
};

TEST_F(X11ClipboardTest, TextCopiedElsewhereIsReportedAndLatin1BecomesUtf8) {
  Start();
  CopyElsewhere("gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80");
  ASSERT_TRUE(delegate_.WaitFor(1));
  // A program that offers only STRING (Latin-1) is read as such.
  CopyElsewhere("caf\xE9", "STRING");
  ASSERT_TRUE(delegate_.WaitFor(2));
  const std::vector<RecordingDelegate::Copy> copies = delegate_.copies();
  EXPECT_EQ("gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80", copies[0].text);
  EXPECT_FALSE(copies[0].truncated);
  EXPECT_EQ("caf\xC3\xA9", copies[1].text);
}

// Beyond the cap (xclip sends it in increments): the first MiB arrives, cut before a
// character, and marked as cut.
TEST_F(X11ClipboardTest, LargeTextArrivesCutToTheCap) {
  Start();
  std::string large;
  while (large.size() < Clipboard::kMaxTextBytes * 3 / 2) large += "\xE2\x82\xAC line of text\n";
  CopyElsewhere(large);
  ASSERT_TRUE(delegate_.WaitFor(1, 20));
  const RecordingDelegate::Copy copy = delegate_.copies()[0];
  EXPECT_TRUE(copy.truncated);
  EXPECT_LE(copy.text.size(), Clipboard::kMaxTextBytes);
  EXPECT_GT(copy.text.size(), Clipboard::kMaxTextBytes - 4);
  EXPECT_EQ(large.substr(0, copy.text.size()), copy.text);
  EXPECT_NE(0x80, static_cast<unsigned char>(large[copy.text.size()]) & 0xC0);
}

// What the host sets is what other programs paste, in every form they ask for; the host's
// own copy is not reported back to it.
TEST_F(X11ClipboardTest, SetTextIsPastedElsewhereAndNotReportedBack) {
  Start();
  clipboard_->SetText("h\xC3\xA9llo \xE2\x82\xAC");
  std::string pasted;
  for (int i = 0; i < 50 && pasted.empty(); ++i) {
    pasted = PasteElsewhere();
    if (pasted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ("h\xC3\xA9llo \xE2\x82\xAC", pasted);
  EXPECT_EQ("h\xE9llo ?", PasteElsewhere("STRING"));
  const std::string targets = PasteElsewhere("TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"}) {
    EXPECT_NE(std::string::npos, targets.find(target)) << targets;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(delegate_.copies().empty());

  // Another program copies after it: that is reported, and the host's text is gone.
  CopyElsewhere("theirs");
  ASSERT_TRUE(delegate_.WaitFor(1));
  EXPECT_EQ("theirs", delegate_.copies()[0].text);
}

// Larger than one request may carry: pasted in increments, whole.
TEST_F(X11ClipboardTest, LargeTextIsPastedInIncrements) {
  Start(/*max_piece=*/4096);
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i) + " ";
  clipboard_->SetText(text);
  std::string pasted;
  for (int i = 0; i < 50 && pasted.empty(); ++i) {
    pasted = PasteElsewhere();
    if (pasted.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(text.size(), pasted.size());
  EXPECT_TRUE(pasted == text);
}

TEST(X11ClipboardWithoutDisplayTest, StartSaysWhy) {
  auto clipboard = X11Clipboard::Create(":4711");
  RecordingDelegate delegate;
  std::string error;
  EXPECT_FALSE(clipboard->Start(&delegate, &error));
  EXPECT_EQ("cannot connect to the X display", error);
}

}  // namespace
}  // namespace duvazedi
