// A pointer source whose movements a test makes, for testing the local input monitor
// without a display.
#ifndef DUVAZEDI_HOST_INPUT_TESTING_FAKE_POINTER_MOTION_SOURCE_H_
#define DUVAZEDI_HOST_INPUT_TESTING_FAKE_POINTER_MOTION_SOURCE_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/time.h"
#include "duvazedi/host/input/local_input_monitor_thread.h"
#include "duvazedi/host/input/pointer_motion_source.h"

namespace duvazedi {

class FakePointerMotionSource : public PointerMotionSource {
 public:
  // Shared by the test and the sources it makes; every call is thread-safe.
  class Control {
   public:
    // Queues a movement for the running source.
    void Move(const PointerMotion& motion);
    // Waits until every queued movement has been handed to the monitor (and the monitor's
    // handling of it has returned). False after |timeout|.
    bool WaitUntilDelivered(base::TimeDelta timeout);

    // The next Start fails with this error.
    void FailStart(const PlatformError& error);
    // Run fails with this error once the movements queued so far are delivered.
    void FailRun(const PlatformError& error);

    // Waits until |count| sources are between Start and the end of Run. False after
    // |timeout|.
    bool WaitUntilRunning(int count, base::TimeDelta timeout);

    int sources_made() const;
    int sources_running() const;  // between Start and the end of Run
    int sources_alive() const;

   private:
    friend class FakePointerMotionSource;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PointerMotion> queue_;
    bool delivering_ = false;
    bool fail_start_ = false;
    PlatformError start_error_;
    bool fail_run_ = false;
    PlatformError run_error_;
    int made_ = 0;
    int running_ = 0;
    int alive_ = 0;
  };

  // Makes sources of |control|, for LocalInputMonitorThread.
  static LocalInputMonitorThread::SourceFactory FactoryOf(std::shared_ptr<Control> control);
  // A movement of the physical pointer to (x, y), and one the host injected itself.
  static PointerMotion Physical(int x, int y);
  static PointerMotion Injected();

  explicit FakePointerMotionSource(std::shared_ptr<Control> control);
  ~FakePointerMotionSource() override;

  // PointerMotionSource:
  bool Start(PlatformError* error) override;
  bool Run(const MotionCallback& on_motion, PlatformError* error) override;
  void Quit() override;

 private:
  const std::shared_ptr<Control> control_;
  bool quit_ = false;  // Guarded by control_->mutex_.
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_TESTING_FAKE_POINTER_MOTION_SOURCE_H_
