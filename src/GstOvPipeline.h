// A source pipeline: a self-contained bin that turns one stream address into BGRA video in
// Direct3D 11 memory at the host's frame size, offered on a ghost "src" pad.
//
// The base also owns the source element and its session, the same way for every kind: each Play
// begins a session of the current element (`source`), Stop ends it, the session worker
// (GstOvSessionWorker) closes the ended element off the host's thread, and a fresh element of the
// same factory, name and properties takes its place. A kind supplies only how to make its element
// and how to link it into the rest of its bin.
#pragma once

#include "GstOvSessionWorker.h"

#include <GRefPtr.h>
#include <gst/gst.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class GstOvPipeline {
public:
    // Who opens the session of a kind's source element.
    enum class SessionOpener {
        // The state change of the player's Play, which the element takes part in like every other
        // child of the bin: a live source whose state changes do not wait for the network
        // (rtspsrc runs its session on a thread of its own). Such an element must not be locked
        // out of the bin's state changes: the pipeline learns that it plays a live source, skips
        // the preroll and hands out its clock only from the source's own state change. Locked
        // out, rtspsrc's session manager gets no clock and its first RTP packet never leaves it.
        Bin,
        // The session worker, once Play has set the pipeline to PLAYING: the element's start
        // blocks (a TCP connect), so it is locked out of the bin's state changes.
        Worker,
    };

    GstOvPipeline(std::string name, SessionOpener opener);
    // Ends a session that began (the kind's part is gone by then) and brings the bin to NULL.
    virtual ~GstOvPipeline();

    GstOvPipeline(const GstOvPipeline&) = delete;
    GstOvPipeline& operator=(const GstOvPipeline&) = delete;

    // Hands a stream address to the source element.
    virtual bool Load(const char* url) = 0;
    virtual bool IsRtsp() = 0;
    virtual void EnableDecorations(bool enable) = 0;

    // The player calls these around its state changes; none waits for the network.
    //
    // Play has just set the player's pipeline to PLAYING: the current element's session begins
    // (its opener opens it), unless it has begun already or the kind refuses (MayOpenSession).
    void StartSession();
    // Stop (and the player's teardown) is about to bring the player's pipeline down to READY
    // (NULL). A session that began ends: the kind unlinks the element, which leaves the bin at
    // once and is closed and released by the session worker.
    void EndSession();
    // Stop has brought the player's pipeline down to READY: an element whose session ended is
    // replaced by a fresh one. Not earlier: a bin brings every child that it does not lock out to
    // each state it passes on its way down, and PAUSED would open a session.
    void RenewSource();
    // True from StartSession until EndSession: the current element's session has begun (it may
    // still be connecting, or may have ended by itself with an error or EOS).
    bool SessionBegun() const;

    // Sets the converter's output caps: BGRA in Direct3D 11 memory at width x height, passed on
    // unchecked (0 x 0 keeps the input size).
    void SetFrameSize(int32_t width, int32_t height);

    // Tells the host about factories that CreateElement did not find, as GStreamer does for a
    // missing plug-in: a missing-element message for each, then one ERROR (core error
    // MISSING_PLUGIN) that names them. Called once bin is in the player's pipeline, whose bus
    // carries the messages; does nothing when every element was made.
    void ReportMissingElements();

    // One full reference, sunk at construction.
    ov::GRefPtr<GstBin> bin;
    // The ghost "src" pad last added by ExposeSourcePad; owned by bin.
    GstPad* ghostPad { nullptr };
    // The "convertbin" element; a child of bin.
    GstElement* converter { nullptr };
    std::string name;
    // Factories that CreateElement did not find, in the order asked for.
    std::vector<std::string> missingFactories;
    // The source element of the current session, a child of bin (no reference of its own); it
    // changes when a session ends. Null in a bin whose elements are not all there.
    GstElement* source { nullptr };

protected:
    // The kind's part of the source element, in the slots after EnableDecorations.
    //
    // A new floating source element (CreateElement) with the properties of every session and the
    // address taken last, not yet in bin; null when its factory is missing.
    virtual GstElement* CreateSource() = 0;
    // `source` has just joined bin: links it to the kind's elements.
    virtual void LinkSource() = 0;
    // `source`'s session ends and it is about to leave bin: from here on nothing of the kind may
    // reach it, nor it the kind.
    virtual void UnlinkSource() { }
    // Whether the session of `source` may begin; a kind that refuses says why on the bus.
    virtual bool MayOpenSession() { return true; }

    // A new floating element named name + "_" + factory, not yet added to bin; null, logged and
    // kept in missingFactories when the factory is not installed.
    GstElement* CreateElement(const char* factory);
    // For a kind whose elements are not all there: drops the floating elements it made and
    // clears their fields. Such a bin holds at most the converter and stays unlinked, so that
    // playing it neither streams into an unlinked pad nor warns.
    static void DiscardElements(std::initializer_list<GstElement**> elements);
    // Replaces the bin's ghost "src" pad with one that targets element's static "src" pad.
    void ExposeSourcePad(GstElement* element);
    // For the kind's constructor, once the rest of its bin is built and linked: `source`, made by
    // it with CreateSource, joins bin (locked out of its state changes when the worker opens it)
    // and is linked.
    void AddSource();

private:
    const SessionOpener opener;
    // The current element's session, from StartSession until EndSession.
    std::shared_ptr<GstOvSessionWorker::Session> session;
};
