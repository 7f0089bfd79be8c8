#include "duvazedi/host/input/testing/recording_input_sink.h"

namespace duvazedi {

std::vector<InputRecord> RecordingInputSink::Log::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::thread::id> RecordingInputSink::Log::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

RecordingInputSink::RecordingInputSink() : RecordingInputSink(Refusal()) {}

RecordingInputSink::RecordingInputSink(Refusal refusal)
    : log_(std::make_shared<Log>()), refusal_(std::move(refusal)) {}

RecordingInputSink::~RecordingInputSink() = default;

bool RecordingInputSink::SendInput(const InputRecord& record, std::string* error) {
  {
    std::lock_guard<std::mutex> lock(log_->mutex_);
    log_->records_.push_back(record);
    log_->threads_.push_back(std::this_thread::get_id());
  }
  if (!refusal_) return true;
  std::string reason = refusal_(record);
  if (reason.empty()) return true;
  *error = reason;
  return false;
}

}  // namespace duvazedi
