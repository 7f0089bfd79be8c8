// The interface every video encoder of the host implements.
#ifndef DUVAZEDI_CODEC_ENCODER_H_
#define DUVAZEDI_CODEC_ENCODER_H_

#include <memory>

#include "base/callback.h"
#include "base/ref_counted.h"
#include "base/time.h"

namespace duvazedi {

class CaptureData;
class VideoPacket;

// Turns captured frames into VideoPackets. Owned by the screen recorder and used only on
// the encode thread; an encoder is never shared between threads or recorders.
class Encoder {
 public:
  // Receives each packet the encoder produces, and with it the packet.
  typedef base::Callback<void(std::unique_ptr<VideoPacket>)> DataAvailableCallback;

  virtual ~Encoder() {}

  // Encodes the dirty region of |capture_data|. |data_available_callback| runs
  // synchronously, inside Encode, once per packet and in order; the last packet of the
  // frame carries END_OF_FRAME, so every call ends its frame even when the encoder has
  // nothing useful to send. |key_frame| is accepted for callers that ask for one; the
  // current encoders ignore it.
  virtual void Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
                      const DataAvailableCallback& data_available_callback) = 0;

  // An encoder that sends some pixels lossy may send them again exactly once they have
  // been still for a while, without a new capture. How long until it has such work;
  // TimeDelta::Max() when it has none (the default).
  virtual base::TimeDelta TimeUntilRefine() const { return base::TimeDelta::Max(); }
  // Does the work that is due: answers false and sends nothing when there is none, or
  // sends one frame like Encode (its last packet with END_OF_FRAME) and answers true.
  virtual bool Refine(const DataAvailableCallback& data_available_callback) { return false; }
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_ENCODER_H_
