/* The parameters a screen consumer offers a PipeWire video stream, built in C: the SPA POD
 * builder macros are C99 (compound literals) and not valid C++. */
#ifndef PLATFORM_WAYLAND_PIPEWIRE_PARAMS_H_
#define PLATFORM_WAYLAND_PIPEWIRE_PARAMS_H_

#include <spa/pod/builder.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The formats we take: 32-bit BGRx/BGRA/RGBx/RGBA at any size and rate up to 60/s, in
 * memory (no modifier). Answers the number of params written to |params| (at most 1). */
uint32_t zv_pipewire_format_params(struct spa_pod_builder* builder, const struct spa_pod** params);

/* Once the format is fixed: buffers in shared memory or DMA-BUF, with the header and the
 * cursor meta (position, and a bitmap of at most |cursor_size| squared pixels). Answers the
 * number of params written to |params| (at most 3). */
uint32_t zv_pipewire_buffer_params(struct spa_pod_builder* builder, const struct spa_pod** params,
                                   uint32_t cursor_size);

/* The negotiated format: 1 when |param| is raw video, with its size and SPA format. */
int zv_pipewire_parse_format(const struct spa_pod* param, uint32_t* width, uint32_t* height,
                             uint32_t* format);

#ifdef __cplusplus
}
#endif

#endif /* PLATFORM_WAYLAND_PIPEWIRE_PARAMS_H_ */
