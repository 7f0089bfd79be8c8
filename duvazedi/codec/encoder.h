// The interface every video encoder of the host implements.
#ifndef DUVAZEDI_CODEC_ENCODER_H_
#define DUVAZEDI_CODEC_ENCODER_H_

#include <memory>

#include "base/callback.h"
#include "base/ref_counted.h"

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
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_ENCODER_H_
