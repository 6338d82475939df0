// A source pipeline: a self-contained bin that turns one stream address into BGRA video in
// Direct3D 11 memory at the host's frame size, offered on a ghost "src" pad.
#pragma once

#include <GRefPtr.h>
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class GstOvPipeline {
public:
    explicit GstOvPipeline(std::string name);
    virtual ~GstOvPipeline();

    GstOvPipeline(const GstOvPipeline&) = delete;
    GstOvPipeline& operator=(const GstOvPipeline&) = delete;

    // Hands a stream address to the source element.
    virtual bool Load(const char* url) = 0;
    virtual bool IsRtsp() = 0;
    virtual void EnableDecorations(bool enable) = 0;

    // The session hooks, after the four above: the player calls them around its state changes.
    // A session is what the source element opens while the pipeline plays (an RTSP session, a
    // sensor's connection); neither hook waits for the network.
    //
    // Play has just set the player's pipeline to PLAYING.
    virtual void StartSession() = 0;
    // Stop (and the player's teardown) is about to bring the player's pipeline down to READY
    // (NULL). A session that began ends: the source element leaves the bin at once and is closed
    // and released by the session worker (GstOvSessionWorker). Destroying a source pipeline
    // ends its session the same way.
    virtual void EndSession() = 0;
    // Stop has brought the player's pipeline down to READY: a source element that left the bin
    // is replaced by a fresh one of the same factory, name and properties for the next session.
    virtual void RenewSource() = 0;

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

protected:
    // A new floating element named name + "_" + factory, not yet added to bin; null, logged and
    // kept in missingFactories when the factory is not installed.
    GstElement* CreateElement(const char* factory);
    // For a kind whose elements are not all there: drops the floating elements it made and
    // clears their fields. Such a bin holds at most the converter and stays unlinked, so that
    // playing it neither streams into an unlinked pad nor warns.
    static void DiscardElements(std::initializer_list<GstElement**> elements);
    // Replaces the bin's ghost "src" pad with one that targets element's static "src" pad.
    void ExposeSourcePad(GstElement* element);
    // For a kind's RenewSource: when `source` has left the bin (it is null, in a bin whose
    // elements are all there), `create` makes its successor, which is stored in `source` and
    // joins the bin. The successor, or null when there was nothing to renew.
    GstElement* AddSuccessor(GstElement*& source, const std::function<GstElement*()>& create);
};
