#include "duvazedi/codec/decoder_vp8.h"

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace duvazedi {

namespace {

// Round outwards to whole macroblocks, then one more on every side: the loop filter
// also changes the pixels next to a coded macroblock's edges (three on each side, six in
// the luma plane's terms for the chroma planes).
constexpr int kMacroblock = 16;

ScreenRect AroundMacroblocks(const Rect& dirty, const ScreenRect& screen) {
  const int64_t left = static_cast<int64_t>(dirty.x()) / kMacroblock * kMacroblock - kMacroblock;
  const int64_t top = static_cast<int64_t>(dirty.y()) / kMacroblock * kMacroblock - kMacroblock;
  const int64_t right = (static_cast<int64_t>(dirty.x()) + dirty.width() + kMacroblock - 1) /
                            kMacroblock * kMacroblock +
                        kMacroblock;
  const int64_t bottom = (static_cast<int64_t>(dirty.y()) + dirty.height() + kMacroblock - 1) /
                             kMacroblock * kMacroblock +
                         kMacroblock;
  auto clamp = [](int64_t v, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
  };
  return ScreenRect::MakeLTRB(clamp(left, 0, screen.right()), clamp(top, 0, screen.bottom()),
                              clamp(right, 0, screen.right()), clamp(bottom, 0, screen.bottom()));
}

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
  if (Decode(packet, error)) return true;
  // What libvpx holds may be sized for the refused frame, and what follows it cannot be
  // decoded before the next key frame anyway.
  last_image_ = nullptr;
  codec_.reset();
  return false;
}

bool DecoderVp8::Decode(const VideoPacket& packet, std::string* error) {
  const std::string& data = packet.data();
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
  last_image_ = nullptr;
  if (vpx_codec_decode(codec_.get(), bytes, length, nullptr, 0) != VPX_CODEC_OK) {
    const char* detail = vpx_codec_error_detail(codec_.get());
    *error = std::string("VP8 frame rejected: ") + vpx_codec_error(codec_.get()) +
             (detail ? std::string(" (") + detail + ")" : "");
    return false;
  }
  // A key frame (bit 0 of the frame tag clear) codes every macroblock again.
  const bool key_frame = (static_cast<uint8_t>(data[0]) & 1) == 0;
  vpx_codec_iter_t iter = nullptr;
  while (vpx_image_t* img = vpx_codec_get_frame(codec_.get(), &iter)) {
    if (img->fmt != VPX_IMG_FMT_I420 && img->fmt != VPX_IMG_FMT_YV12) {
      *error = "unexpected decoded image format";
      return false;
    }
    const ScreenSize size(static_cast<int>(img->d_w), static_cast<int>(img->d_h));
    const bool new_picture = size != this->size() || picture().empty();
    if (!SetSize(size, error)) return false;
    last_image_ = img;
    if (!converts_picture_) {
      FrameDone();
      continue;
    }
    const ScreenRect screen = ScreenRect::MakeSize(size);
    ScreenRegion changed;
    if (new_picture || key_frame || packet.dirty_rects_size() == 0) {
      // Nothing says what changed (or everything did).
      changed.Union(screen);
    } else {
      for (const Rect& dirty : packet.dirty_rects()) {
        const ScreenRect rect = AroundMacroblocks(dirty, screen);
        if (!rect.is_empty()) changed.Union(rect);
      }
    }
    for (const ScreenRect& rect : changed.rects()) Convert(*img, rect);
    updated_region()->Union(changed);
    FrameDone();
  }
  return true;
}

bool DecoderVp8::ConvertRect(const ScreenRect& rect, uint8_t* out, int stride) {
  if (!last_image_ || rect.is_empty() || ScreenRect::MakeSize(size()).Intersection(rect) != rect) {
    return false;
  }
  // The chroma planes are shared by pixel pairs: an odd edge is converted from the even
  // one before it, through a scratch picture, so that no pixel outside |rect| is written.
  const int left = rect.left() & ~1, top = rect.top() & ~1;
  const int width = rect.right() - left, height = rect.bottom() - top;
  const int y_stride = last_image_->stride[VPX_PLANE_Y];
  const int u_stride = last_image_->stride[VPX_PLANE_U],
            v_stride = last_image_->stride[VPX_PLANE_V];
  const uint8_t* y =
      last_image_->planes[VPX_PLANE_Y] + static_cast<ptrdiff_t>(top) * y_stride + left;
  const uint8_t* u =
      last_image_->planes[VPX_PLANE_U] + static_cast<ptrdiff_t>(top / 2) * u_stride + left / 2;
  const uint8_t* v =
      last_image_->planes[VPX_PLANE_V] + static_cast<ptrdiff_t>(top / 2) * v_stride + left / 2;
  if (left == rect.left() && top == rect.top()) {
    libyuv::I420ToARGB(y, y_stride, u, u_stride, v, v_stride, out, stride, width, height);
    return true;
  }
  scratch_.resize(static_cast<size_t>(width) * height * 4);
  libyuv::I420ToARGB(y, y_stride, u, u_stride, v, v_stride, scratch_.data(), width * 4, width,
                     height);
  const int dx = rect.left() - left, dy = rect.top() - top;
  for (int row = 0; row < rect.height(); ++row) {
    std::memcpy(out + static_cast<ptrdiff_t>(row) * stride,
                scratch_.data() + (static_cast<size_t>(row + dy) * width + dx) * 4,
                static_cast<size_t>(rect.width()) * 4);
  }
  return true;
}

void DecoderVp8::Convert(const vpx_image& img, const ScreenRect& rect) {
  // Macroblock edges are even, so the chroma rows and columns start with the rectangle.
  // libvpx's planes[U] is U for both formats; BT.601 limited range, as encoded.
  const int y_stride = img.stride[VPX_PLANE_Y], u_stride = img.stride[VPX_PLANE_U],
            v_stride = img.stride[VPX_PLANE_V];
  const uint8_t* y =
      img.planes[VPX_PLANE_Y] + static_cast<ptrdiff_t>(rect.top()) * y_stride + rect.left();
  const uint8_t* u =
      img.planes[VPX_PLANE_U] + static_cast<ptrdiff_t>(rect.top() / 2) * u_stride + rect.left() / 2;
  const uint8_t* v =
      img.planes[VPX_PLANE_V] + static_cast<ptrdiff_t>(rect.top() / 2) * v_stride + rect.left() / 2;
  libyuv::I420ToARGB(y, y_stride, u, u_stride, v, v_stride, Row(rect.top()) + 4 * rect.left(),
                     size().width() * 4, rect.width(), rect.height());
}

}  // namespace duvazedi
