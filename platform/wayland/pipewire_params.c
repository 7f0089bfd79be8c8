/*
 * Builds and reads the SPA parameters of a video stream's negotiation. The format offer goes out
 * at connect time; once the peer has settled on a format, the parser extracts its size and pixel
 * layout, and the buffer parameters are sent in answer. The pods are written into the caller's
 * builder memory and params only points at them, so that memory must outlive their use.
 */
#include "platform/wayland/pipewire_params.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

uint32_t zv_pipewire_format_params(struct spa_pod_builder* b, const struct spa_pod** params) {
  const struct spa_rectangle min_size = SPA_RECTANGLE(1, 1);
  const struct spa_rectangle default_size = SPA_RECTANGLE(1280, 720);
  const struct spa_rectangle max_size = SPA_RECTANGLE(16384, 16384);
  /* A rate of 0/1 also admits streams without a fixed rate, which send a picture only on change. */
  const struct spa_fraction min_rate = SPA_FRACTION(0, 1);
  const struct spa_fraction default_rate = SPA_FRACTION(30, 1);
  const struct spa_fraction max_rate = SPA_FRACTION(60, 1);
  /* An enum choice lists its default first and then the alternatives, so the 5 counts BGRx twice:
     once as the default, once among the four formats. */
  params[0] = spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&default_rate, &min_rate, &max_rate));
  return 1;
}

uint32_t zv_pipewire_buffer_params(struct spa_pod_builder* b, const struct spa_pod** params,
                                   uint32_t cursor_size) {
  /* The data type is a bit mask with one bit for each memory type accepted. */
  const int data_types = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_DmaBuf);
  params[0] =
      spa_pod_builder_add_object(b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                 SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
                                 SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types));
  params[1] =
      spa_pod_builder_add_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                 SPA_POD_Int(sizeof(struct spa_meta_header)));
  /* The bitmap follows the two structs at 4 bytes a pixel: a cursor_size of 384 asks for 4 * 384 *
     384 = 589824 bytes besides them. */
  const int cursor_bytes = (int)(sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap) +
                                 4 * cursor_size * cursor_size);
  params[2] = spa_pod_builder_add_object(b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                         SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                                         SPA_PARAM_META_size, SPA_POD_Int(cursor_bytes));
  return 3;
}

int zv_pipewire_parse_format(const struct spa_pod* param, uint32_t* width, uint32_t* height,
                             uint32_t* format) {
  uint32_t media_type = 0, media_subtype = 0;
  /* Other media are refused before the raw video parser sees them, and the outputs stay untouched. */
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return 0;
  }
  struct spa_video_info_raw info;
  if (spa_format_video_raw_parse(param, &info) < 0) return 0;
  *width = info.size.width;
  *height = info.size.height;
  *format = info.format;
  return 1;
}
