#include "duvazedi/codec/encoder_vp8.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstring>

#include "base/logging.h"
#include "duvazedi/base/capture_data.h"
#include "duvazedi/codec/pixel_util.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

namespace {

// VP8 stores frame dimensions in 14 bits.
constexpr int kMaxDimension = 16383;
constexpr int kMacroblockSize = 16;
// Without capture time stamps: the presentation-time step per frame and the time base.
constexpr int32_t kTimestampStep = 50;
constexpr int kFixedStepTimebase = 20;
// With capture time stamps the time base is a millisecond.
constexpr int kCaptureTimebase = 1000;

}  // namespace

void EncoderVp8::CodecDeleter::operator()(vpx_codec_ctx* codec) const {
  // A context whose initialisation failed has already been torn down by libvpx.
  if (codec->priv && vpx_codec_destroy(codec) != VPX_CODEC_OK) {
    DLOG(ERROR) << "Check failed: ret == VPX_CODEC_OK. Failed to destroy codec";
  }
  // vpx_codec_destroy frees what libvpx holds inside the context, not the struct itself, which
  // Init allocated with new.
  delete codec;
}

EncoderVp8::EncoderVp8() : EncoderVp8(Options()) {}

EncoderVp8::EncoderVp8(const Options& options) : options_(options) {}

EncoderVp8::~EncoderVp8() { Destroy(); }

uint32_t EncoderVp8::TargetBitrateKbps(int width, int height) {
  // Multiplying before dividing keeps the precision: 1280 x 1024 gives 335544320 / 320 / 240 =
  // 4369.
  uint32_t kbps = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 256u / 320u / 240u;
  // Screens of under 300 pixels would scale to 0, and libvpx emits no frames at 0 kbit/s.
  return kbps > 0 ? kbps : 1;
}

void EncoderVp8::Destroy() {
  codec_.reset();
  initialized_ = false;
}

// May return false with members half built. Encode then leaves initialized_ false, so the next
// frame starts over from Destroy. The presentation-time state and resend_full_frame_ are
// deliberately untouched here and carry over a size change.
bool EncoderVp8::Init(const ScreenSize& size) {
  Destroy();
  size_ = size;
  image_.reset();
  yuv_image_.reset();
  yuv_image_size_ = 0;
  active_map_.reset();
  active_map_width_ = active_map_height_ = 0;
  // Refused sizes leave image_ and codec_ null, so nothing may be converted or encoded until a
  // later Init succeeds.
  if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxDimension ||
      size.height() > kMaxDimension) {
    return false;
  }
  const int width = size.width();
  const int height = size.height();

  codec_.reset(new vpx_codec_ctx_t());
  image_.reset(new vpx_image_t());

  // Chroma planes cover odd edges with a last half-filled sample, as libvpx reads them;
  // for even sizes this is exactly width / 2 by height / 2.
  const int uv_width = (width + 1) / 2;
  const int uv_height = (height + 1) / 2;
  const size_t y_size = static_cast<size_t>(width) * height;
  const size_t uv_size = static_cast<size_t>(uv_width) * uv_height;
  // For 33 x 17 the luma plane takes 561 bytes and each chroma plane 17 x 9 = 153, 867 in all.
  yuv_image_size_ = y_size + 2 * uv_size;
  yuv_image_.reset(new uint8_t[yuv_image_size_]);
  // Mid-grey in every plane until the first frame's changes are converted.
  std::memset(yuv_image_.get(), 128, yuv_image_size_);

  // The planes are set by hand in U, V order; libvpx reads planes[VPX_PLANE_U] as U
  // whatever the format's UV-flip bit says.
  image_->fmt = VPX_IMG_FMT_YV12;
  image_->w = image_->d_w = width;
  image_->h = image_->d_h = height;
  image_->x_chroma_shift = 1;
  image_->y_chroma_shift = 1;
  image_->bps = 12;
  // image_ only points into yuv_image_, which owns the pixels, so both must be replaced together.
  image_->planes[VPX_PLANE_Y] = yuv_image_.get();
  image_->planes[VPX_PLANE_U] = yuv_image_.get() + y_size;
  image_->planes[VPX_PLANE_V] = yuv_image_.get() + y_size + uv_size;
  image_->stride[VPX_PLANE_Y] = width;
  image_->stride[VPX_PLANE_U] = uv_width;
  image_->stride[VPX_PLANE_V] = uv_width;

  vpx_codec_iface_t* algo = vpx_codec_vp8_cx();
  CHECK(algo);
  vpx_codec_enc_cfg_t config;
  if (vpx_codec_enc_config_default(algo, &config, 0) != VPX_CODEC_OK) return false;

  // Rounds up so that a partly covered edge block gets a cell: 100 x 40 gives 7 x 3.
  active_map_width_ = (width + kMacroblockSize - 1) / kMacroblockSize;
  active_map_height_ = (height + kMacroblockSize - 1) / kMacroblockSize;
  // Left unfilled, because PrepareActiveMap clears the map before each encode.
  active_map_.reset(new uint8_t[active_map_width_ * active_map_height_]);

  config.g_threads = options_.threads > 0 ? options_.threads : 1;
  config.g_profile = 2;
  config.g_w = width;
  config.g_h = height;
  config.g_timebase.num = 1;
  // Must match the units PresentationTime returns, or the rate control misjudges the frame rate.
  config.g_timebase.den = options_.capture_time_stamps ? kCaptureTimebase : kFixedStepTimebase;
  config.g_pass = VPX_RC_ONE_PASS;
  config.rc_target_bitrate = TargetBitrateKbps(width, height);
  // The quantizer may move only between 20 and 30, so the target bit rate steers size and quality
  // just within that band.
  config.rc_min_quantizer = 20;
  config.rc_max_quantizer = 30;
  if (vpx_codec_enc_init(codec_.get(), algo, &config, 0) != VPX_CODEC_OK) return false;

  // Controls need an initialised context, hence after vpx_codec_enc_init. A high CPUUSED value
  // trades compression quality for speed.
  if (vpx_codec_control(codec_.get(), VP8E_SET_CPUUSED, 16) != VPX_CODEC_OK) return false;
  if (vpx_codec_control(codec_.get(), VP8E_SET_NOISE_SENSITIVITY, 0u) != VPX_CODEC_OK) {
    return false;
  }
  return true;
}

// Returns false before touching the image or the list, so a rejected frame leaves the earlier
// picture intact and no rectangles.
bool EncoderVp8::PrepareImage(const CaptureData& capture_data,
                              std::vector<ScreenRect>* updated_rects) {
  if (capture_data.pixel_format() != media::VideoFrame::RGB32) {
    LOG(ERROR) << "Only RGB32 is supported";
    return false;
  }
  DCHECK(updated_rects->empty());
  const uint8_t* rgb = capture_data.data_planes().data[0];
  if (!rgb) return false;
  const int rgb_stride = capture_data.data_planes().strides[0];

  // The converter takes even sizes only, so 33 x 17 is clipped to 32 x 16, and 1 x 1 yields no
  // rectangle at all.
  const ScreenRect image_rect =
      ScreenRect::MakeLTRB(0, 0, RoundDownToEven(image_->w), RoundDownToEven(image_->h));
  ScreenRegion full;
  const ScreenRegion* region = &capture_data.dirty_region();
  // An owed full frame replaces the capture's own dirty region, which covers only the changes
  // since the failed one.
  if (resend_full_frame_) {
    full.Union(image_rect);
    region = &full;
  }
  uint8_t* y_plane = image_->planes[VPX_PLANE_Y];
  uint8_t* u_plane = image_->planes[VPX_PLANE_U];
  uint8_t* v_plane = image_->planes[VPX_PLANE_V];
  const int y_stride = image_->stride[VPX_PLANE_Y];
  const int uv_stride = image_->stride[VPX_PLANE_U];
  for (ScreenRegion::Iterator it(*region); !it.IsAtEnd(); it.Advance()) {
    // Both operands have even edges, so the intersection stays even: (31, 0)-(33, 2) becomes (30,
    // 0)-(34, 2).
    ScreenRect rect = AlignRectToEven(it.rect()).Intersection(image_rect);
    // An empty rectangle would trip the CHECK in PrepareActiveMap.
    if (rect.is_empty()) continue;
    updated_rects->push_back(rect);
    ConvertRgb32RectToYuv(rgb, y_plane, u_plane, v_plane, rect.x(), rect.y(), rect.width(),
                          rect.height(), rgb_stride, y_stride, uv_stride);
  }
  return true;
}

// Cells start at 0, unchanged, and those touched by a rectangle become 1. Overlapping rectangles
// just set the same cells again.
void EncoderVp8::PrepareActiveMap(const std::vector<ScreenRect>& updated_rects) {
  std::memset(active_map_.get(), 0, active_map_width_ * active_map_height_);
  for (const ScreenRect& r : updated_rects) {
    CHECK(r.width() && r.height());
    int left = r.left() / kMacroblockSize;
    // Right and bottom are exclusive, so the last covered pixel is one less. Columns 30 to 34 give
    // cells 1 to 33 / 16 = 2.
    int right = (r.right() - 1) / kMacroblockSize;
    int top = r.top() / kMacroblockSize;
    int bottom = (r.bottom() - 1) / kMacroblockSize;
    // Guards the memset below from writing outside the map; it holds because PrepareImage clips to
    // the image.
    CHECK(right < active_map_width_);
    CHECK(bottom < active_map_height_);
    for (int row = top; row <= bottom; ++row) {
      std::memset(active_map_.get() + row * active_map_width_ + left, 1, right - left + 1);
    }
  }
}

void EncoderVp8::SendEmptyFrame(const DataAvailableCallback& callback) {
  resend_full_frame_ = true;
  auto packet = std::make_unique<VideoPacket>();
  packet->set_flags(VideoPacket::END_OF_FRAME);
  callback.Run(std::move(packet));
}

// Advances state, so call it once per encode. With capture times, frames taken at 0, 0 and 5 ms
// get 0, 1 and 5.
int64_t EncoderVp8::PresentationTime(const CaptureData& capture_data) {
  if (!options_.capture_time_stamps) {
    int64_t pts = timestamp_;
    timestamp_ += kTimestampStep;
    return pts;
  }
  // Frames that did not come through the recorder are timed on arrival.
  base::TimeTicks captured = capture_data.capture_start_time();
  if (captured.is_null()) captured = base::TimeTicks::Now();
  if (first_capture_time_.is_null()) first_capture_time_ = captured;
  int64_t pts = (captured - first_capture_time_).InMilliseconds();
  // The codec needs times that grow; two captures in one millisecond, or a clock that
  // stepped back, still advance by one.
  if (pts <= last_pts_) pts = last_pts_ + 1;
  last_pts_ = pts;
  return pts;
}

void EncoderVp8::Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
                        const DataAvailableCallback& data_available_callback) {
  if (!initialized_ || capture_data->size() != size_) {
    bool ret = Init(capture_data->size());
    initialized_ = ret;
    if (!ret) {
      // Retried on every frame; said once per size.
      if (!init_failed_ || failed_size_ != capture_data->size()) {
        LOG(ERROR) << "Check failed: ret. Initialization of encoder failed";
      }
      init_failed_ = true;
      failed_size_ = capture_data->size();
      SendEmptyFrame(data_available_callback);
      return;
    }
    init_failed_ = false;
  }

  std::vector<ScreenRect> updated_rects;
  if (!PrepareImage(*capture_data, &updated_rects)) {
    LOG(ERROR) << "Check failed: false. Can't image data for encoding";
  }

  PrepareActiveMap(updated_rects);
  vpx_active_map_t act_map;
  act_map.active_map = active_map_.get();
  act_map.rows = active_map_height_;
  act_map.cols = active_map_width_;
  if (vpx_codec_control(codec_.get(), VP8E_SET_ACTIVEMAP, &act_map) != VPX_CODEC_OK) {
    LOG(ERROR) << "Unable to apply active map";
  }

  vpx_codec_err_t ret = vpx_codec_encode(
      codec_.get(), image_.get(), static_cast<vpx_codec_pts_t>(PresentationTime(*capture_data)), 1,
      0, VPX_DL_REALTIME);
  if (ret != VPX_CODEC_OK) {
    const char* detail = vpx_codec_error_detail(codec_.get());
    LOG(ERROR) << "Encoding error: " << vpx_codec_err_to_string(ret) << "\n"
               << "Details: " << (detail ? detail : "") << "\n";
    SendEmptyFrame(data_available_callback);
    return;
  }

  // Only compressed frames matter; the codec may hand out other kinds first. When it has
  // nothing more the loop ends, frame or not.
  auto packet = std::make_unique<VideoPacket>();
  bool got_frame = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* cx = vpx_codec_get_cx_data(codec_.get(), &iter)) {
    if (cx->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    packet->set_data(cx->data.frame.buf, cx->data.frame.sz);
    got_frame = true;
    break;
  }
  if (!got_frame) {
    LOG(ERROR) << "Encoder produced no frame";
    SendEmptyFrame(data_available_callback);
    return;
  }
  // The whole screen went out if it was owed.
  if (resend_full_frame_ && capture_data->pixel_format() == media::VideoFrame::RGB32 &&
      capture_data->data_planes().data[0]) {
    resend_full_frame_ = false;
  }

  packet->set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET |
                    VideoPacket::END_OF_FRAME);
  VideoPacketFormat* format = packet->mutable_format();
  format->set_encoding(VideoPacketFormat::ENCODING_VP8);
  format->set_screen_width(capture_data->size().width());
  format->set_screen_height(capture_data->size().height());
  packet->set_capture_time_ms(capture_data->capture_time_ms());
  packet->set_client_sequence_number(capture_data->client_sequence_number());
  for (const ScreenRect& r : updated_rects) {
    Rect* rect = packet->add_dirty_rects();
    rect->set_x(r.left());
    rect->set_y(r.top());
    rect->set_width(r.width());
    rect->set_height(r.height());
  }
  data_available_callback.Run(std::move(packet));
}

}  // namespace duvazedi
