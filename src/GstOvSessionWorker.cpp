#include "GstOvSessionWorker.h"

#include "Logging.h"

#include <GRefPtr.h>

#include <utility>

namespace {

// How often a close tries again to interrupt an Open whose source pad is not active yet: a
// flush-start is refused until the pad is activated, right before the connect begins.
constexpr auto kInterruptRetry = std::chrono::milliseconds(2);

GQuark RetiredQuark()
{
    static const GQuark quark = g_quark_from_static_string("ov-retired-source-element");
    return quark;
}

enum class JobKind {
    Open,
    Close
};

// A flush-start sent into a source pad makes a GstBaseSrc cancel the blocking call it is in (a
// connect, a read). True when a pad took it, which a pad does only once it is active.
bool SendFlushStart(GstElement* element)
{
    bool accepted = false;
    gst_element_foreach_src_pad(
        element,
        [](GstElement*, GstPad* pad, gpointer data) -> gboolean {
            if (gst_pad_send_event(pad, gst_event_new_flush_start()))
                *static_cast<bool*>(data) = true;
            return TRUE;
        },
        &accepted);
    return accepted;
}

// What a retired element pushes goes nowhere, quietly: without a peer each push would fail as
// "not-linked" and the element would post (to no bus) and log a stream error.
gboolean AddDropProbe(GstElement*, GstPad* pad, gpointer)
{
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    return TRUE;
}

void OnRetiredPadAdded(GstElement* element, GstPad* pad, gpointer)
{
    if (GST_PAD_IS_SRC(pad))
        AddDropProbe(element, pad, nullptr);
}

} // namespace

struct GstOvSessionWorker::Job {
    JobKind kind;
    ov::GRefPtr<GstElement> element;
    std::shared_ptr<Session> session;
};

GstOvSessionWorker& GstOvSessionWorker::Instance()
{
    static GstOvSessionWorker* worker = new GstOvSessionWorker;
    return *worker;
}

GstOvSessionWorker::GstOvSessionWorker()
{
    GError* rawError = nullptr;
    // No limit on threads: an Open waiting for a host that never answers must not hold up the
    // close that interrupts it, nor one frozen camera's close the next camera's.
    pool = g_thread_pool_new(RunJob, nullptr, -1, FALSE, &rawError);
    ov::GUniquePtr<GError> error(rawError);
    if (!pool)
        OV_LOG(GST_LEVEL_ERROR, "GstOvSessionWorker::GstOvSessionWorker", "Cannot create the worker threads: %s",
            error && error->message ? error->message : "unknown error");
}

void GstOvSessionWorker::Open(GstElement* element, const std::shared_ptr<Session>& session)
{
    Instance().Push(std::make_unique<Job>(Job { JobKind::Open, ov::GRefPtr<GstElement>(element), session }));
}

void GstOvSessionWorker::Retire(GstBin* bin, GstElement* element, std::shared_ptr<Session> session)
{
    // First, so that a message the element posts on the way out is known for one of a retired
    // element when the bus dispatches it.
    g_object_set_qdata(G_OBJECT(element), RetiredQuark(), GINT_TO_POINTER(1));
    {
        std::lock_guard lock(session->mutex);
        session->retired = true;
    }
    g_signal_connect(element, "pad-added", G_CALLBACK(OnRetiredPadAdded), nullptr);
    gst_element_foreach_src_pad(element, AddDropProbe, nullptr);

    // The bin's reference goes with the removal; this one goes with the job.
    ov::GRefPtr<GstElement> retired(element);
    gst_bin_remove(bin, element);
    Instance().Push(std::make_unique<Job>(Job { JobKind::Close, std::move(retired), std::move(session) }));
}

bool GstOvSessionWorker::Drain(std::chrono::milliseconds timeout)
{
    GstOvSessionWorker& worker = Instance();
    std::unique_lock lock(worker.mutex);
    return worker.idle.wait_for(lock, timeout, [&] { return !worker.pending; });
}

bool GstOvSessionWorker::IsRetired(GstObject* object)
{
    if (!object)
        return false;
    if (g_object_get_qdata(G_OBJECT(object), RetiredQuark()))
        return true;
    // The object itself is not referenced here: it may be one that no one has sunk yet.
    for (auto parent = ov::adoptGRef(gst_object_get_parent(object)); parent;
         parent = ov::adoptGRef(gst_object_get_parent(parent.get()))) {
        if (g_object_get_qdata(G_OBJECT(parent.get()), RetiredQuark()))
            return true;
    }
    return false;
}

void GstOvSessionWorker::Push(std::unique_ptr<Job> job)
{
    {
        std::lock_guard lock(mutex);
        ++pending;
    }
    if (!pool) {
        // No threads at all: the work is done here rather than never.
        Run(std::move(job));
        return;
    }
    GError* rawError = nullptr;
    // A job whose new thread could not be started stays queued for the next free one.
    if (!g_thread_pool_push(pool, job.release(), &rawError)) {
        ov::GUniquePtr<GError> error(rawError);
        OV_LOG(GST_LEVEL_WARNING, "GstOvSessionWorker::Push", "No new worker thread, the job waits for a free one: %s",
            error && error->message ? error->message : "unknown error");
    }
}

void GstOvSessionWorker::RunJob(gpointer job, gpointer)
{
    // Through Instance(), not the pool's user data: its one-time initialisation orders the
    // worker's construction before every thread's use of it, also for ThreadSanitizer, which does
    // not see GLib hand the user data over.
    Instance().Run(std::unique_ptr<Job>(static_cast<Job*>(job)));
}

void GstOvSessionWorker::Run(std::unique_ptr<Job> job)
{
    {
        // GLib's queue hands the job over out of ThreadSanitizer's sight (GLib is not
        // instrumented); Push released this mutex after the job was made, so taking it orders
        // the two for the sanitizer as well.
        std::lock_guard lock(mutex);
    }
    if (job->kind == JobKind::Open)
        RunOpen(job->element.get(), *job->session);
    else
        RunClose(job->element.get(), *job->session);
    // The element's last reference goes before the job counts as done.
    job.reset();
    {
        std::lock_guard lock(mutex);
        --pending;
    }
    idle.notify_all();
}

void GstOvSessionWorker::RunOpen(GstElement* element, Session& session)
{
    {
        std::lock_guard lock(session.mutex);
        if (session.retired)
            return;
        session.opening = true;
    }
    // A sensor source connects here, for as long as its "timeout" allows.
    gst_element_set_state(element, GST_STATE_PLAYING);
    {
        std::lock_guard lock(session.mutex);
        session.opening = false;
    }
    session.changed.notify_all();
}

void GstOvSessionWorker::RunClose(GstElement* element, Session& session)
{
    {
        // An Open still inside its state change holds the element's state lock, maybe for a
        // connect that waits out its timeout: cancel it, then wait for it to give up.
        std::unique_lock lock(session.mutex);
        bool interrupted = false;
        while (session.opening) {
            if (!interrupted) {
                lock.unlock();
                interrupted = SendFlushStart(element);
                lock.lock();
                if (!session.opening)
                    break;
            }
            session.changed.wait_for(lock, kInterruptRetry);
        }
    }
    // An RTSP source sends its TEARDOWN here and waits for the answer up to its
    // "teardown-timeout"; a sensor source closes its socket.
    gst_element_set_state(element, GST_STATE_NULL);
}
