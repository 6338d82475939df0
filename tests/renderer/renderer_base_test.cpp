// What every renderer does with its sink element: one reference of its own, so that destroying
// the renderer frees an element that no bin holds and leaves alone one that a pipeline holds.
#include "GstRenderer.h"
#include "GstSharedTextureRenderer.h"
#include "HostDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Runs the same tests over two kinds of renderer, each described by a label, the GStreamer factory
// it depends on and a function that makes one. The fixture skips a kind whose factory is not
// registered, before its maker is called. Lifetime is watched from outside: a GObject weak
// reference sets a local flag when the element goes, while the tests keep only a raw pointer.
struct RendererKind {
    const char* name;
    const char* factory;
    std::function<std::unique_ptr<GstRenderer>()> make;
};

void PrintTo(const RendererKind& kind, std::ostream* os) { *os << kind.name; }

class RendererSinkElement : public testing::TestWithParam<RendererKind> {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        ov::GRefPtr<GstElementFactory> factory = ov::adoptGRef(gst_element_factory_find(GetParam().factory));
        if (!factory)
            GTEST_SKIP() << "\"" << GetParam().factory << "\" is not built yet";
    }

    // Weak notify: GObject calls it as the element is disposed, with the address of the test's
    // flag as its data.
    static void OnFinalized(gpointer finalized, GObject*) { *static_cast<bool*>(finalized) = true; }
};

TEST_P(RendererSinkElement, ElementOutsideAnyBinGoesWithTheRenderer)
{
    std::unique_ptr<GstRenderer> renderer = GetParam().make();
    ASSERT_TRUE(renderer->sinkElement);
    // Raw on purpose: a counted pointer here would make the count below 2 and keep the element
    // alive past the reset.
    GstElement* element = renderer->sinkElement.get();
    EXPECT_FALSE(g_object_is_floating(element));
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 1);
    bool finalized = false;
    g_object_weak_ref(G_OBJECT(element), OnFinalized, &finalized);
    renderer.reset();
    EXPECT_TRUE(finalized);
}

TEST_P(RendererSinkElement, ElementInAPipelineOutlivesTheRenderer)
{
    std::unique_ptr<GstRenderer> renderer = GetParam().make();
    GstElement* element = renderer->sinkElement.get();
    auto pipeline = ov::GRefPtr<GstElement>(gst_pipeline_new("renderer-test"));
    // The element is no longer floating, so the bin adds a reference of its own beside the
    // renderer's.
    gst_bin_add(GST_BIN(pipeline.get()), element);
    bool finalized = false;
    g_object_weak_ref(G_OBJECT(element), OnFinalized, &finalized);

    renderer.reset();
    EXPECT_FALSE(finalized);
    EXPECT_EQ(GST_OBJECT_PARENT(element), GST_OBJECT(pipeline.get()));
    // Drops the only pipeline reference; disposing the bin releases its child, whose last
    // reference this is.
    pipeline = nullptr;
    EXPECT_TRUE(finalized);
}

TEST_P(RendererSinkElement, SinkElementIsNamedAfterThePlayer)
{
    std::unique_ptr<GstRenderer> renderer = GetParam().make();
    ov::GUniqueString name(gst_object_get_name(GST_OBJECT(renderer->sinkElement.get())));
    // Factory "appsink" expects "player_7_appsink"; "d3d11videosink" expects "player_7_videosink".
    EXPECT_EQ(std::string(name.get()), std::string("player_7_") + (std::string(GetParam().factory) == "appsink" ? "appsink" : "videosink"));
    EXPECT_EQ(renderer->name, "player_7");
}

// The makers run only in test bodies, so the adapter lookup waits until after SetUp.
INSTANTIATE_TEST_SUITE_P(Kinds, RendererSinkElement,
    testing::Values(
        RendererKind { "VideoSink", "d3d11videosink", [] { return std::make_unique<GstVideoSinkRenderer>("player_7"); } },
        RendererKind { "SharedTexture", "appsink", [] { return std::make_unique<GstSharedTextureRenderer>("player_7", *ov::test::AdapterLuid(0)); } }),
    [](const testing::TestParamInfo<RendererKind>& info) { return std::string(info.param.name); });

} // namespace
