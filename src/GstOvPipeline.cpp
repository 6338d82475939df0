#include "GstOvPipeline.h"

#include "Logging.h"
#include "win32/PluginLoadFailures.h"

#include <GRefPtr.h>
#include <gst/pbutils/missing-plugins.h>

#include <utility>

GstOvPipeline::GstOvPipeline(std::string ownerName, SessionOpener sessionOpener)
    : name(std::move(ownerName))
    , opener(sessionOpener)
{
    // Sinks the floating reference: the source pipeline owns its bin.
    bin = ov::GRefPtr<GstBin>(GST_BIN_CAST(gst_bin_new(name.c_str())));
    converter = CreateElement("convertbin");
    if (converter)
        gst_bin_add(bin.get(), converter);
}

GstOvPipeline::~GstOvPipeline()
{
    // The kind has let go of its element with its members (a kind whose handlers reach it
    // revokes them there). An element whose session never began is still in NULL and goes with
    // the bin.
    if (session)
        GstOvSessionWorker::Retire(bin.get(), std::exchange(source, nullptr), std::move(session));
    // bin drops its reference after this; a pipeline that holds the bin keeps its own.
    gst_element_set_state(GST_ELEMENT_CAST(bin.get()), GST_STATE_NULL);
}

void GstOvPipeline::StartSession()
{
    if (!source || session || !MayOpenSession())
        return;
    session = std::make_shared<GstOvSessionWorker::Session>();
    // An element that takes part in the bin's state changes has begun its session with Play's.
    if (opener == SessionOpener::Worker)
        GstOvSessionWorker::Open(source, session);
}

void GstOvPipeline::EndSession()
{
    if (!session)
        return;
    UnlinkSource();
    GstOvSessionWorker::Retire(bin.get(), std::exchange(source, nullptr), std::move(session));
}

void GstOvPipeline::RenewSource()
{
    // A bin whose elements are not all there never had a source element.
    if (source || !missingFactories.empty())
        return;
    source = CreateSource();
    AddSource();
    if (source && opener == SessionOpener::Bin)
        gst_element_sync_state_with_parent(source);
}

bool GstOvPipeline::SessionBegun() const
{
    return session != nullptr;
}

void GstOvPipeline::AddSource()
{
    if (!source)
        return;
    // Its session is opened by the worker (StartSession), never inside the state change of the
    // host's Play.
    if (opener == SessionOpener::Worker)
        gst_element_set_locked_state(source, TRUE);
    gst_bin_add(bin.get(), source);
    LinkSource();
}

GstElement* GstOvPipeline::CreateElement(const char* factory)
{
    // Owner "cam" and factory "h264parse" give "cam_h264parse". A bin refuses two children of one
    // name, so a successor can join only after its predecessor has left.
    std::string elementName = name + "_" + factory;
    GstElement* element = gst_element_factory_make(factory, elementName.c_str());
    if (!element) {
        OV_LOG_OBJECT(GST_LEVEL_ERROR, bin.get(), "GstOvPipeline::CreateElement", "No element factory \"%s\"", factory);
        missingFactories.emplace_back(factory);
    }
    return element;
}

void GstOvPipeline::DiscardElements(std::initializer_list<GstElement**> elements)
{
    for (GstElement** element : elements) {
        // Sinking turns the floating reference into an owned one, which the unref then drops,
        // freeing the element. Entries that were never made are null and skipped.
        if (*element)
            gst_object_unref(gst_object_ref_sink(*element));
        *element = nullptr;
    }
}

void GstOvPipeline::ReportMissingElements()
{
    if (missingFactories.empty())
        return;
    GstElement* element = GST_ELEMENT_CAST(bin.get());
    std::string names;
    for (const std::string& factory : missingFactories) {
        gst_element_post_message(element, gst_missing_element_message_new(element, factory.c_str()));
        names += (names.empty() ? "\"" : ", \"") + factory + "\"";
    }
    // The RTSP source's decoders are not among them: its session chooses them (GstOvDecodingTable).
    gchar* text = nullptr;
    if (missingFactories.size() == 1)
        text = g_strdup_printf("Missing GStreamer element %s: its plug-in is not installed or not on GStreamer's plug-in path", names.c_str());
    else
        text = g_strdup_printf("Missing GStreamer elements %s: their plug-ins are not installed or not on GStreamer's plug-in path",
            names.c_str());
    // Takes both texts.
    gst_element_message_full(element, GST_MESSAGE_ERROR, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN, ov::AppendPluginLoadFailures(text),
        g_strdup_printf("%s cannot play without %s; GST_PLUGIN_PATH=%s", name.c_str(), names.c_str(),
            g_getenv("GST_PLUGIN_PATH") ? g_getenv("GST_PLUGIN_PATH") : "(not set)"),
        __FILE__, "GstOvPipeline::ReportMissingElements", __LINE__);
}

void GstOvPipeline::ExposeSourcePad(GstElement* element)
{
    // The old pad goes first, because an element cannot hold two pads named "src". A null element
    // therefore just removes the pad.
    if (ghostPad) {
        gst_element_remove_pad(GST_ELEMENT_CAST(bin.get()), ghostPad);
        ghostPad = nullptr;
    }
    if (!element)
        return;
    auto target = ov::adoptGRef(gst_element_get_static_pad(element, "src"));
    GstPad* pad = gst_ghost_pad_new("src", target.get());
    if (pad && gst_element_add_pad(GST_ELEMENT_CAST(bin.get()), pad))
        ghostPad = pad;
}

void GstOvPipeline::SetFrameSize(int32_t width, int32_t height)
{
    OV_LOG_OBJECT(GST_LEVEL_DEBUG, bin.get(), "GstOvPipeline::SetFrameSize", "Resizing video to %d x %d", width, height);

    auto caps = ov::adoptGRef(gst_caps_new_simple("video/x-raw",
        "format", G_TYPE_STRING, "BGRA",
        "width", G_TYPE_INT, width,
        "height", G_TYPE_INT, height,
        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
        nullptr));
    // Without this feature the caps would mean system memory.
    gst_caps_set_features(caps.get(), 0, gst_caps_features_new("memory:D3D11Memory", nullptr));
    if (converter)
        g_object_set(converter, "videocaps", caps.get(), nullptr);
}
