// A sensor byte stream through "jpegparse ! orvanemetaparse ! jpegdec" with the picture guard in
// front of "jpegparse", as the TCP source receives it: the input is split into a few chunks, as a
// socket would deliver it.
#include "SensorPictureGuard.h"

#include <GRefPtr.h>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

GstElement* CreatePipeline()
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src is-live=false format=bytes caps=\"image/jpeg,width=320,height=240,framerate=5/1\" "
        "! jpegparse name=parse ! orvanemetaparse ! jpegdec name=dec ! fakesink sync=false",
        &error);
    ov::GUniquePtr<GError> owned(error);
    if (pipeline) {
        auto parser = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline), "parse"));
        auto decoder = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline), "dec"));
        ov::SensorPictureGuard::Install(parser.get(), decoder.get());
    }
    return pipeline;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gst_init(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto pipeline = ov::GRefPtr<GstElement>(CreatePipeline());
    if (!pipeline)
        __builtin_trap();
    auto source = ov::adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    // The first byte picks the chunk size, so that segments also arrive split.
    size_t chunk = size ? 1 + data[0] * 16 : 1;
    for (size_t offset = 0; offset < size; offset += chunk) {
        size_t length = std::min(chunk, size - offset);
        GstBuffer* buffer = gst_buffer_new_memdup(data + offset, length);
        gst_app_src_push_buffer(GST_APP_SRC(source.get()), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));

    // Until the end of the stream or an error; decoding errors are expected, crashes are not.
    auto bus = ov::adoptGRef(gst_element_get_bus(pipeline.get()));
    auto message = ov::adoptGRef(gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return 0;
}
