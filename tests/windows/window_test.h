// The fixture of the window tests: the shared test desktop, GTK opened on it, and the test's
// thread as the UI thread, running a message loop over GLib's default main context exactly
// as a host program's UI thread does.
#ifndef TESTS_WINDOWS_WINDOW_TEST_H_
#define TESTS_WINDOWS_WINDOW_TEST_H_

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/message_loop.h"
#include "base/tick_clock.h"
#include "base/time.h"
#include "tests/windows/test_desktop.h"

namespace duvazedi {

// The disconnect bar's border colour.
inline constexpr uint32_t kBorderColour = 0x21AF1C;

class WindowTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The clock the UI loop schedules its delayed tasks by; null for real time.
  virtual const base::TickClock* LoopClock() { return nullptr; }
  base::MessageLoop* loop() const { return loop_.get(); }

  // Runs the UI loop until |done| holds, or for at most |timeout| of real time (whatever
  // the loop's clock); answers done().
  bool RunUntil(const std::function<bool()>& done,
                base::TimeDelta timeout = base::TimeDelta::FromSeconds(10));
  // Runs the UI loop for |duration| of real time.
  void RunFor(base::TimeDelta duration);

  // Where |widget| is on the screen (root coordinates).
  static Box ScreenBox(GtkWidget* widget);
  // The X window of |window|, a realised toplevel.
  static uint32_t XWindowId(GtkWidget* window);
  static Box Centre(const Box& box) { return {box.x + box.width / 2, box.y + box.height / 2}; }

  // Screenshots until |ready| holds for one (or 10 s pass); returns the last.
  Screenshot CaptureWhen(const std::function<bool(const Screenshot&)>& ready);
  // Saves |shot| beside the test executable as |name|.png for people to look at.
  void Save(const Screenshot& shot, const std::string& name);

  // Close requests the window manager sent to |window| so far.
  int close_requests(GtkWidget* window) const;
  // Waits until |window| has the keyboard focus.
  bool WaitForFocus(GtkWidget* window);

  TestDesktop* desktop_ = nullptr;

 private:
  static void CountEvent(GdkEvent* event, gpointer self);

  std::unique_ptr<base::MessageLoop> loop_;
  std::map<GdkWindow*, int> close_requests_;
};

}  // namespace duvazedi

#endif  // TESTS_WINDOWS_WINDOW_TEST_H_
