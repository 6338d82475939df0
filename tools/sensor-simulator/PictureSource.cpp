#include "PictureSource.h"

#include "GstMapped.h"
#include "SimulatorOptions.h"

#include <gst/app/gstappsink.h>

namespace ov::sim {

PictureSource::~PictureSource()
{
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

bool PictureSource::Start(const SimulatorOptions& options, std::string& error)
{
    int rateNumerator = 0, rateDenominator = 1;
    gst_util_double_to_fraction(options.rate, &rateNumerator, &rateDenominator);
    // JFIF pictures hold full-range YCbCr (colorimetry 1:4:0:0), which videotestsrc does not make
    // itself: it draws RGB and videoconvert converts, so that decoders get the colours back.
    // Not live: the source runs ahead by the two buffers the app sink holds; the connection paces
    // the sending itself, so that each picture leaves exactly on its deadline.
    GUniqueString description(g_strdup_printf(
        "videotestsrc name=source ! video/x-raw,format=BGRx,width=%d,height=%d,framerate=%d/%d,pixel-aspect-ratio=1/1 "
        "! videoconvert ! video/x-raw,format=I420,colorimetry=1:4:0:0 ! jpegenc quality=%d ! appsink name=sink max-buffers=2 sync=false enable-last-sample=false",
        options.width, options.height, rateNumerator, rateDenominator, options.quality));
    GError* rawError = nullptr;
    GstElement* pipeline = gst_parse_launch(description.get(), &rawError);
    GUniquePtr<GError> parseError(rawError);
    if (!pipeline) {
        error = parseError ? parseError->message : "cannot build the picture pipeline";
        return false;
    }
    m_pipeline = GRefPtr<GstElement>(pipeline);

    GRefPtr<GstElement> source = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline), "source"));
    GParamSpec* patternSpec = g_object_class_find_property(G_OBJECT_GET_CLASS(source.get()), "pattern");
    if (!g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(patternSpec)->enum_class, options.pattern.c_str())) {
        error = "unknown pattern \"" + options.pattern + "\" (see gst-inspect-1.0 videotestsrc)";
        return false;
    }
    gst_util_set_object_arg(G_OBJECT(source.get()), "pattern", options.pattern.c_str());
    if (options.color)
        g_object_set(source.get(), "foreground-color", 0xff000000u | *options.color, nullptr);
    m_sink = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        error = "cannot start the picture pipeline";
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> PictureSource::NextPicture()
{
    GstSample* rawSample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink.get()), 5 * GST_SECOND);
    if (!rawSample)
        return std::nullopt;
    GRefPtr<GstSample> sample = adoptGRef(rawSample);
    GstMappedBuffer mapped(gst_sample_get_buffer(sample.get()), GST_MAP_READ);
    if (!mapped)
        return std::nullopt;
    return std::vector<uint8_t>(mapped.data(), mapped.data() + mapped.size());
}

} // namespace ov::sim
