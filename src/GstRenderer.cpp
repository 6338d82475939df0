#include "GstRenderer.h"

#include "Logging.h"

#include <stdexcept>
#include <utility>

GstRenderer::GstRenderer(std::string rendererName)
    : name(std::move(rendererName))
{
}

// sinkElement drops the renderer's reference; a pipeline that holds the element keeps it alive.
GstRenderer::~GstRenderer() = default;

GstVideoSinkRenderer::GstVideoSinkRenderer(std::string rendererName)
    : GstRenderer(std::move(rendererName))
{
    constexpr const char* factory = "d3d11videosink";
    std::string elementName = name + "_videosink";
    GstElement* element = gst_element_factory_make(factory, elementName.c_str());
    if (!element) {
        // A player without its sink could never show a picture: CreatePlayer gives the host NULL.
        OV_LOG(GST_LEVEL_ERROR, "GstVideoSinkRenderer::GstVideoSinkRenderer",
            "Cannot create the video sink: no element factory \"%s\"", factory);
        throw std::runtime_error(std::string("no element factory \"") + factory + "\"");
    }
    g_object_set(element, "qos", FALSE, nullptr);
    // Sinks the floating reference: the renderer owns the element.
    sinkElement = ov::GRefPtr<GstElement>(element);
}
