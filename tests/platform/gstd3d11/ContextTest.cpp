// Device sharing through "gst.d3d11.device.handle" contexts: the context itself, the element
// side (set_context, context queries), and the negotiation that gst_d3d11_ensure_element_data
// runs between elements, bins and the application.
#include "GstD3D11TestUtils.h"

#include <GRefPtr.h>

#include <string>
#include <vector>

using ov::adoptGRef;
using ov::GRefPtr;

namespace {

// ---- A tiny element that wants a D3D11 device, the way GStreamer's D3D11 elements do -------

struct TestD3D11Element {
    // GObject needs the parent instance first, so that a pointer to this struct is also a valid
    // GstElement pointer.
    GstElement parent;
    // An owned reference or null. Negotiation fills it in, or a test does so beforehand, and
    // finalize drops it.
    GstD3D11Device* device;
    // The only adapter whose device the element accepts. makeElement sets it right after
    // construction, before any negotiation.
    gint64 adapterLuid;
};

struct TestD3D11ElementClass {
    // First for the same reason as the parent instance: the casts in class_init reach the
    // inherited function pointers through it.
    GstElementClass parent_class;
};

GType test_d3d11_element_get_type();
#define TEST_D3D11_ELEMENT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), test_d3d11_element_get_type(), TestD3D11Element))

// Generates the get_type function and the parent_class pointer used for chaining up. It expects
// functions named test_d3d11_element_init and test_d3d11_element_class_init, so those cannot be
// renamed on their own.
G_DEFINE_TYPE(TestD3D11Element, test_d3d11_element, GST_TYPE_ELEMENT)

void test_d3d11_element_set_context(GstElement* element, GstContext* context)
{
    auto* self = TEST_D3D11_ELEMENT(element);
    // The result is ignored on purpose: contexts of other types or adapters arrive here as well
    // and simply leave the device as it is.
    gst_d3d11_handle_set_context_for_adapter_luid(element, context, self->adapterLuid, &self->device);
    // Chaining up lets GstElement store the context, including one this element did not use.
    GST_ELEMENT_CLASS(test_d3d11_element_parent_class)->set_context(element, context);
}

GstStateChangeReturn test_d3d11_element_change_state(GstElement* element, GstStateChange transition)
{
    auto* self = TEST_D3D11_ELEMENT(element);
    // Negotiation runs before chaining up, so an element never gets to READY without a device. A
    // device that is already set is kept. A failure here makes the state change of the whole
    // pipeline fail, which UnknownAdapterFailsWithoutADevice relies on.
    if (transition == GST_STATE_CHANGE_NULL_TO_READY
        && !gst_d3d11_ensure_element_data_for_adapter_luid(element, self->adapterLuid, &self->device))
        return GST_STATE_CHANGE_FAILURE;
    return GST_ELEMENT_CLASS(test_d3d11_element_parent_class)->change_state(element, transition);
}

gboolean test_d3d11_element_pad_query(GstPad* pad, GstObject* parent, GstQuery* query)
{
    auto* self = TEST_D3D11_ELEMENT(parent);
    // This is how a linked neighbour finds the device. While it is null, or for another context
    // type, the helper returns FALSE and the query gets the default handling.
    if (GST_QUERY_TYPE(query) == GST_QUERY_CONTEXT
        && gst_d3d11_handle_context_query(GST_ELEMENT(parent), query, self->device))
        return TRUE;
    return gst_pad_query_default(pad, parent, query);
}

void test_d3d11_element_finalize(GObject* object)
{
    // Accepts null and resets the field, so an element that never got a device needs no check.
    gst_clear_object(&TEST_D3D11_ELEMENT(object)->device);
    // Has to come last, since the parent goes on to tear down the instance.
    G_OBJECT_CLASS(test_d3d11_element_parent_class)->finalize(object);
}

void test_d3d11_element_class_init(TestD3D11ElementClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = test_d3d11_element_finalize;
    GST_ELEMENT_CLASS(klass)->set_context = test_d3d11_element_set_context;
    GST_ELEMENT_CLASS(klass)->change_state = test_d3d11_element_change_state;
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Test D3D11 element", "Test",
        "Wants a D3D11 device", "test");
}

void test_d3d11_element_init(TestD3D11Element*)
{
}

// An element with one pad of `direction`, wanting a device of the adapter `luid`.
GstElement* makeElement(const char* name, GstPadDirection direction, gint64 luid)
{
    // The new element has a floating reference, which gst_bin_add takes over when the element goes
    // into a pipeline.
    auto* element = GST_ELEMENT(g_object_new(test_d3d11_element_get_type(), "name", name, nullptr));
    TEST_D3D11_ELEMENT(element)->adapterLuid = luid;
    GstPad* pad = gst_pad_new(direction == GST_PAD_SRC ? "src" : "sink", direction);
    // Without this function the pad would handle context queries by default and a neighbour could
    // not find the element's device.
    gst_pad_set_query_function(pad, test_d3d11_element_pad_query);
    gst_element_add_pad(element, pad);
    return element;
}

// The pointer is borrowed: the element keeps the reference. It is null until negotiation succeeds
// or a test sets a device.
GstD3D11Device* deviceOf(GstElement* element)
{
    return TEST_D3D11_ELEMENT(element)->device;
}

// Records the context messages a pipeline's elements post, and can answer NEED_CONTEXT.
class ContextMessages {
public:
    explicit ContextMessages(GstElement* pipeline)
        : m_bus(adoptGRef(gst_element_get_bus(pipeline)))
    {
        // A sync handler runs inside the post call, in the posting thread. That is what makes
        // answering possible: the element checks for a device as soon as its NEED_CONTEXT post
        // returns. The bus stores this as a raw pointer, so the recorder must stay at one address
        // while it is installed.
        gst_bus_set_sync_handler(m_bus.get(), &ContextMessages::onMessage, this, nullptr);
    }
    // In the tests the recorder is a local, while the pipeline lives until TearDown and can still
    // post messages there. The handler must be gone by then.
    ~ContextMessages() { gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr); }

    // From now on, NEED_CONTEXT for a D3D11 device is answered with `context`.
    void answerWith(GstContext* context) { m_answer = GRefPtr<GstContext>(context); }

    std::vector<std::string> needContext; // names of the elements that asked
    // Pairs of source name and context; the reference keeps the context usable after the message
    // is gone.
    std::vector<std::pair<std::string, GRefPtr<GstContext>>> haveContext;

private:
    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data)
    {
        auto* self = static_cast<ContextMessages*>(data);
        // A message may have no source, and a std::string must not be built from null.
        const std::string source = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "";
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_NEED_CONTEXT) {
            const gchar* type = nullptr;
            gst_message_parse_context_type(message, &type);
            if (g_strcmp0(type, GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE) == 0) {
                self->needContext.push_back(source);
                // Calls set_context on the asking element while its post is still in progress, so
                // the device is in place when the post returns. Without an answer the request is
                // only recorded.
                if (self->m_answer)
                    gst_element_set_context(GST_ELEMENT(GST_MESSAGE_SRC(message)), self->m_answer.get());
            }
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_HAVE_CONTEXT) {
            GstContext* context = nullptr;
            // Hands over a full reference, hence adoptGRef below. The type string parsed above, by
            // contrast, belongs to the message.
            gst_message_parse_have_context(message, &context);
            self->haveContext.emplace_back(source, adoptGRef(context));
        }
        // With GST_BUS_DROP the handler is responsible for the message, so it is released here.
        // Messages of other types are dropped too, and nothing piles up on a bus that no test
        // reads.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    GRefPtr<GstBus> m_bus;
    GRefPtr<GstContext> m_answer;
};

// Returns null if the structure has no device field. gst_structure_get adds a reference, which is
// given back at once, so the result is valid only while the context holds it.
GstD3D11Device* deviceInContext(GstContext* context)
{
    GstD3D11Device* device = nullptr;
    if (!gst_structure_get(gst_context_get_structure(context), "device", GST_TYPE_D3D11_DEVICE, &device, nullptr))
        return nullptr;
    gst_object_unref(device); // the context keeps it alive
    return device;
}

// Fixture with two adapters and an empty pipeline. Having two is what lets the tests tell a
// matching device from one that must be refused.
class ContextTest : public ov::test::D3D11Test {
protected:
    ContextTest()
        : D3D11Test(2)
    {
    }
    void SetUp() override
    {
        D3D11Test::SetUp();
        luid0 = ov::test::adapterLuid(0);
        luid1 = ov::test::adapterLuid(1);
        pipeline = GRefPtr<GstElement>(gst_pipeline_new("pipeline"));
    }
    void TearDown() override
    {
        // GStreamer elements have to be in NULL before they are disposed of. The pipeline may be
        // missing if SetUp stopped early.
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        // Dropped before the base class cleans up, so that the elements let go of their devices
        // first.
        pipeline = nullptr;
        D3D11Test::TearDown();
    }

    GstElement* add(GstElement* element)
    {
        // The bin takes ownership; the returned pointer is valid for as long as the pipeline holds
        // the element.
        gst_bin_add(GST_BIN(pipeline.get()), element);
        return element;
    }
    // src -> sink in the pipeline.
    std::pair<GstElement*, GstElement*> addLinkedPair(gint64 srcLuid, gint64 sinkLuid)
    {
        GstElement* src = add(makeElement("src", GST_PAD_SRC, srcLuid));
        GstElement* sink = add(makeElement("sink", GST_PAD_SINK, sinkLuid));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function with a result.
        EXPECT_TRUE(gst_element_link(src, sink));
        return { src, sink };
    }
    void toReady() { ASSERT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS); }

    gint64 luid0 {}, luid1 {};
    GRefPtr<GstElement> pipeline;
};

TEST_F(ContextTest, ContextCarriesTheDeviceAndItsAdapter)
{
    // Adapter 1 rather than 0, so that a field left at zero cannot pass for the right index.
    auto device = adoptGRef(gst_d3d11_device_new(1, 0));
    ASSERT_TRUE(device);
    auto context = adoptGRef(gst_d3d11_context_new(device.get()));
    ASSERT_TRUE(context);

    EXPECT_STREQ(gst_context_get_context_type(context.get()), "gst.d3d11.device.handle");
    // GStreamer keeps persistent contexts when an element goes back to NULL, where others are
    // dropped.
    EXPECT_TRUE(gst_context_is_persistent(context.get()));
    EXPECT_EQ(deviceInContext(context.get()), device.get());

    const GstStructure* s = gst_context_get_structure(context.get());
    // 99 is no adapter in this test, so a field that was not written would show.
    guint adapter = 99;
    gint64 luid = 0;
    EXPECT_TRUE(gst_structure_get_uint(s, "adapter", &adapter));
    EXPECT_TRUE(gst_structure_get_int64(s, "adapter-luid", &luid));
    EXPECT_EQ(adapter, 1u);
    EXPECT_EQ(luid, luid1);
    EXPECT_NE(gst_structure_get_string(s, "description"), nullptr);

    EXPECT_EQ(gst_d3d11_context_new(nullptr), nullptr);
}

TEST_F(ContextTest, SetContextTakesAMatchingDeviceOnce)
{
    auto device0 = adoptGRef(gst_d3d11_device_new(0, 0));
    auto device1 = adoptGRef(gst_d3d11_device_new(1, 0));
    auto context0 = adoptGRef(gst_d3d11_context_new(device0.get()));
    auto context1 = adoptGRef(gst_d3d11_context_new(device1.get()));
    GRefPtr<GstElement> element(makeElement("e", GST_PAD_SRC, luid1));

    // A variable of the test's own instead of the element's field, so each call's effect on the
    // pointer can be checked directly.
    GstD3D11Device* device = nullptr;
    // Another adapter's device is ignored; so are other context types and no context.
    EXPECT_FALSE(gst_d3d11_handle_set_context_for_adapter_luid(element.get(), context0.get(), luid1, &device));
    auto other = adoptGRef(gst_context_new("gst.gl.GLDisplay", TRUE));
    EXPECT_FALSE(gst_d3d11_handle_set_context_for_adapter_luid(element.get(), other.get(), luid1, &device));
    EXPECT_FALSE(gst_d3d11_handle_set_context_for_adapter_luid(element.get(), nullptr, luid1, &device));
    EXPECT_EQ(device, nullptr);

    EXPECT_TRUE(gst_d3d11_handle_set_context_for_adapter_luid(element.get(), context1.get(), luid1, &device));
    EXPECT_EQ(device, device1.get());
    // A device the element has is kept.
    auto another1 = adoptGRef(gst_d3d11_context_new(adoptGRef(gst_d3d11_device_new(1, 0)).get()));
    // Returns TRUE although the offered device is not taken: the result says that the caller has a
    // suitable device, not that this context supplied it.
    EXPECT_TRUE(gst_d3d11_handle_set_context_for_adapter_luid(element.get(), another1.get(), luid1, &device));
    EXPECT_EQ(device, device1.get());
    // Releases the reference and resets the pointer. If it stayed set, the calls by index would
    // have a device to keep and would prove nothing about the index.
    gst_clear_object(&device);

    // By index: -1 takes any adapter, an index only its own.
    EXPECT_FALSE(gst_d3d11_handle_set_context(element.get(), context0.get(), 1, &device));
    EXPECT_TRUE(gst_d3d11_handle_set_context(element.get(), context0.get(), -1, &device));
    EXPECT_EQ(device, device0.get());
    gst_clear_object(&device);
}

TEST_F(ContextTest, ContextQueryIsAnsweredOnlyForD3D11WithADevice)
{
    auto device = adoptGRef(gst_d3d11_device_new(0, 0));
    GRefPtr<GstElement> element(makeElement("e", GST_PAD_SRC, luid0));

    auto query = adoptGRef(gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
    // Without a device the query stays unanswered, so the same query object can be used again for
    // the successful call.
    EXPECT_FALSE(gst_d3d11_handle_context_query(element.get(), query.get(), nullptr));
    ASSERT_TRUE(gst_d3d11_handle_context_query(element.get(), query.get(), device.get()));
    GstContext* answer = nullptr;
    // The parsed context belongs to the query and must not be released here.
    gst_query_parse_context(query.get(), &answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(deviceInContext(answer), device.get());

    auto glQuery = adoptGRef(gst_query_new_context("gst.gl.GLDisplay"));
    EXPECT_FALSE(gst_d3d11_handle_context_query(element.get(), glQuery.get(), device.get()));
    // Not a context query at all, so the query kind has to be checked before a context type is
    // read from it.
    auto position = adoptGRef(gst_query_new_position(GST_FORMAT_TIME));
    EXPECT_FALSE(gst_d3d11_handle_context_query(element.get(), position.get(), device.get()));
    EXPECT_FALSE(gst_d3d11_handle_context_query(element.get(), nullptr, device.get()));
}

// Which element already has a device decides the direction of the query that finds it.
struct NegotiationCase {
    const char* name;
    bool srcHasDevice;
};

class NegotiationTest : public ContextTest, public ::testing::WithParamInterface<NegotiationCase> { };

TEST_P(NegotiationTest, LinkedElementsEndWithOneDevice)
{
    auto [src, sink] = addLinkedPair(luid1, luid1);
    auto device = adoptGRef(gst_d3d11_device_new(1, 0));
    GstElement* owner = GetParam().srcHasDevice ? src : sink;
    // The element gets a reference of its own, which its finalize releases, apart from the one the
    // test holds.
    TEST_D3D11_ELEMENT(owner)->device = GST_D3D11_DEVICE(gst_object_ref(device.get()));

    // Installed before the state change, since that is when the elements post their messages.
    ContextMessages messages(pipeline.get());
    // A bin brings its sinks up first. If the src owns the device, the sink asks upstream; if the
    // sink owns it, the sink keeps it and the src then asks downstream.
    toReady();

    // Found by the query (downstream from src, upstream from sink): nobody had to ask the bus.
    EXPECT_EQ(deviceOf(src), device.get());
    EXPECT_EQ(deviceOf(sink), device.get());
    EXPECT_TRUE(messages.needContext.empty());
    EXPECT_TRUE(messages.haveContext.empty());
}

// The names give the direction of the query, which points towards the owner: false means the sink
// has the device, so the src looks downstream.
INSTANTIATE_TEST_SUITE_P(, NegotiationTest,
    ::testing::Values(NegotiationCase { "QueryDownstream", false }, NegotiationCase { "QueryUpstream", true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContextTest, LinkedElementsWithoutDevicesShareTheFirstOneCreated)
{
    auto [src, sink] = addLinkedPair(luid1, luid1);
    ContextMessages messages(pipeline.get());
    toReady();

    // The sink goes to READY first: nobody answers it, it creates the device and posts it; the
    // src then finds it downstream.
    ASSERT_NE(deviceOf(sink), nullptr);
    EXPECT_EQ(deviceOf(src), deviceOf(sink));
    gint64 luid = 0;
    g_object_get(deviceOf(sink), "adapter-luid", &luid, nullptr);
    EXPECT_EQ(luid, luid1);

    // Comparing the whole list also proves that the src did not ask the bus.
    EXPECT_EQ(messages.needContext, std::vector<std::string> { "sink" });
    // Only the creator announces a device; the src took an existing one and posts nothing.
    ASSERT_EQ(messages.haveContext.size(), 1u);
    EXPECT_EQ(messages.haveContext[0].first, "sink");
    EXPECT_EQ(deviceInContext(messages.haveContext[0].second.get()), deviceOf(sink));
}

TEST_F(ContextTest, UnlinkedElementsShareThroughTheBin)
{
    // Both have just an unlinked src pad, so a peer query cannot lead from one to the other.
    GstElement* first = add(makeElement("first", GST_PAD_SRC, luid0));
    GstElement* second = add(makeElement("second", GST_PAD_SRC, luid0));
    ContextMessages messages(pipeline.get());
    toReady();

    // One creates the device and posts HAVE_CONTEXT; the pipeline keeps it and answers the
    // other's NEED_CONTEXT itself, so that message never reaches the application.
    ASSERT_NE(deviceOf(first), nullptr);
    EXPECT_EQ(deviceOf(first), deviceOf(second));
    // Only the counts are checked, because nothing here fixes which of the two unlinked elements
    // goes first.
    EXPECT_EQ(messages.needContext.size(), 1u);
    EXPECT_EQ(messages.haveContext.size(), 1u);
}

TEST_F(ContextTest, ApplicationAnswersNeedContext)
{
    // Neither a linked peer nor another element in the bin can supply a device, so the request
    // reaches the bus.
    GstElement* element = add(makeElement("lonely", GST_PAD_SRC, luid1));
    auto device = adoptGRef(gst_d3d11_device_new_for_adapter_luid(luid1, 0));
    auto context = adoptGRef(gst_d3d11_context_new(device.get()));
    ContextMessages messages(pipeline.get());
    messages.answerWith(context.get());
    toReady();

    EXPECT_EQ(deviceOf(element), device.get());
    EXPECT_EQ(messages.needContext, std::vector<std::string> { "lonely" });
    // A device supplied from outside is not announced again.
    EXPECT_TRUE(messages.haveContext.empty());
}

TEST_F(ContextTest, DeviceOfAnotherAdapterIsNotTaken)
{
    // The src wants adapter 1, but its neighbour and the application both offer adapter 0. Each
    // offer has to be turned down by its LUID before the src creates a device of its own.
    auto [src, sink] = addLinkedPair(luid1, luid0);
    auto device0 = adoptGRef(gst_d3d11_device_new(0, 0));
    TEST_D3D11_ELEMENT(sink)->device = GST_D3D11_DEVICE(gst_object_ref(device0.get()));
    auto context0 = adoptGRef(gst_d3d11_context_new(device0.get()));
    ContextMessages messages(pipeline.get());
    messages.answerWith(context0.get()); // the application offers the wrong adapter too
    toReady();

    ASSERT_NE(deviceOf(src), nullptr);
    EXPECT_NE(deviceOf(src), device0.get());
    gint64 luid = 0;
    g_object_get(deviceOf(src), "adapter-luid", &luid, nullptr);
    EXPECT_EQ(luid, luid1);
    // The sink does not appear, since it already has a device for its adapter.
    EXPECT_EQ(messages.needContext, std::vector<std::string> { "src" });
    ASSERT_EQ(messages.haveContext.size(), 1u);
    EXPECT_EQ(deviceInContext(messages.haveContext[0].second.get()), deviceOf(src));
}

TEST_F(ContextTest, UnknownAdapterFailsWithoutADevice)
{
    GstElement* element = add(makeElement("nowhere", GST_PAD_SRC, ov::test::unknownLuid()));
    ContextMessages messages(pipeline.get());
    EXPECT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(deviceOf(element), nullptr);
    EXPECT_TRUE(messages.haveContext.empty());

    GstD3D11Device* device = nullptr;
    // The same failure through a direct call: FALSE comes with a pointer that is still null, so
    // nothing has to be released.
    EXPECT_FALSE(gst_d3d11_ensure_element_data_for_adapter_luid(element, ov::test::unknownLuid(), &device));
    EXPECT_EQ(device, nullptr);
}

TEST_F(ContextTest, EnsureByIndexCreatesOnTheWantedAdapter)
{
    // The LUID of 0 plays no part: the test calls the helper by index and never changes the
    // element's state.
    GRefPtr<GstElement> element(makeElement("alone", GST_PAD_SRC, 0));
    GstD3D11Device* device = nullptr;
    ASSERT_TRUE(gst_d3d11_ensure_element_data(element.get(), 1, &device));
    guint adapter = 0;
    g_object_get(device, "adapter", &adapter, nullptr);
    EXPECT_EQ(adapter, 1u);
    // A device already there is kept.
    GstD3D11Device* kept = device;
    // Asks for adapter 0 while the device sits on adapter 1. An existing device wins over the
    // index, and the result is still TRUE.
    EXPECT_TRUE(gst_d3d11_ensure_element_data(element.get(), 0, &device));
    EXPECT_EQ(device, kept);
    // Needed before the last call, which would otherwise keep this device and succeed in spite of
    // the index.
    gst_clear_object(&device);

    // The fixture has adapters 0 and 1 only, so there is nothing to create a device on.
    EXPECT_FALSE(gst_d3d11_ensure_element_data(element.get(), 5, &device));
    EXPECT_EQ(device, nullptr);
}

} // namespace
