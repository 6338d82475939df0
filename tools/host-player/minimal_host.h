/* The minimal C host of docs/host-guide.md (minimal_host.c). */
#ifndef MINIMAL_HOST_H
#define MINIMAL_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plays `address` for `seconds` with a SharedTexture player on the adapter `adapter_luid`,
 * rendering into the host's texture `shared_texture` (its shared handle) after each frame
 * notification, at the frame size width x height. Returns the number of pictures rendered, or
 * -1 when no player could be set up. Not reentrant: one call at a time per process. */
int minimal_host_play(const char* address, int64_t adapter_luid, void* shared_texture, int32_t width, int32_t height, int seconds);

#ifdef __cplusplus
}
#endif

#endif
