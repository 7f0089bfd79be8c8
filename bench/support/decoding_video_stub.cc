/*
 * Feeds each packet that has data to a single VP8 decoder and passes the resulting pictures to the
 * probe within the same call, before the packet's done closure runs.
 */
#include "bench/support/decoding_video_stub.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

DecodingVideoStub::DecodingVideoStub() {
  codec_ = new vpx_codec_ctx_t();
  vpx_codec_dec_cfg_t config = {};
  config.threads = 1;
  if (vpx_codec_dec_init(codec_, vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK) {
    // A null codec_ marks a decoder that did not start: each later packet with data then counts as
    // an error, and the destructor has nothing to destroy.
    delete codec_;
    codec_ = nullptr;
  }
}

DecodingVideoStub::~DecodingVideoStub() {
  if (codec_) {
    vpx_codec_destroy(codec_);
    delete codec_;
  }
}

void DecodingVideoStub::ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) {
  ++packets_;
  bytes_ += static_cast<int64_t>(packet->data().size());
  if (packet->flags() & VideoPacket::END_OF_FRAME) ++frames_;
  if (!packet->data().empty()) {
    if (!codec_ || vpx_codec_decode(codec_, reinterpret_cast<const uint8_t*>(packet->data().data()),
                                    static_cast<unsigned int>(packet->data().size()), nullptr,
                                    0) != VPX_CODEC_OK) {
      ++errors_;
    } else {
      vpx_codec_iter_t iter = nullptr;
      while (vpx_image_t* image = vpx_codec_get_frame(codec_, &iter)) {
        ++pictures_;
        // The decoder owns the image and may reuse it at the next decode, so a probe must copy
        // what it wants to keep.
        if (probe_) probe_(*image);
      }
    }
  }
  done.Run();
}

}  // namespace duvazedi
