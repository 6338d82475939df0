// The process-wide worker of the source elements' sessions. Whatever a session's start or end may
// wait for on the network (a sensor's TCP connect, an RTSP TEARDOWN and its answer, a socket's
// close) runs here, on threads of the worker, never on the host's thread that called Play, Stop,
// Load or DisposePlayer.
//
// A source pipeline (GstOvPipeline) gives each session a Session. When the session ends (Stop,
// DisposePlayer, a source replaced), the pipeline retires its element: Retire takes it out of its
// bin at once, and a worker thread brings it to NULL and drops the last reference. The bin gets a
// fresh element for the next session, so a late close can never touch what the next Play uses.
// Nothing of a retired element reaches the host: its messages are dropped (IsRetired), its pads'
// data goes nowhere.
//
//   auto session = std::make_shared<GstOvSessionWorker::Session>();
//   GstOvSessionWorker::Open(element, session);         // Play: to PLAYING on a worker thread
//   GstOvSessionWorker::Retire(bin, element, session);  // Stop: out of the bin, closed off-thread
//   GstOvSessionWorker::Drain(std::chrono::seconds(10)); // before gst_deinit (leak checks)
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class GstOvSessionWorker {
public:
    // What the opening and the closing of one session's element share.
    class Session {
    private:
        friend class GstOvSessionWorker;
        std::mutex mutex;
        std::condition_variable changed;
        // Open's state change is running (it may be inside a connect).
        bool opening { false };
        bool retired { false };
    };

    // Brings `element` (locked out of its bin's state changes) to PLAYING on a worker thread,
    // unless its session is retired first. A failure is the element's own: it posts its error on
    // the bus.
    static void Open(GstElement* element, const std::shared_ptr<Session>& session);

    // Ends the session of `element`, a child of `bin`, without waiting: marks it retired, drops
    // whatever its pads send from here on, takes it out of `bin` (which unlinks it and clears its
    // bus) and hands it to a worker thread, which interrupts an Open still running, brings the
    // element to NULL (an RTSP source sends its TEARDOWN there) and releases it.
    static void Retire(GstBin* bin, GstElement* element, std::shared_ptr<Session> session);

    // Waits until every element handed over so far is opened or closed and released; false when
    // `timeout` ran out first. For the end of a process that checks for leaks (gst_deinit).
    static bool Drain(std::chrono::milliseconds timeout);

    // True for an object that is a retired element or lies inside one.
    static bool IsRetired(GstObject* object);

private:
    // A worker thread's work: the element and its session come with the job.
    struct Job;

    // The process's one worker, made by the first session that needs it and never destroyed: a
    // worker thread may still be closing an element while the process exits.
    static GstOvSessionWorker& Instance();
    GstOvSessionWorker();
    ~GstOvSessionWorker() = delete;

    void Push(std::unique_ptr<Job> job);
    // The threads' function.
    static void RunJob(gpointer job, gpointer);
    void Run(std::unique_ptr<Job> job);
    static void RunOpen(GstElement* element, Session& session);
    static void RunClose(GstElement* element, Session& session);

    // The threads; null when none could be made (the jobs then run on the caller's thread).
    GThreadPool* pool { nullptr };
    // The jobs handed over and not finished yet.
    std::mutex mutex;
    std::condition_variable idle;
    unsigned pending { 0 };
};
