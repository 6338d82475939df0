// The process-wide worker of the source elements' sessions. Whatever a session's start or end may
// wait for on the network (a sensor's TCP connect, an RTSP TEARDOWN and its answer, a socket's
// close) runs here, on threads of the worker, never on the host's thread that called Play, Stop,
// Load or DisposePlayer.
//
// A source pipeline gives each source element it makes a Session. When the element's session
// ends (Stop, DisposePlayer, a source replaced), the pipeline retires the element: Retire takes it
// out of its bin at once, and a worker thread brings it to NULL and drops the last reference. The
// bin gets a fresh element for the next session, so a late close can never touch what the next
// Play uses. Nothing of a retired element reaches the host: its messages are dropped
// (IsRetired), its pads' data goes nowhere.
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
    // What an element's Open and its close share; one per source element.
    class Session {
    public:
        // True once Open was asked for.
        bool Opened();

    private:
        friend class GstOvSessionWorker;
        std::mutex mutex;
        std::condition_variable changed;
        bool opened { false };
        // Open's state change is running (it may be inside a connect).
        bool opening { false };
        bool retired { false };
    };

    // Brings `element` (locked out of its bin's state changes) to PLAYING on a worker thread,
    // unless it is retired first. A failure is the element's own: it posts its error on the bus.
    static void Open(GstElement* element, const std::shared_ptr<Session>& session);

    // Ends the session of `element`, a child of `bin`, without waiting: marks it retired, drops
    // whatever its pads send from here on, takes it out of `bin` (which unlinks it and clears its
    // bus) and hands it to a worker thread, which interrupts an Open still running, brings the
    // element to NULL (an RTSP source sends its TEARDOWN there) and releases it.
    static void Retire(GstBin* bin, GstElement* element, const std::shared_ptr<Session>& session);

    // Waits until every element handed over so far is opened or closed and released; false when
    // `timeout` ran out first. For the end of a process that checks for leaks (gst_deinit).
    static bool Drain(std::chrono::milliseconds timeout);

    // True for an object that is a retired element or lies inside one.
    static bool IsRetired(GstObject* object);

private:
    // A worker thread's work: the element and its session come with the job.
    struct Job;
    static void Push(Job* job);
    static void RunJob(gpointer job, gpointer);
    static void RunOpen(GstElement* element, Session& session);
    static void RunClose(GstElement* element, Session& session);
};
