/*
 * A minimal host of the player library, in C: one SharedTexture player that renders into a
 * texture the host shares, from a render thread of its own, after every frame notification.
 * docs/host-guide.md walks through it; the test suite compiles and runs it.
 *
 * The host's Direct3D 11 side (device, shared keyed-mutex texture, its handle) is made by the
 * caller; see the guide. The library is linked directly here; ov-host-player shows loading it
 * at run time instead.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#endif

#include "minimal_host.h"

#include "orvaneplayer.h"

#include <stdio.h>

static int render_thread(void);

/* The few thread primitives this host needs: Win32's on Windows, POSIX threads elsewhere. The
 * one thread it starts runs render_thread. */
#ifdef _WIN32
#include <windows.h>
typedef SRWLOCK host_mutex;
typedef CONDITION_VARIABLE host_cond;
typedef HANDLE host_thread;
#define HOST_MUTEX_INIT SRWLOCK_INIT
#define HOST_COND_INIT CONDITION_VARIABLE_INIT
static void host_lock(host_mutex* m)
{
    AcquireSRWLockExclusive(m);
}
static void host_unlock(host_mutex* m) { ReleaseSRWLockExclusive(m); }
static void host_wait(host_cond* c, host_mutex* m) { SleepConditionVariableSRW(c, m, INFINITE, 0); }
static void host_signal(host_cond* c) { WakeConditionVariable(c); }
static DWORD WINAPI host_thread_main(LPVOID unused)
{
    (void)unused;
    return (DWORD)render_thread();
}
static int host_thread_start(host_thread* thread)
{
    *thread = CreateThread(NULL, 0, host_thread_main, NULL, 0, NULL);
    return *thread ? 0 : -1;
}
static void host_thread_join(host_thread thread)
{
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
static void host_sleep(int seconds) { Sleep((DWORD)seconds * 1000); }
#else
#include <pthread.h>
#include <time.h>
typedef pthread_mutex_t host_mutex;
typedef pthread_cond_t host_cond;
typedef pthread_t host_thread;
#define HOST_MUTEX_INIT PTHREAD_MUTEX_INITIALIZER
#define HOST_COND_INIT PTHREAD_COND_INITIALIZER
static void host_lock(host_mutex* m)
{
    pthread_mutex_lock(m);
}
static void host_unlock(host_mutex* m) { pthread_mutex_unlock(m); }
static void host_wait(host_cond* c, host_mutex* m) { pthread_cond_wait(c, m); }
static void host_signal(host_cond* c) { pthread_cond_signal(c); }
static void* host_thread_main(void* unused)
{
    (void)unused;
    render_thread();
    return NULL;
}
static int host_thread_start(host_thread* thread) { return pthread_create(thread, NULL, host_thread_main, NULL) ? -1 : 0; }
static void host_thread_join(host_thread thread) { pthread_join(thread, NULL); }
static void host_sleep(int seconds)
{
    struct timespec rest = { seconds, 0 };
    while (nanosleep(&rest, &rest) == -1) {
        /* interrupted by a signal: sleep the rest */
    }
}
#endif

/* The callbacks take no user data, so this host keeps its one player's state in file scope. */
static host_mutex lock = HOST_MUTEX_INIT;
static host_cond wake = HOST_COND_INIT;
static int pending; /* a picture was announced and not rendered yet */
static int stopping; /* the render thread is to end */
static int rendered; /* RenderFrame calls after a notification */
static PlayerHandle player;
static void* texture;

/* On a streaming thread of the library: only wake the render thread. Never call RenderFrame,
 * DisposePlayer, Load, Play or Stop from here. */
static void ORVANEPLAYER_CALL on_frame(void)
{
    host_lock(&lock);
    pending = 1;
    host_signal(&wake);
    host_unlock(&lock);
}

/* On a bus thread of the library. The message is valid only during the call: copy it to keep it. */
static void ORVANEPLAYER_CALL on_error(const char* message)
{
    fprintf(stderr, "player error: %s\n", message);
}

static int render_thread(void)
{
    host_lock(&lock);
    for (;;) {
        while (!pending && !stopping)
            host_wait(&wake, &lock);
        if (stopping)
            break;
        pending = 0;
        /* Not under our lock: RenderFrame waits for the texture's keyed mutex (key 0) while the
         * host holds it, and notifications must get through meanwhile. */
        host_unlock(&lock);
        RenderFrame(player, texture);
        host_lock(&lock);
        ++rendered;
    }
    host_unlock(&lock);
    return 0;
}

int minimal_host_play(const char* address, int64_t adapter_luid, void* shared_texture, int32_t width, int32_t height, int seconds)
{
    host_thread thread;

    pending = stopping = rendered = 0;
    texture = shared_texture;

    player = CreatePlayer(SharedTexture, adapter_luid);
    if (!player)
        return -1;
    SetErrorNotify(player, on_error);
    SetFrameNotify(player, on_frame);
    SetFrameSize(player, width, height); /* the texture's size: the picture fills it */
    Load(player, address);
    if (host_thread_start(&thread) != 0) {
        DisposePlayer(player);
        return -1;
    }
    Play(player);

    host_sleep(seconds);

    Stop(player); /* no more pictures, so no more frame callbacks */
    host_lock(&lock);
    stopping = 1;
    host_signal(&wake);
    host_unlock(&lock);
    host_thread_join(thread); /* no RenderFrame runs any more */
    DisposePlayer(player); /* from the control thread, never from a callback */
    player = NULL;
    return rendered;
}
