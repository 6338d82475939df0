/*
 * orvaneplayer: a video player library for desktop hosts.
 *
 * Overview
 * --------
 *
 * The library plays live streams through GStreamer pipelines. A host creates one player per
 * stream with CreatePlayer(), points it at a stream with Load(), and starts and stops it with
 * Play() and Stop(). Two kinds of address are understood:
 *
 *   rtsp://...        an RTSP camera whose H.264 or H.265 video is carried over the RTSP
 *                     connection
 *   tcp://host:port   a sensor that sends JPEG pictures with sensor values, which can be
 *                     overlaid with sensor decorations (EnableDecorations())
 *
 * Every player ends in BGRA pictures at the size set with SetFrameSize(). Where they go is
 * chosen once, at creation, by the renderer type:
 *
 *   VideoSink      the player shows the video in a window of its own; RenderFrame() does
 *                  nothing and the frame callback is never called.
 *   SharedTexture  the player keeps the newest picture and announces it through the frame
 *                  callback; RenderFrame() then copies it into a Direct3D 11 texture that the
 *                  host shares with the library (see RenderFrame()).
 *
 * Apart from CreatePlayer() no function returns anything. A call either takes effect or is
 * ignored; problems are written to GStreamer's debug log (GST_DEBUG) and errors of a running
 * pipeline reach the host through the error callback. Loading the library only notes where its
 * file is; the first CreatePlayer() initialises GStreamer, which then stays initialised until
 * the process ends.
 *
 * On Windows the library is orvaneplayer.dll (import libraries: orvaneplayer.lib for MSVC,
 * orvaneplayer.dll.a for MinGW-w64). A host that loads it at run time gives LoadLibraryExW its
 * full path, with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, so that
 * neither it nor the DLLs it needs are taken from the working directory or PATH (the host guide
 * and the kit's README.txt say more).
 *
 * Threading
 * ---------
 *
 * - Control calls on one player (Load, Play, Stop, SetFrameSize, EnableDecorations,
 *   SetFrameNotify, SetErrorNotify) come from one thread at a time. Different players may be
 *   driven from different threads at the same time; CreatePlayer() may be called from any
 *   thread, concurrently too.
 * - RenderFrame() may be called from another thread (typically the host's render thread) while
 *   control calls run. Calls of RenderFrame() for one player are serialised by the player.
 * - DisposePlayer() waits for a RenderFrame() of that player that is already running. No call
 *   on a handle may start once DisposePlayer() has been called for it.
 * - The error callback runs on the thread that runs GLib's default main context, where every
 *   player's bus watch is: one of the library's bus threads, not necessarily the one of the
 *   player it belongs to; or, in a host that runs that context itself (a GTK UI thread, for
 *   instance) and started doing so before the first CreatePlayer(), the host's own thread. A host
 *   whose thread starts running the default context while a player exists waits there until no
 *   bus thread holds it, and its own sources on it run on a bus thread meanwhile (see the host
 *   guide). The frame callback runs on a GStreamer streaming thread of the player. Both should
 *   return quickly.
 * - Inside either callback, never call DisposePlayer() or RenderFrame(): the teardown waits for
 *   the callbacks to finish. Inside the frame callback do not call Load(), Play() or Stop()
 *   either; a streaming thread cannot change the state of its own pipeline. The frame callback
 *   is meant only to wake the thread that calls RenderFrame().
 * - Once DisposePlayer() has returned, no callback of that player runs any more.
 *
 * Lifetimes
 * ---------
 *
 * - A handle is valid from the return of CreatePlayer() until DisposePlayer() is called with it.
 *   NULL is accepted everywhere: DisposePlayer(NULL) does nothing, and each of the other eight
 *   functions that take a player ignores a NULL one and logs one WARNING, so that a host that
 *   missed a failed CreatePlayer() sees nothing happen instead of crashing. Other handles are
 *   not validated: a disposed handle has undefined behaviour.
 * - Strings passed to the library (stream addresses) are copied before the call returns.
 * - The message given to the error callback belongs to the library and is valid only during the
 *   callback; copy it to keep it.
 * - Shared texture handles stay the host's: the library opens the texture anew on each
 *   RenderFrame() call, never closes the handle and keeps nothing of it after the call. An NT
 *   handle is closed by the host (CloseHandle) once it passes it no more.
 */
#ifndef ORVANEPLAYER_H
#define ORVANEPLAYER_H

#include <stdint.h>

/* The library's version: the build takes it from here. On Windows the library is orvaneplayer.dll,
 * whose version resource carries this version (FileVersion, ProductVersion); elsewhere the shared
 * library's SOVERSION is the major number (liborvaneplayer.so.0). The exports and their contracts
 * change only with the major number. */
#define ORVANEPLAYER_VERSION_MAJOR 0
#define ORVANEPLAYER_VERSION_MINOR 1
#define ORVANEPLAYER_VERSION_PATCH 0
#define ORVANEPLAYER_VERSION_STRING "0.1.0"
/* For compile-time checks: ORVANEPLAYER_VERSION >= ORVANEPLAYER_MAKE_VERSION(0, 1, 0). */
#define ORVANEPLAYER_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define ORVANEPLAYER_VERSION \
    ORVANEPLAYER_MAKE_VERSION(ORVANEPLAYER_VERSION_MAJOR, ORVANEPLAYER_VERSION_MINOR, ORVANEPLAYER_VERSION_PATCH)

#if defined(_WIN32)
#if defined(ORVANEPLAYER_BUILD)
#define ORVANEPLAYER_API __declspec(dllexport)
#else
#define ORVANEPLAYER_API __declspec(dllimport)
#endif
#define ORVANEPLAYER_CALL __cdecl
#else
#define ORVANEPLAYER_API __attribute__((visibility("default")))
#define ORVANEPLAYER_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A player, opaque to the host. */
typedef struct OrvanePlayer* PlayerHandle;

/* Where a player's pictures go; chosen once in CreatePlayer(). Any other value is accepted,
 * logged as an error and treated as VideoSink. */
typedef uint8_t RendererType;
enum {
    VideoSink = 0,
    SharedTexture = 1
};

/* A new picture is ready: a RenderFrame() now shows it. Called on a streaming thread, once per
 * decoded picture, by SharedTexture players only. */
typedef void(ORVANEPLAYER_CALL* FrameNotifyCallback)(void);

/* The pipeline reported an error. message is NUL-terminated UTF-8, owned by the library and
 * valid only during the call. Called on the thread that runs GLib's default main context: a bus
 * thread of the library, or the host's own (see Threading above). */
typedef void(ORVANEPLAYER_CALL* ErrorNotifyCallback)(const char* message);

/* Creates a player with the given renderer. adapterLuid is the LUID of the GPU adapter (in
 * the 64-bit form, LowPart in the low 32 bits) on which a SharedTexture player creates its
 * Direct3D 11 device; VideoSink players ignore it. The player starts stopped, with no source.
 * The first call of the process initialises GStreamer and adds the library's own plug-in
 * directory to GStreamer's registry (unless GST_PLUGIN_PATH is set, which then decides alone).
 * Returns NULL, with the reason logged at ERROR, when the player could never show a picture or
 * cannot be made: a SharedTexture player for a LUID that names no adapter (or whose device lacks
 * ID3D11Device1 / ID3D11DeviceContext1); a renderer whose sink element's plug-in is missing
 * ("d3d11videosink", "appsink"); a bus thread that cannot be started; GStreamer that cannot be
 * initialised. Nothing is left behind then. A player that could not be made uses its number
 * (player_N in the log) up; a failed initialisation takes none, and the next CreatePlayer()
 * tries to initialise GStreamer again. The reason of a failed initialisation goes to GLib's log
 * as a message ("orvaneplayer" domain), which no G_DEBUG setting makes fatal: the host's
 * process is never ended for it. */
ORVANEPLAYER_API PlayerHandle ORVANEPLAYER_CALL CreatePlayer(RendererType rendererType, int64_t adapterLuid);

/* Stops and destroys the player and invalidates the handle. Waits for a RenderFrame() of the
 * player that is running, for its bus thread and for its streaming threads, never for the
 * network: the stream's session is closed in the background, as after Stop(). NULL: does
 * nothing. Never call it from inside a callback. */
ORVANEPLAYER_API void ORVANEPLAYER_CALL DisposePlayer(PlayerHandle player);

/* Points the player at a stream: an address beginning with "rtsp://" or "tcp://" (exact case,
 * first character). Ignored, without a log line, while the player is playing or paused (Stop()
 * it first) and for any other address; a tcp:// address is also ignored while the sensor's
 * connection is being made after Play(). Loading an address of the other kind replaces the
 * source; one of the same kind keeps the source and changes only its address. url is copied.
 * Waits for nothing on the network.
 * tcp://HOST:PORT: an IPv6 address in brackets (tcp://[::1]:5000); tcp://HOST means port 0; a port
 * that is not decimal digits alone from 0 to 65535 (nothing before or after them but a path)
 * refuses the whole address (a WARNING that shows no password; host and port stay). A player
 * whose every tcp:// address was refused connects nowhere: Play() reports "No address to play"
 * through the error callback.
 * A source whose GStreamer elements are missing is reported through the error callback, with a
 * message that names them. */
ORVANEPLAYER_API void ORVANEPLAYER_CALL Load(PlayerHandle player, const char* url);

/* Starts playback and returns at once: the RTSP session, or the sensor's TCP connection, is
 * opened in the background. Errors, a connection that fails after its 10 s timeout included,
 * arrive through the error callback. */
ORVANEPLAYER_API void ORVANEPLAYER_CALL Play(PlayerHandle player);

/* Stops playback (the pipeline goes to READY) and returns at once, whatever the camera does:
 * the session is closed in the background (an RTSP TEARDOWN, a connection being made is
 * abandoned) and nothing of it is reported any more. The source stays loaded; a SharedTexture
 * player keeps its last picture for RenderFrame(). */
ORVANEPLAYER_API void ORVANEPLAYER_CALL Stop(PlayerHandle player);

/* Sets the size of the pictures the player produces, also while playing. Values below 8 become
 * 8; values above 16384, the largest side of a Direct3D 11 texture
 * (D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION), become 16384, with a WARNING. The pictures keep their
 * aspect ratio inside that size, framed by black. Until it is called, pictures keep the
 * stream's size. */
ORVANEPLAYER_API void ORVANEPLAYER_CALL SetFrameSize(PlayerHandle player, int32_t width, int32_t height);

/* Sets or replaces the frame callback; NULL stops the notifications. Accepted by every player,
 * called only by SharedTexture players. */
ORVANEPLAYER_API void ORVANEPLAYER_CALL SetFrameNotify(PlayerHandle player, FrameNotifyCallback callback);

/* Sets or replaces the error callback; NULL stops the notifications (errors are still logged). */
ORVANEPLAYER_API void ORVANEPLAYER_CALL SetErrorNotify(PlayerHandle player, ErrorNotifyCallback callback);

/* SharedTexture players: copies the newest picture into the host's texture, centred on opaque
 * black (centre-cropped where the picture is larger), and returns once the copy has been issued.
 * sharedHandle is the shared handle of a Direct3D 11 2D texture on the player's adapter that
 * allows a DXGI_FORMAT_B8G8R8A8_UNORM render-target view and has a DXGI keyed mutex; the library
 * acquires that mutex with key 0, waiting without a time limit, and releases it with key 0.
 * Both kinds of handle work: one of IDXGIResource::GetSharedHandle, which the library opens with
 * ID3D11Device::OpenSharedResource, and an NT handle of IDXGIResource1::CreateSharedHandle (a
 * texture made with D3D11_RESOURCE_MISC_SHARED_NTHANDLE, read and write access), which it opens
 * with ID3D11Device1::OpenSharedResource1 when OpenSharedResource refuses the handle.
 * A handle of 0 or no picture yet: nothing happens. Failures are logged only; the texture is
 * left untouched then. VideoSink players: does nothing. */
ORVANEPLAYER_API void ORVANEPLAYER_CALL RenderFrame(PlayerHandle player, void* sharedHandle);

/* Switches the sensor decorations of the current tcp:// source on (non-zero) or off. Without a
 * source, or with an rtsp:// source, it has no effect; the setting is not kept for a source
 * loaded later, which starts with decorations off. */
ORVANEPLAYER_API void ORVANEPLAYER_CALL EnableDecorations(PlayerHandle player, int32_t enable);

#ifdef __cplusplus
}
#endif

#endif /* ORVANEPLAYER_H */
