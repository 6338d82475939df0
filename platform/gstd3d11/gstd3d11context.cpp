// Device sharing between elements through "gst.d3d11.device.handle" contexts: answering context
// queries, taking a device from a context that is set, and finding or making an element's device
// (downstream query, upstream query, NEED_CONTEXT message, else a device of its own and a
// HAVE_CONTEXT message).
#include "gstd3d11-internal.h"

// Gets elements to agree on one D3D11 device by passing it around in GStreamer contexts. The
// shared state is the element's own device pointer, handed in by address: ensureElementData looks
// at it after each step, while the element's set_context, called from within those steps, fills it
// through handleSetContext. The search runs from the peers to the application and ends with
// creating a device, which is then announced to others. Index and LUID variants of the public
// functions differ only in the AdapterChoice they build. The code takes no lock around the
// pointer.
#define GST_CAT_DEFAULT gst_d3d11_debug
#define CAT_CONTEXT gst_d3d11_context_debug

namespace {

// Needs a context that is writable, meaning freshly made or copied, since it changes the structure
// in place. The adapter details are read from the device's properties so that a receiver can judge
// the device by the structure alone.
void fillContextStructure(GstContext* context, GstD3D11Device* device)
{
    guint adapter = 0, deviceId = 0, vendorId = 0;
    gint64 luid = 0;
    gboolean hardware = FALSE;
    gchar* description = nullptr;
    g_object_get(device, "adapter", &adapter, "adapter-luid", &luid, "device-id", &deviceId, "vendor-id", &vendorId,
        "hardware", &hardware, "description", &description, nullptr);

    GstStructure* s = gst_context_writable_structure(context);
    // The structure takes its own reference on the device and copies the description, which is why
    // the local string is freed afterwards.
    gst_structure_set(s, "device", GST_TYPE_D3D11_DEVICE, device, "adapter", G_TYPE_UINT, adapter, "adapter-luid",
        G_TYPE_INT64, luid, "device-id", G_TYPE_UINT, deviceId, "vendor-id", G_TYPE_UINT, vendorId, "hardware",
        G_TYPE_BOOLEAN, hardware, "description", G_TYPE_STRING, description, nullptr);
    g_free(description);
}

// Which adapter an element wants: an index (-1: any), or a LUID.
struct AdapterChoice {
    // Decides which of the two fields below counts; the other one is then ignored.
    bool byLuid;
    gint index;
    gint64 luid;
};

// Tries to take the device out of a context. TRUE means that *device is set on return, not that
// this context supplied it; FALSE leaves *device untouched and covers a foreign context type, a
// missing device and an unwanted adapter.
gboolean handleSetContext(GstElement* element, GstContext* context, const AdapterChoice& choice,
    GstD3D11Device** device)
{
    g_return_val_if_fail(GST_IS_ELEMENT(element), FALSE);
    g_return_val_if_fail(device != nullptr, FALSE);
    gst_d3d11_init_once();

    if (!context || g_strcmp0(gst_context_get_context_type(context), GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE) != 0)
        return FALSE;
    // A device the element already has is kept.
    if (*device)
        return TRUE;

    const GstStructure* s = gst_context_get_structure(context);
    GstD3D11Device* other = nullptr;
    // The getter returns a new reference in other, which must end up either in *device or in an
    // unref.
    if (!gst_structure_get(s, "device", GST_TYPE_D3D11_DEVICE, &other, nullptr) || !other) {
        GST_CAT_WARNING_OBJECT(CAT_CONTEXT, element, "D3D11 context without a device");
        return FALSE;
    }

    guint adapter = 0;
    gint64 luid = 0;
    g_object_get(other, "adapter", &adapter, "adapter-luid", &luid, nullptr);
    // Index -1 accepts a device on whatever adapter; index 1 refuses one on adapter 0. The sign is
    // tested before the cast, as -1 cast to unsigned would match no real adapter.
    const bool wanted = choice.byLuid ? luid == choice.luid : (choice.index < 0 || static_cast<guint>(choice.index) == adapter);
    if (!wanted) {
        GST_CAT_DEBUG_OBJECT(CAT_CONTEXT, element, "Ignoring D3D11 context of adapter %u (LUID %" G_GINT64_FORMAT ")",
            adapter, luid);
        // Dropping the device leaves *device null, so a running search simply goes on to its next
        // step.
        gst_object_unref(other);
        return FALSE;
    }

    GST_CAT_DEBUG_OBJECT(CAT_CONTEXT, element, "Found D3D11 device %" GST_PTR_FORMAT " in context", other);
    *device = other;
    return TRUE;
}

// Fold callback, run once per pad. The return value steers the iteration and says nothing about
// success, which is reported through result.
gboolean foldPeerQuery(const GValue* item, GValue* result, gpointer query)
{
    GstPad* pad = GST_PAD(g_value_get_object(item));
    if (gst_pad_peer_query(pad, GST_QUERY_CAST(query))) {
        g_value_set_boolean(result, TRUE);
        return FALSE; // answered: stop iterating
    }
    return TRUE;
}

// Sends `query` to the peers of the element's pads in `direction` until one answers.
bool runPeerQuery(GstElement* element, GstQuery* query, GstPadDirection direction)
{
    GstIterator* it = direction == GST_PAD_SRC ? gst_element_iterate_src_pads(element) : gst_element_iterate_sink_pads(element);
    GValue answered = G_VALUE_INIT;
    g_value_init(&answered, G_TYPE_BOOLEAN);
    g_value_set_boolean(&answered, FALSE);
    // RESYNC means that pads were added or removed during the walk, so it starts again. The query
    // is still unanswered then, because an answer would have ended the fold, and peers asked
    // before may be asked once more.
    while (gst_iterator_fold(it, foldPeerQuery, &answered, query) == GST_ITERATOR_RESYNC)
        gst_iterator_resync(it);
    gst_iterator_free(it);
    const bool result = g_value_get_boolean(&answered);
    g_value_unset(&answered);
    return result;
}

// Queries in one direction and hands an answer to the element's set_context.
void queryContext(GstElement* element, GstPadDirection direction)
{
    GstQuery* query = gst_query_new_context(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE);
    if (runPeerQuery(element, query, direction)) {
        GstContext* context = nullptr;
        // The context is borrowed from the query, so it must be handed on before the query is
        // unreffed below.
        gst_query_parse_context(query, &context);
        if (context) {
            GST_CAT_INFO_OBJECT(CAT_CONTEXT, element, "Found D3D11 context %" GST_PTR_FORMAT " %s", context,
                direction == GST_PAD_SRC ? "downstream" : "upstream");
            // An answer does not guarantee a device: the element may refuse the context for its
            // adapter, and the caller finds out by looking at *device.
            gst_element_set_context(element, context);
        }
    }
    gst_query_unref(query);
}

// Does nothing when a device is already there, even one on another adapter than choice asks for.
// Otherwise device must be the address of the very field that the element's set_context fills, or
// the answers found here go unnoticed. On TRUE the element owns a reference in *device.
gboolean ensureElementData(GstElement* element, const AdapterChoice& choice, GstD3D11Device** device)
{
    g_return_val_if_fail(GST_IS_ELEMENT(element), FALSE);
    g_return_val_if_fail(device != nullptr, FALSE);
    gst_d3d11_init_once();

    if (*device)
        return TRUE;

    // The element's set_context (which calls gst_d3d11_handle_set_context) fills *device.
    queryContext(element, GST_PAD_SRC);
    if (*device)
        return TRUE;
    queryContext(element, GST_PAD_SINK);
    if (*device)
        return TRUE;

    // The application or an enclosing bin may answer synchronously with gst_element_set_context.
    GST_CAT_INFO_OBJECT(CAT_CONTEXT, element, "Posting need-context for %s", GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE);
    // Posting gives the message away. A handler that answers during this call has set *device by
    // the time it returns, hence the check right after it; a later answer finds our own device in
    // place and is ignored.
    gst_element_post_message(element, gst_message_new_need_context(GST_OBJECT_CAST(element), GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE));
    if (*device)
        return TRUE;

    // A search for "any adapter" ends at a definite one: index -1 becomes 0 here, because the
    // constructor takes an unsigned index and compares it exactly.
    GstD3D11Device* created = choice.byLuid
        ? gst_d3d11_device_new_for_adapter_luid(choice.luid, D3D11_CREATE_DEVICE_BGRA_SUPPORT)
        : gst_d3d11_device_new(MAX(choice.index, 0), D3D11_CREATE_DEVICE_BGRA_SUPPORT);
    if (!created) {
        if (choice.byLuid)
            GST_ERROR_OBJECT(element, "Couldn't create a D3D11 device for adapter LUID %" G_GINT64_FORMAT, choice.luid);
        else
            GST_ERROR_OBJECT(element, "Couldn't create a D3D11 device for adapter %d", MAX(choice.index, 0));
        return FALSE;
    }
    *device = created;

    GstContext* context = gst_d3d11_context_new(created);
    // *device is already set at this point, so the element's handler sees that it has a device and
    // keeps it instead of taking a second reference to the same one.
    gst_element_set_context(element, context);
    GST_CAT_INFO_OBJECT(CAT_CONTEXT, element, "Posting have-context %" GST_PTR_FORMAT " with D3D11 device %" GST_PTR_FORMAT,
        context, created);
    // The message takes over our reference to the context, so there is no unref here and the log
    // line that prints the context comes first.
    gst_element_post_message(element, gst_message_new_have_context(GST_OBJECT_CAST(element), context));
    return TRUE;
}

} // namespace

GstContext* gst_d3d11_context_new(GstD3D11Device* device)
{
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);

    // TRUE makes the context persistent: an element keeps it when it goes back to the NULL state.
    GstContext* context = gst_context_new(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE, TRUE);
    fillContextStructure(context, device);
    return context;
}

gboolean gst_d3d11_handle_set_context(GstElement* element, GstContext* context, gint adapter_index, GstD3D11Device** device)
{
    return handleSetContext(element, context, AdapterChoice { false, adapter_index, 0 }, device);
}

gboolean gst_d3d11_handle_set_context_for_adapter_luid(GstElement* element, GstContext* context, gint64 adapter_luid,
    GstD3D11Device** device)
{
    return handleSetContext(element, context, AdapterChoice { true, -1, adapter_luid }, device);
}

// For an element's query handler. FALSE means that the query is not answered here, including when
// the element has no device yet, so the caller can pass it on to others.
gboolean gst_d3d11_handle_context_query(GstElement* element, GstQuery* query, GstD3D11Device* device)
{
    g_return_val_if_fail(GST_IS_ELEMENT(element), FALSE);
    gst_d3d11_init_once();

    if (!query || GST_QUERY_TYPE(query) != GST_QUERY_CONTEXT || !device)
        return FALSE;
    const gchar* type = nullptr;
    if (!gst_query_parse_context_type(query, &type) || g_strcmp0(type, GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE) != 0)
        return FALSE;

    GstContext* old = nullptr;
    gst_query_parse_context(query, &old);
    // A context already in the query is borrowed and may be shared, so it is copied before being
    // changed. Its other fields survive, and the device fields are overwritten with ours.
    GstContext* context = old ? gst_context_copy(old) : gst_context_new(GST_D3D11_DEVICE_HANDLE_CONTEXT_TYPE, TRUE);
    fillContextStructure(context, device);
    gst_query_set_context(query, context);
    // The query holds its own reference after set_context; this drops the one made above.
    gst_context_unref(context);

    GST_CAT_DEBUG_OBJECT(CAT_CONTEXT, element, "Answered context query with D3D11 device %" GST_PTR_FORMAT, device);
    return TRUE;
}

gboolean gst_d3d11_ensure_element_data(GstElement* element, gint adapter_index, GstD3D11Device** device)
{
    return ensureElementData(element, AdapterChoice { false, adapter_index, 0 }, device);
}

gboolean gst_d3d11_ensure_element_data_for_adapter_luid(GstElement* element, gint64 adapter_luid, GstD3D11Device** device)
{
    return ensureElementData(element, AdapterChoice { true, -1, adapter_luid }, device);
}
