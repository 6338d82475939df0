/*
 * A minimal host of the player library, in C: one SharedTexture player that renders into a
 * texture the host shares, from a render thread of its own, after every frame notification.
 * docs/host-guide.md walks through it; the test suite compiles and runs it.
 *
 * The host's Direct3D 11 side (device, shared keyed-mutex texture, its handle) is made by the
 * caller; see the guide. The library is linked directly here; ov-host-player shows loading it
 * at run time instead.
 */
#include "minimal_host.h"

#include "orvaneplayer.h"

#include <stdio.h>
#include <threads.h>
#include <time.h>

/* The callbacks take no user data, so this host keeps its one player's state in file scope. */
static mtx_t lock;
static cnd_t wake;
static int pending;  /* a picture was announced and not rendered yet */
static int stopping; /* the render thread is to end */
static int rendered; /* RenderFrame calls after a notification */
static PlayerHandle player;
static void* texture;

/* On a streaming thread of the library: only wake the render thread. Never call RenderFrame,
 * DisposePlayer, Load, Play or Stop from here. */
static void ORVANEPLAYER_CALL on_frame(void)
{
    mtx_lock(&lock);
    pending = 1;
    cnd_signal(&wake);
    mtx_unlock(&lock);
}

/* On a bus thread of the library. The message is valid only during the call: copy it to keep it. */
static void ORVANEPLAYER_CALL on_error(const char* message)
{
    fprintf(stderr, "player error: %s\n", message);
}

static int render_thread(void* unused)
{
    (void)unused;
    mtx_lock(&lock);
    for (;;) {
        while (!pending && !stopping)
            cnd_wait(&wake, &lock);
        if (stopping)
            break;
        pending = 0;
        /* Not under our lock: RenderFrame waits for the texture's keyed mutex (key 0) while the
         * host holds it, and notifications must get through meanwhile. */
        mtx_unlock(&lock);
        RenderFrame(player, texture);
        mtx_lock(&lock);
        ++rendered;
    }
    mtx_unlock(&lock);
    return 0;
}

int minimal_host_play(const char* address, int64_t adapter_luid, void* shared_texture, int32_t width, int32_t height, int seconds)
{
    thrd_t thread;
    struct timespec duration = { seconds, 0 };

    if (mtx_init(&lock, mtx_plain) != thrd_success)
        return -1;
    if (cnd_init(&wake) != thrd_success) {
        mtx_destroy(&lock);
        return -1;
    }
    pending = stopping = rendered = 0;
    texture = shared_texture;

    player = CreatePlayer(SharedTexture, adapter_luid);
    if (!player) {
        cnd_destroy(&wake);
        mtx_destroy(&lock);
        return -1;
    }
    SetErrorNotify(player, on_error);
    SetFrameNotify(player, on_frame);
    SetFrameSize(player, width, height); /* the texture's size: the picture fills it */
    Load(player, address);
    if (thrd_create(&thread, render_thread, NULL) != thrd_success) {
        DisposePlayer(player);
        cnd_destroy(&wake);
        mtx_destroy(&lock);
        return -1;
    }
    Play(player);

    while (thrd_sleep(&duration, &duration) == -1) {
        /* interrupted by a signal: sleep the rest */
    }

    Stop(player); /* no more pictures, so no more frame callbacks */
    mtx_lock(&lock);
    stopping = 1;
    cnd_signal(&wake);
    mtx_unlock(&lock);
    thrd_join(thread, NULL); /* no RenderFrame runs any more */
    DisposePlayer(player);   /* from the control thread, never from a callback */
    player = NULL;

    cnd_destroy(&wake);
    mtx_destroy(&lock);
    return rendered;
}
