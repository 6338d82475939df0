// Preloaded into ThreadSanitizer runs (scripts/tsan.sh): tells the sanitizer about the
// synchronisation inside GLib and GStreamer, which are not instrumented.
//
// - GMutex and GCond: GLib implements both on raw futexes, which the sanitizer cannot see, so every
//   GST_OBJECT_LOCK, pad lock and bus lock would look like no lock at all.
// - Reference counts of GObjects and GstMiniObjects: atomic operations inside the libraries. The
//   thread that drops the last reference frees the object after every other holder has dropped
//   its own; without the edge, the free looks like a race with the other holders' last use.
// - g_once_init_enter/leave: GLib publishes the value with its own atomic store.
// - Bus watches: GLib keeps a watch's user data alive across a dispatch on another thread with
//   its own atomic reference count; the edge runs from adding the watch to each dispatch, and from
//   each dispatch to the destroy notification.
//
// Each wrapper calls the library's own function and marks the acquire/release edges. Only calls
// that reach the libraries through their exported symbols are seen (calls from GStreamer, the
// plug-ins and our code), which are the ones that guard data shared with instrumented code.
#include <dlfcn.h>
#include <glib-object.h>
#include <gst/gst.h>

// Weak: a process without the sanitizer (the X server started around the tests, a shell) may get
// the preload too and must run unchanged.
extern "C" {
void __tsan_acquire(void* address) __attribute__((weak));
void __tsan_release(void* address) __attribute__((weak));
}

namespace {

void Acquire(void* address)
{
    if (__tsan_acquire)
        __tsan_acquire(address);
}

void Release(void* address)
{
    if (__tsan_release)
        __tsan_release(address);
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using MutexFunction = void (*)(GMutex*);
using MutexTry = gboolean (*)(GMutex*);
using CondWait = void (*)(GCond*, GMutex*);
using CondWaitUntil = gboolean (*)(GCond*, GMutex*, gint64);
using CondWake = void (*)(GCond*);
using OnceEnter = gboolean (*)(volatile void*);
using OnceLeave = void (*)(volatile void*, gsize);
using MiniObjectUnref = void (*)(GstMiniObject*);
using ObjectUnref = void (*)(gpointer);
using AddWatchFull = guint (*)(GstBus*, gint, GstBusFunc, gpointer, GDestroyNotify);

// What a bus watch was added with; its address is the synchronisation point.
struct Watch {
    GstBusFunc function;
    gpointer userData;
    GDestroyNotify notify;
};

gboolean WatchDispatch(GstBus* bus, GstMessage* message, gpointer data)
{
    auto* watch = static_cast<Watch*>(data);
    Acquire(watch);
    gboolean keep = watch->function(bus, message, watch->userData);
    Release(watch);
    // The handler's reads of the message come before whoever frees it (GStreamer drops the bus's
    // reference inside the library, where no wrapper sees it).
    Release(message);
    return keep;
}

void WatchDestroy(gpointer data)
{
    auto* watch = static_cast<Watch*>(data);
    Acquire(watch);
    if (watch->notify)
        watch->notify(watch->userData);
    delete watch;
}

} // namespace

extern "C" {

void g_mutex_lock(GMutex* mutex)
{
    static MutexFunction next = Next<MutexFunction>("g_mutex_lock");
    next(mutex);
    Acquire(mutex);
}

void g_mutex_unlock(GMutex* mutex)
{
    static MutexFunction next = Next<MutexFunction>("g_mutex_unlock");
    Release(mutex);
    next(mutex);
}

gboolean g_mutex_trylock(GMutex* mutex)
{
    static MutexTry next = Next<MutexTry>("g_mutex_trylock");
    gboolean locked = next(mutex);
    if (locked)
        Acquire(mutex);
    return locked;
}

void g_cond_wait(GCond* cond, GMutex* mutex)
{
    static CondWait next = Next<CondWait>("g_cond_wait");
    Release(mutex);
    next(cond, mutex);
    Acquire(mutex);
    Acquire(cond);
}

gboolean g_cond_wait_until(GCond* cond, GMutex* mutex, gint64 endTime)
{
    static CondWaitUntil next = Next<CondWaitUntil>("g_cond_wait_until");
    Release(mutex);
    gboolean signalled = next(cond, mutex, endTime);
    Acquire(mutex);
    Acquire(cond);
    return signalled;
}

void g_cond_signal(GCond* cond)
{
    static CondWake next = Next<CondWake>("g_cond_signal");
    Release(cond);
    next(cond);
}

void g_cond_broadcast(GCond* cond)
{
    static CondWake next = Next<CondWake>("g_cond_broadcast");
    Release(cond);
    next(cond);
}

// g_once_init_enter's fast path is an atomic load in the caller's (instrumented) code; it syncs
// with the release marked here for GLib's store.
gboolean(g_once_init_enter)(volatile void* location)
{
    static OnceEnter next = Next<OnceEnter>("g_once_init_enter");
    gboolean first = next(location);
    if (!first)
        Acquire(const_cast<void*>(location));
    return first;
}

void(g_once_init_leave)(volatile void* location, gsize result)
{
    static OnceLeave next = Next<OnceLeave>("g_once_init_leave");
    Release(const_cast<void*>(location));
    next(location, result);
}

// The last holder (count 1 before the drop) frees: it acquires what every earlier holder released.
void gst_mini_object_unref(GstMiniObject* object)
{
    static MiniObjectUnref next = Next<MiniObjectUnref>("gst_mini_object_unref");
    Release(object);
    if (object && GST_MINI_OBJECT_REFCOUNT_VALUE(object) == 1)
        Acquire(object);
    next(object);
}

void g_object_unref(gpointer object)
{
    static ObjectUnref next = Next<ObjectUnref>("g_object_unref");
    Release(object);
    if (object && g_atomic_int_get(&static_cast<GObject*>(object)->ref_count) == 1)
        Acquire(object);
    next(object);
}

guint gst_bus_add_watch_full(GstBus* bus, gint priority, GstBusFunc function, gpointer userData, GDestroyNotify notify)
{
    static AddWatchFull next = Next<AddWatchFull>("gst_bus_add_watch_full");
    auto* watch = new Watch { function, userData, notify };
    Release(watch);
    return next(bus, priority, WatchDispatch, watch, WatchDestroy);
}

} // extern "C"
