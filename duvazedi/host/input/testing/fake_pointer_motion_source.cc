#include "duvazedi/host/input/testing/fake_pointer_motion_source.h"

#include <chrono>

namespace duvazedi {

void FakePointerMotionSource::Control::Move(const PointerMotion& motion) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(motion);
  changed_.notify_all();
}

bool FakePointerMotionSource::Control::WaitUntilDelivered(base::TimeDelta timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::microseconds(timeout.InMicroseconds()),
                           [this] { return queue_.empty() && !delivering_; });
}

bool FakePointerMotionSource::Control::WaitUntilRunning(int count, base::TimeDelta timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::microseconds(timeout.InMicroseconds()),
                           [this, count] { return running_ == count; });
}

void FakePointerMotionSource::Control::FailStart(const PlatformError& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_start_ = true;
  start_error_ = error;
}

void FakePointerMotionSource::Control::FailRun(const PlatformError& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_run_ = true;
  run_error_ = error;
  changed_.notify_all();
}

int FakePointerMotionSource::Control::sources_made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

int FakePointerMotionSource::Control::sources_running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

int FakePointerMotionSource::Control::sources_alive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

// static
LocalInputMonitorThread::SourceFactory FakePointerMotionSource::FactoryOf(
    std::shared_ptr<Control> control) {
  return LocalInputMonitorThread::SourceFactory(
      [control] { return std::make_unique<FakePointerMotionSource>(control); });
}

// static
PointerMotion FakePointerMotionSource::Physical(int x, int y) {
  PointerMotion motion;
  motion.position = ScreenPoint{x, y};
  return motion;
}

// static
PointerMotion FakePointerMotionSource::Injected() {
  PointerMotion motion;
  motion.injected = true;
  return motion;
}

FakePointerMotionSource::FakePointerMotionSource(std::shared_ptr<Control> control)
    : control_(std::move(control)) {
  std::lock_guard<std::mutex> lock(control_->mutex_);
  ++control_->made_;
  ++control_->alive_;
}

FakePointerMotionSource::~FakePointerMotionSource() {
  std::lock_guard<std::mutex> lock(control_->mutex_);
  --control_->alive_;
}

bool FakePointerMotionSource::Start(PlatformError* error) {
  std::lock_guard<std::mutex> lock(control_->mutex_);
  if (control_->fail_start_) {
    control_->fail_start_ = false;
    *error = control_->start_error_;
    return false;
  }
  ++control_->running_;
  control_->changed_.notify_all();
  return true;
}

bool FakePointerMotionSource::Run(const MotionCallback& on_motion, PlatformError* error) {
  std::unique_lock<std::mutex> lock(control_->mutex_);
  for (;;) {
    control_->changed_.wait(
        lock, [this] { return quit_ || !control_->queue_.empty() || control_->fail_run_; });
    if (quit_) break;
    if (!control_->queue_.empty()) {
      PointerMotion motion = control_->queue_.front();
      control_->queue_.pop_front();
      control_->delivering_ = true;
      lock.unlock();
      on_motion.Run(motion);
      lock.lock();
      control_->delivering_ = false;
      control_->changed_.notify_all();
      continue;
    }
    // fail_run_ with nothing left to deliver.
    control_->fail_run_ = false;
    *error = control_->run_error_;
    --control_->running_;
    control_->changed_.notify_all();
    return false;
  }
  --control_->running_;
  control_->changed_.notify_all();
  return true;
}

void FakePointerMotionSource::Quit() {
  std::lock_guard<std::mutex> lock(control_->mutex_);
  quit_ = true;
  control_->changed_.notify_all();
}

}  // namespace duvazedi
