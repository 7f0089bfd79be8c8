#include "duvazedi/codec/decoder_vp8.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <climits>

namespace duvazedi {

namespace {

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

void DecoderVp8::CodecDeleter::operator()(vpx_codec_ctx* codec) const {
  vpx_codec_destroy(codec);
  delete codec;
}

DecoderVp8::DecoderVp8() {}
DecoderVp8::~DecoderVp8() {}

bool DecoderVp8::DecodePacket(const VideoPacket& packet, std::string* error) {
  if (packet.has_format() && packet.format().has_encoding() &&
      packet.format().encoding() != VideoPacketFormat::ENCODING_VP8) {
    *error = "packet in encoding " + std::to_string(packet.format().encoding()) + ", expected VP8";
    return false;
  }
  if (packet.data().empty()) return true;
  if (Decode(packet.data(), error)) return true;
  // What libvpx holds may be sized for the refused frame, and what follows it cannot be
  // decoded before the next key frame anyway.
  codec_.reset();
  return false;
}

bool DecoderVp8::Decode(const std::string& data, std::string* error) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const auto length = static_cast<unsigned int>(std::min<size_t>(data.size(), UINT_MAX));
  vpx_codec_stream_info_t info = {};
  info.sz = sizeof(info);
  if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), bytes, length, &info) == VPX_CODEC_OK &&
      info.is_kf) {
    const ScreenSize size(static_cast<int>(info.w), static_cast<int>(info.h));
    if (!CheckSize(size, error)) {
      *error = "VP8 key frame refused: " + *error;
      return false;
    }
    if (!required_size_.is_empty() && size != required_size_) {
      *error = "VP8 key frame of " + std::to_string(size.width()) + "x" +
               std::to_string(size.height()) + " does not match the screen";
      return false;
    }
  }
  if (!codec_) {
    std::unique_ptr<vpx_codec_ctx, CodecDeleter> codec(new vpx_codec_ctx_t());
    vpx_codec_dec_cfg_t config = {};
    config.threads = 1;
    if (vpx_codec_dec_init(codec.get(), vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK) {
      delete codec.release();
      *error = "cannot initialise the VP8 decoder";
      return false;
    }
    codec_ = std::move(codec);
  }
  if (vpx_codec_decode(codec_.get(), bytes, length, nullptr, 0) != VPX_CODEC_OK) {
    const char* detail = vpx_codec_error_detail(codec_.get());
    *error = std::string("VP8 frame rejected: ") + vpx_codec_error(codec_.get()) +
             (detail ? std::string(" (") + detail + ")" : "");
    return false;
  }
  vpx_codec_iter_t iter = nullptr;
  while (vpx_image_t* img = vpx_codec_get_frame(codec_.get(), &iter)) {
    if (img->fmt != VPX_IMG_FMT_I420 && img->fmt != VPX_IMG_FMT_YV12) {
      *error = "unexpected decoded image format";
      return false;
    }
    const ScreenSize size(static_cast<int>(img->d_w), static_cast<int>(img->d_h));
    if (!SetSize(size, error)) return false;
    // libvpx's planes[U] is U for both formats.
    for (int y = 0; y < size.height(); ++y) {
      const uint8_t* yrow = img->planes[VPX_PLANE_Y] + y * img->stride[VPX_PLANE_Y];
      const uint8_t* urow = img->planes[VPX_PLANE_U] + (y / 2) * img->stride[VPX_PLANE_U];
      const uint8_t* vrow = img->planes[VPX_PLANE_V] + (y / 2) * img->stride[VPX_PLANE_V];
      uint8_t* out = Row(y);
      for (int x = 0; x < size.width(); ++x) {
        const int c = 298 * (yrow[x] - 16);
        const int d = urow[x / 2] - 128;
        const int e = vrow[x / 2] - 128;
        out[4 * x] = Clamp((c + 516 * d + 128) >> 8);                // blue
        out[4 * x + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);  // green
        out[4 * x + 2] = Clamp((c + 409 * e + 128) >> 8);            // red
        out[4 * x + 3] = 0;
      }
    }
    updated_region()->Union(ScreenRect::MakeSize(size));
    FrameDone();
  }
  return true;
}

}  // namespace duvazedi
