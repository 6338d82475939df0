// The ownership rule of GRefPtr: a raw pointer is always referenced (a floating one sunk),
// adoptGRef takes the caller's reference over, and adopting a floating object is refused with a
// critical line while ownership stays right.
#include <GRefPtr.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

OV_DEFINE_GOBJECT_REF(GObject)

namespace {

class GRefPtrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_F(GRefPtrTest, RawPointerSinksAFloatingObjectAndReferencesAnOwnedOne)
{
    GstElement* floating = gst_element_factory_make("identity", nullptr);
    ASSERT_TRUE(floating);
    ASSERT_TRUE(g_object_is_floating(floating));
    {
        ov::GRefPtr<GstElement> element(floating);
        EXPECT_FALSE(g_object_is_floating(floating)) << "sunk";
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(floating), 1);
        ov::GRefPtr<GstElement> second(element.get());
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(floating), 2) << "an owned object gets a new reference";
    }

    GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
    {
        ov::GRefPtr<GstCaps> held(caps);
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 2);
    }
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 1) << "the caller's reference is still the caller's";
    gst_caps_unref(caps);
}

TEST_F(GRefPtrTest, AdoptTakesTheCallersReference)
{
    ov::GRefPtr<GstCaps> caps = ov::adoptGRef(gst_caps_new_empty_simple("video/x-raw"));
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 1);

    // A plain GObject, as the tools' sockets and servers are.
    ov::GRefPtr<GObject> object = ov::adoptGRef(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
    EXPECT_EQ(object->ref_count, 1u);
    GObject* raw = object.get();
    g_object_ref(raw);
    object = nullptr;
    EXPECT_EQ(raw->ref_count, 1u) << "the smart pointer dropped exactly its own reference";
    g_object_unref(raw);
}

// Static: gtest's failure checks take no local variables.
GstElement* floatingElement;

TEST_F(GRefPtrTest, AdoptingAFloatingObjectIsRefusedLoudlyAndSunk)
{
    floatingElement = gst_element_factory_make("identity", nullptr);
    ASSERT_TRUE(floatingElement);
    ASSERT_TRUE(g_object_is_floating(floatingElement));
    static ov::GRefPtr<GstElement> element;
    // In every build, not a compiled-out assert: the test suites' handler turns the critical line
    // into a test failure.
    EXPECT_NONFATAL_FAILURE(element = ov::adoptGRef(floatingElement), "refusing to adopt a floating reference");
    EXPECT_FALSE(g_object_is_floating(floatingElement)) << "sunk instead";
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(floatingElement), 1) << "owned once, by the smart pointer";
    element = nullptr;
}

} // namespace
