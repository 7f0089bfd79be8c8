// An input sink that records the records it is given, for testing what the event executor
// decides without a display.
#ifndef DUVAZEDI_HOST_INPUT_TESTING_RECORDING_INPUT_SINK_H_
#define DUVAZEDI_HOST_INPUT_TESTING_RECORDING_INPUT_SINK_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "duvazedi/host/input/input_sink.h"

namespace duvazedi {

class RecordingInputSink : public InputSink {
 public:
  // What the sink saw. Shared, so a test can read it after the executor (and with it the
  // sink) is gone. Safe to read from any thread.
  class Log {
   public:
    std::vector<InputRecord> records() const;
    // The threads the records were delivered on, in order.
    std::vector<std::thread::id> threads() const;

   private:
    friend class RecordingInputSink;
    mutable std::mutex mutex_;
    std::vector<InputRecord> records_;
    std::vector<std::thread::id> threads_;
  };

  // Decides whether a record is refused, and with which reason; empty means delivered.
  using Refusal = std::function<std::string(const InputRecord&)>;

  RecordingInputSink();
  explicit RecordingInputSink(Refusal refusal);
  ~RecordingInputSink() override;

  std::shared_ptr<Log> log() const { return log_; }

  // InputSink. Refused records are recorded too.
  bool SendInput(const InputRecord& record, std::string* error) override;

 private:
  const std::shared_ptr<Log> log_;
  const Refusal refusal_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_TESTING_RECORDING_INPUT_SINK_H_
