// Shared helpers of the d3d11* element tests: devices made by the test, a sink that answers
// the device context query with such a device, pipelines run to the end with their samples and
// bus messages, and pixels read back from system or Direct3D 11 memory.
#pragma once

#include "GRefPtr.h"
#include "GRefPtr.h"
#include "GstMapped.h"

#include <d3d11_standin.h>
#include <gst/app/gstappsink.h>
#include <gst/d3d11/gstd3d11.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ov::test {

// Every test checks that no two threads were inside an immediate context at once.
class ElementsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        D3D11StandinResetContextOverlapCount();
    }
    void TearDown() override { EXPECT_EQ(D3D11StandinGetContextOverlapCount(), 0u) << "the device lock was not held"; }
};

inline GRefPtr<GstD3D11Device> MakeDevice(guint adapter = 0)
{
    return adoptGRef(gst_d3d11_device_new(adapter, D3D11_CREATE_DEVICE_BGRA_SUPPORT));
}

inline GRefPtr<GstElement> ParsePipeline(const std::string& description)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        ADD_FAILURE() << "cannot build \"" << description << "\": " << error->message;
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    return GRefPtr<GstElement>(pipeline);
}

inline GstElement* ByName(GstElement* pipeline, const char* name)
{
    GRefPtr<GstElement> element = adoptGRef(gst_bin_get_by_name(GST_BIN(pipeline), name));
    return element.get(); // the pipeline keeps it alive
}

// Makes the element's sink pad answer "gst.d3d11.device.handle" context queries with `device`,
// as the player's shared-texture renderer does on its app sink.
inline void AnswerDeviceQueries(GstElement* sink, GstD3D11Device* device)
{
    GRefPtr<GstPad> pad = adoptGRef(gst_element_get_static_pad(sink, "sink"));
    GstContext* context = gst_d3d11_context_new(device);
    gst_pad_add_probe(
        pad.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            const gchar* type = nullptr;
            if (GST_QUERY_TYPE(query) != GST_QUERY_CONTEXT || !gst_query_parse_context_type(query, &type)
                || g_strcmp0(type, GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE))
                return GST_PAD_PROBE_OK;
            gst_query_set_context(query, static_cast<GstContext*>(data));
            return GST_PAD_PROBE_HANDLED;
        },
        context, [](gpointer data) { gst_context_unref(static_cast<GstContext*>(data)); });
}

// The device of a buffer all of whose memories are Direct3D 11 memory of one device.
inline GstD3D11Device* BufferDevice(GstBuffer* buffer)
{
    GstD3D11Device* device = nullptr;
    for (guint i = 0; i < gst_buffer_n_memory(buffer); ++i) {
        GstMemory* memory = gst_buffer_peek_memory(buffer, i);
        if (!gst_is_d3d11_memory(memory))
            return nullptr;
        GstD3D11Device* own = reinterpret_cast<GstD3D11Memory*>(memory)->device;
        if (device && own != device)
            return nullptr;
        device = own;
    }
    return device;
}

// Calls read(GstMappedFrame&) with the sample's picture mapped for reading, under the lock of
// its device if it is in Direct3D 11 memory. False when the sample cannot be mapped.
template <typename Read>
bool ReadFrame(GstSample* sample, Read&& read)
{
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return false;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstD3D11Device* device = BufferDevice(buffer);
    if (device)
        gst_d3d11_device_lock(device);
    bool mapped;
    {
        GstMappedFrame frame(buffer, &info, GST_MAP_READ);
        mapped = bool(frame);
        if (frame)
            read(frame);
    }
    if (device)
        gst_d3d11_device_unlock(device);
    return mapped;
}

struct RunResult {
    std::vector<GRefPtr<GstSample>> samples;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    bool eos { false };
};

// Plays the pipeline until EOS or an error (at most `timeoutSeconds`), keeping every sample of
// the app sink named `sinkName` and every error and warning of the bus.
// `onSample`, when given, runs on the streaming thread after each sample is kept.
using SampleHook = std::function<void(size_t index, GstSample*)>;

inline RunResult RunToEnd(GstElement* pipeline, const char* sinkName = "sink", int timeoutSeconds = 20, SampleHook onSample = {})
{
    RunResult result;
    struct Collector {
        std::vector<GRefPtr<GstSample>>* samples;
        SampleHook hook;
    } collector { &result.samples, std::move(onSample) };
    GstElement* sink = ByName(pipeline, sinkName);
    if (!sink) {
        ADD_FAILURE() << "no app sink named " << sinkName;
        return result;
    }
    g_signal_connect(sink, "new-sample", G_CALLBACK(+[](GstAppSink* appSink, gpointer data) -> GstFlowReturn {
        auto* collector = static_cast<Collector*>(data);
        collector->samples->push_back(adoptGRef(gst_app_sink_pull_sample(appSink)));
        if (collector->hook)
            collector->hook(collector->samples->size() - 1, collector->samples->back().get());
        return GST_FLOW_OK;
    }),
        &collector);
    g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, nullptr);

    GRefPtr<GstBus> bus = adoptGRef(gst_element_get_bus(pipeline));
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        result.errors.push_back("state change to PLAYING failed");
    const gint64 deadline = g_get_monotonic_time() + gint64(timeoutSeconds) * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
        GRefPtr<GstMessage> message = adoptGRef(gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING)));
        if (!message)
            continue;
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) {
            result.eos = true;
            break;
        }
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message.get(), &error, &debug);
        else
            gst_message_parse_warning(message.get(), &error, &debug);
        std::string text = std::string(error->message) + " (" + (debug ? debug : "") + ")";
        g_error_free(error);
        g_free(debug);
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            result.errors.push_back(text);
            break;
        }
        result.warnings.push_back(text);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    g_signal_handlers_disconnect_by_data(sink, &collector);
    return result;
}

// A picture read back as 0xAARRGGBB words, from a BGRA/BGRx sample in any memory.
struct Picture {
    int width { 0 };
    int height { 0 };
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

inline Picture ReadBgra(GstSample* sample)
{
    Picture picture;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        ADD_FAILURE() << "sample without video caps";
        return picture;
    }
    EXPECT_TRUE(GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRA || GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx);
    const bool mapped = ReadFrame(sample, [&picture](GstMappedFrame& frame) {
        picture.width = frame.width();
        picture.height = frame.height();
        picture.pixels.resize(size_t(picture.width) * picture.height);
        for (int y = 0; y < picture.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(frame.plane(0) + size_t(y) * frame.stride(0));
            std::copy(row, row + picture.width, picture.pixels.begin() + size_t(y) * picture.width);
        }
    });
    if (!mapped)
        ADD_FAILURE() << "cannot map the sample";
    return picture;
}

// Largest difference of the R, G, B (and A) channels of two 0xAARRGGBB words.
inline int ColourDistance(uint32_t a, uint32_t b, bool withAlpha = true)
{
    int worst = 0;
    for (int shift = 0; shift < (withAlpha ? 32 : 24); shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return worst;
}

} // namespace ov::test
