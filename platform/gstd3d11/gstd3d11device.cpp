// GstD3D11Device: one Direct3D 11 device, its immediate context and DXGI factory, on one
// adapter, with the recursive device lock that serialises use of the immediate context.
#include "gstd3d11-internal.h"

#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using Microsoft::WRL::ComPtr;

// Wraps a D3D11 device together with what other code needs around it: adapter details as read-only
// properties, the DXGI factory and a lock for the immediate context. New devices go from
// createDevice, which walks the adapters, through createOnAdapter to wrapDevice; an existing
// device is matched to its adapter and enters at wrapDevice. That function fills in the private
// data before a caller sees the object, and afterwards only the lock state changes. Handles are
// given out as borrowed pointers, and users of the immediate context are expected to hold the lock
// around their calls.
#define GST_CAT_DEFAULT gst_d3d11_debug

// Created with new in init and deleted in finalize, which also releases the three COM pointers.
struct _GstD3D11DevicePrivate {
    guint adapter { 0 };
    gint64 adapterLuid { 0 };
    guint deviceId { 0 };
    guint vendorId { 0 };
    gboolean hardware { FALSE };
    gchar* description { nullptr };
    guint createFlags { 0 };

    ComPtr<IDXGIFactory1> factory;
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;

    // The device lock. Recursive, so that an element holding it may call helpers that lock
    // again; an unlock by a thread that does not hold it is refused with a critical warning
    // instead of corrupting the lock.
    std::mutex lockMutex;
    // Signals that owner has been cleared. The mutex is held just while owner changes hands, not
    // for as long as the device lock is held.
    std::condition_variable lockReleased;
    // The thread holding the device lock; a default-constructed id means nobody. Atomic because
    // lock and unlock compare it without taking the mutex.
    std::atomic<std::thread::id> owner {};
    // How many unlocks are still due. Touched only by the owning thread, so it needs no atomic.
    guint depth { 0 };
};

enum {
    // GObject property ids must be greater than zero, so this entry just takes up the zero.
    PROP_0,
    PROP_ADAPTER,
    PROP_ADAPTER_LUID,
    PROP_DEVICE_ID,
    PROP_VENDOR_ID,
    PROP_HARDWARE,
    PROP_DESCRIPTION,
    PROP_CREATE_FLAGS,
};

#define gst_d3d11_device_parent_class parent_class
G_DEFINE_TYPE(GstD3D11Device, gst_d3d11_device, GST_TYPE_OBJECT)

static void gst_d3d11_device_get_property(GObject* object, guint prop_id, GValue* value, GParamSpec* pspec)
{
    // Reads without a lock, since these values are set in wrapDevice before the object is handed
    // out and not written again.
    GstD3D11DevicePrivate* priv = GST_D3D11_DEVICE(object)->priv;

    switch (prop_id) {
    case PROP_ADAPTER:
        g_value_set_uint(value, priv->adapter);
        break;
    case PROP_ADAPTER_LUID:
        g_value_set_int64(value, priv->adapterLuid);
        break;
    case PROP_DEVICE_ID:
        g_value_set_uint(value, priv->deviceId);
        break;
    case PROP_VENDOR_ID:
        g_value_set_uint(value, priv->vendorId);
        break;
    case PROP_HARDWARE:
        g_value_set_boolean(value, priv->hardware);
        break;
    case PROP_DESCRIPTION:
        // The value gets a copy, so a caller of g_object_get frees its own string.
        g_value_set_string(value, priv->description);
        break;
    case PROP_CREATE_FLAGS:
        g_value_set_uint(value, priv->createFlags);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
}

static void gst_d3d11_device_finalize(GObject* object)
{
    GstD3D11Device* self = GST_D3D11_DEVICE(object);

    GST_DEBUG_OBJECT(self, "finalize");
    g_free(self->priv->description);
    // Releases the COM references. Raw handles obtained from the getters hold none of their own,
    // so they must not outlive this object.
    delete self->priv;
    self->priv = nullptr;

    G_OBJECT_CLASS(parent_class)->finalize(object);
}

static void gst_d3d11_device_class_init(GstD3D11DeviceClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    // Readable only: there is no setter, and wrapDevice writes the fields directly.
    const auto flags = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);

    // Sets up the debug category before instances exist that log to it.
    gst_d3d11_init_once();

    gobject_class->get_property = gst_d3d11_device_get_property;
    gobject_class->finalize = gst_d3d11_device_finalize;

    g_object_class_install_property(gobject_class, PROP_ADAPTER,
        g_param_spec_uint("adapter", "Adapter", "DXGI adapter index (the order of enumeration)", 0, G_MAXUINT32, 0, flags));
    g_object_class_install_property(gobject_class, PROP_ADAPTER_LUID,
        g_param_spec_int64("adapter-luid", "Adapter LUID", "DXGI adapter LUID (HighPart << 32 | LowPart)",
            G_MININT64, G_MAXINT64, 0, flags));
    g_object_class_install_property(gobject_class, PROP_DEVICE_ID,
        g_param_spec_uint("device-id", "Device Id", "DXGI adapter device id", 0, G_MAXUINT32, 0, flags));
    g_object_class_install_property(gobject_class, PROP_VENDOR_ID,
        g_param_spec_uint("vendor-id", "Vendor Id", "DXGI adapter vendor id", 0, G_MAXUINT32, 0, flags));
    g_object_class_install_property(gobject_class, PROP_HARDWARE,
        g_param_spec_boolean("hardware", "Hardware", "Whether the adapter is a hardware one", FALSE, flags));
    g_object_class_install_property(gobject_class, PROP_DESCRIPTION,
        g_param_spec_string("description", "Description", "Human readable adapter description", nullptr, flags));
    g_object_class_install_property(gobject_class, PROP_CREATE_FLAGS,
        g_param_spec_uint("creation-flags", "Creation flags", "D3D11_CREATE_DEVICE_FLAG flags used for device creation",
            0, G_MAXUINT32, 0, flags));
}

static void gst_d3d11_device_init(GstD3D11Device* self)
{
    // At this stage there is no D3D11 device inside; an object made with plain g_object_new stays
    // empty, and the device getters return null for it.
    self->priv = new GstD3D11DevicePrivate;
}

namespace {

// Returns a string to be freed with g_free, never null: text that cannot be converted becomes an
// empty string.
gchar* descriptionToUtf8(const WCHAR* text, size_t capacity)
{
    size_t length = 0;
    // Bounded by capacity so that a description filling the whole array without a terminator is
    // not read past its end.
    while (length < capacity && text[length])
        length++;
    gchar* utf8;
    // WCHAR is 16 bits wide on Windows and may be 32 bits elsewhere. Outside a template the branch
    // not taken is still compiled, and the casts let both compile for either width.
    if constexpr (sizeof(WCHAR) == 2)
        utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), length, nullptr, nullptr, nullptr);
    else
        utf8 = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text), length, nullptr, nullptr, nullptr);
    return utf8 ? utf8 : g_strdup("");
}

// A new GstD3D11Device around `device` and `context`, made on the adapter `index`.
GstD3D11Device* wrapDevice(const ComPtr<IDXGIFactory1>& factory, ComPtr<ID3D11Device> device,
    ComPtr<ID3D11DeviceContext> context, guint index, const DXGI_ADAPTER_DESC1& desc, guint flags)
{
    auto* self = GST_D3D11_DEVICE(g_object_new(GST_TYPE_D3D11_DEVICE, nullptr));
    // Turns the floating reference into a normal one, which passes to the caller.
    gst_object_ref_sink(self);

    GstD3D11DevicePrivate* priv = self->priv;
    priv->adapter = index;
    priv->adapterLuid = gst_d3d11_luid_to_int64(&desc.AdapterLuid);
    priv->deviceId = desc.DeviceId;
    priv->vendorId = desc.VendorId;
    // An adapter counts as hardware unless DXGI flags it as a software one.
    priv->hardware = !(desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE);
    priv->description = descriptionToUtf8(desc.Description, G_N_ELEMENTS(desc.Description));
    priv->createFlags = flags;
    priv->factory = factory;
    priv->device = std::move(device);
    priv->context = std::move(context);
    return self;
}

// Creates the Direct3D 11 device on `adapter` and wraps it in a new GstD3D11Device.
GstD3D11Device* createOnAdapter(const ComPtr<IDXGIFactory1>& factory, const ComPtr<IDXGIAdapter1>& adapter,
    guint index, const DXGI_ADAPTER_DESC1& desc, guint flags)
{
    // Ordered by preference: the runtime takes the first level that the adapter supports.
    static const D3D_FEATURE_LEVEL levels[] = {
        D3D_FEATURE_LEVEL_11_1,
        D3D_FEATURE_LEVEL_11_0,
        D3D_FEATURE_LEVEL_10_1,
        D3D_FEATURE_LEVEL_10_0,
    };
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    D3D_FEATURE_LEVEL level {};
    // The driver type has to be UNKNOWN when an adapter is given; with HARDWARE the call would
    // fail with E_INVALIDARG.
    HRESULT hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels, G_N_ELEMENTS(levels),
        D3D11_SDK_VERSION, &device, &level, &context);
    if (hr == E_INVALIDARG) {
        // Runtimes without 11_1 refuse the whole list: try again without it.
        hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels + 1,
            G_N_ELEMENTS(levels) - 1, D3D11_SDK_VERSION, &device, &level, &context);
    }
    if (!gst_d3d11_result(hr, nullptr) || !device || !context) {
        GST_WARNING("Cannot create a D3D11 device on adapter %u", index);
        return nullptr;
    }

    GstD3D11Device* self = wrapDevice(factory, std::move(device), std::move(context), index, desc, flags);
    GstD3D11DevicePrivate* priv = self->priv;
    GST_INFO_OBJECT(self, "Created D3D11 device on adapter %u (\"%s\", LUID %" G_GINT64_FORMAT ", feature level 0x%x)",
        index, priv->description, priv->adapterLuid, static_cast<guint>(level));
    return self;
}

// Finds the adapter that `matches` accepts and creates a device on it.
template <typename Match>
GstD3D11Device* createDevice(guint flags, Match&& matches)
{
    gst_d3d11_init_once();

    ComPtr<IDXGIFactory1> factory;
    if (!gst_d3d11_result(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), nullptr))
        return nullptr;

    // With two adapters, indexes 0 and 1 are offered to the test and index 2 yields
    // DXGI_ERROR_NOT_FOUND, which ends the loop.
    for (UINT index = 0;; index++) {
        ComPtr<IDXGIAdapter1> adapter;
        HRESULT hr = factory->EnumAdapters1(index, &adapter);
        // Tested before the general check, so the normal end of the list is not logged as a failed
        // call.
        if (hr == DXGI_ERROR_NOT_FOUND)
            return nullptr;
        if (!gst_d3d11_result(hr, nullptr))
            return nullptr;

        DXGI_ADAPTER_DESC1 desc {};
        if (!gst_d3d11_result(adapter->GetDesc1(&desc), nullptr))
            continue;
        if (matches(index, desc))
            return createOnAdapter(factory, adapter, index, desc, flags);
    }
}

} // namespace

// Returns a new reference, or null both when the index does not exist and when device creation on
// it fails; the warning covers both cases.
GstD3D11Device* gst_d3d11_device_new(guint adapter_index, guint flags)
{
    GstD3D11Device* device = createDevice(flags, [&](UINT index, const DXGI_ADAPTER_DESC1&) { return index == adapter_index; });
    if (!device)
        GST_WARNING("No D3D11 device for adapter index %u", adapter_index);
    return device;
}

GstD3D11Device* gst_d3d11_device_new_for_adapter_luid(gint64 adapter_luid, guint flags)
{
    // Compares LUIDs in their 64-bit form, the same one the adapter-luid property shows, so a
    // value read from one device can be passed in here.
    GstD3D11Device* device = createDevice(flags, [&](UINT, const DXGI_ADAPTER_DESC1& desc) {
        return gst_d3d11_luid_to_int64(&desc.AdapterLuid) == adapter_luid;
    });
    if (!device)
        GST_WARNING("No D3D11 device for adapter LUID %" G_GINT64_FORMAT, adapter_luid);
    return device;
}

// Wraps a device made elsewhere and leaves the caller's own reference alone. The new object brings
// its own lock, which serialises only those who lock through this object.
GstD3D11Device* gst_d3d11_device_new_wrapped(ID3D11Device* device)
{
    g_return_val_if_fail(device != nullptr, nullptr);
    gst_d3d11_init_once();

    // Find the device's adapter among the factory's, for its index and description.
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC adapterDesc {};
    // Each call uses the pointer obtained by the one before, so the chain relies on || stopping at
    // the first failure.
    if (!gst_d3d11_result(device->QueryInterface(IID_PPV_ARGS(&dxgiDevice)), nullptr)
        || !gst_d3d11_result(dxgiDevice->GetAdapter(&adapter), nullptr)
        || !gst_d3d11_result(adapter->GetDesc(&adapterDesc), nullptr))
        return nullptr;
    // The adapter obtained from the device does not tell its index; the LUID is what links it to
    // an entry of the enumeration below.
    const gint64 luid = gst_d3d11_luid_to_int64(&adapterDesc.AdapterLuid);

    ComPtr<IDXGIFactory1> factory;
    if (!gst_d3d11_result(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), nullptr))
        return nullptr;
    for (UINT index = 0;; index++) {
        ComPtr<IDXGIAdapter1> candidate;
        // Plain FAILED keeps the end of the list out of the log; whatever the reason, leaving the
        // loop leads to the warning after it.
        if (FAILED(factory->EnumAdapters1(index, &candidate)))
            break;
        DXGI_ADAPTER_DESC1 desc {};
        if (FAILED(candidate->GetDesc1(&desc)) || gst_d3d11_luid_to_int64(&desc.AdapterLuid) != luid)
            continue;

        ComPtr<ID3D11DeviceContext> context;
        // Adds a reference, which the ComPtr takes over and then moves into the wrapper.
        device->GetImmediateContext(&context);
        // The temporary ComPtr adds a reference of its own to the caller's device. The flags come
        // from the device itself, as it was not created here.
        GstD3D11Device* self = wrapDevice(factory, ComPtr<ID3D11Device>(device), std::move(context), index, desc,
            device->GetCreationFlags());
        GST_INFO_OBJECT(self, "Wrapped D3D11 device on adapter %u (LUID %" G_GINT64_FORMAT ")", index, luid);
        return self;
    }
    GST_WARNING("No adapter with LUID %" G_GINT64_FORMAT " for the D3D11 device to wrap", luid);
    return nullptr;
}

// Borrowed pointer: no reference is added, so it is valid while the GstD3D11Device lives unless
// the caller adds one.
ID3D11Device* gst_d3d11_device_get_device_handle(GstD3D11Device* device)
{
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);
    return device->priv->device.Get();
}

// Borrowed as well. An immediate context must not be used by two threads at once, so hold
// gst_d3d11_device_lock around calls on it.
ID3D11DeviceContext* gst_d3d11_device_get_device_context_handle(GstD3D11Device* device)
{
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);
    return device->priv->context.Get();
}

IDXGIFactory1* gst_d3d11_device_get_dxgi_factory_handle(GstD3D11Device* device)
{
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), nullptr);
    return device->priv->factory.Get();
}

// Blocks until the lock is free, or just counts up when this thread already has it. Every call
// needs its own unlock: after two calls depth is 2, the first unlock leaves 1 and the lock held,
// and the second releases it.
void gst_d3d11_device_lock(GstD3D11Device* device)
{
    g_return_if_fail(GST_IS_D3D11_DEVICE(device));
    GstD3D11DevicePrivate* priv = device->priv;
    const auto self = std::this_thread::get_id();

    // Only this thread can have stored its own id, so the check needs no lock.
    if (priv->owner.load() == self) {
        priv->depth++;
        return;
    }
    std::unique_lock lock(priv->lockMutex);
    // The condition is checked again after each wake-up, which covers spurious ones and a thread
    // that took the lock first.
    priv->lockReleased.wait(lock, [&] { return priv->owner.load() == std::thread::id(); });
    // Stored while the mutex is held, so two waiters cannot both find the owner empty and claim
    // the lock.
    priv->owner.store(self);
    priv->depth = 1;
}

void gst_d3d11_device_unlock(GstD3D11Device* device)
{
    g_return_if_fail(GST_IS_D3D11_DEVICE(device));
    GstD3D11DevicePrivate* priv = device->priv;

    // Checked before depth is touched, since depth belongs to the owner. It also catches one
    // unlock too many, as owner is empty by then.
    if (priv->owner.load() != std::this_thread::get_id()) {
        g_critical("gst_d3d11_device_unlock: the device lock of %s is not held by this thread", GST_OBJECT_NAME(device));
        return;
    }
    if (--priv->depth > 0)
        return;
    {
        // The owner is cleared under the mutex so that the change cannot fall between a waiter's
        // check and its going to sleep, which would lose the wake-up.
        std::lock_guard lock(priv->lockMutex);
        priv->owner.store(std::thread::id());
    }
    // One waiter is enough because only one can take the lock; it wakes the next when it unlocks.
    priv->lockReleased.notify_one();
}

// TRUE means that the format is in the library's table, not that this device can use it; for that
// the caller looks at format_support. device_format may be null to ask just the first question.
gboolean gst_d3d11_device_get_format(GstD3D11Device* device, GstVideoFormat format, GstD3D11Format* device_format)
{
    g_return_val_if_fail(GST_IS_D3D11_DEVICE(device), FALSE);

    const GstD3D11Format* entry = gst_d3d11_format_find(format);
    if (!entry)
        return FALSE;

    // Works on a copy, because the table entry is shared and constant while the support bits
    // differ from device to device.
    GstD3D11Format result = *entry;
    ID3D11Device* handle = device->priv->device.Get();
    for (guint i = 0; i < GST_VIDEO_MAX_COMPONENTS && result.resource_format[i] != DXGI_FORMAT_UNKNOWN; i++) {
        UINT support = 0;
        // When the query fails, the entry keeps the value from the table.
        if (SUCCEEDED(handle->CheckFormatSupport(result.resource_format[i], &support)))
            result.format_support[i] = support;
    }
    if (device_format)
        *device_format = result;
    return TRUE;
}

// ---- HRESULT check -------------------------------------------------------------------------
// Here, with the device, because a failure is explained by the device's removal reason.

gboolean _gst_d3d11_result(HRESULT hr, GstD3D11Device* device, GstDebugCategory* cat, const gchar* file,
    const gchar* function, gint line)
{
    // Tests the sign of the code, so S_FALSE (1) also counts as success, while E_INVALIDARG
    // (0x80070057) does not. Success returns before any logging work.
    if (SUCCEEDED(hr))
        return TRUE;

#ifndef GST_DISABLE_GST_DEBUG
    gst_d3d11_init_once();
    if (!cat)
        cat = gst_d3d11_debug;
    // WARNING, as GStreamer's own library logs it on Windows: the caller logs what failed.
    if (gst_debug_category_get_threshold(cat) >= GST_LEVEL_WARNING) {
        gst_debug_log(cat, GST_LEVEL_WARNING, file ? file : "", function ? function : "", line, nullptr,
            "D3D11 call failed: 0x%x, %s", static_cast<guint>(hr), gst_d3d11_hresult_to_string(hr));
        // A removed device explains every later failure: say so once per failing call.
        ID3D11Device* handle = GST_IS_D3D11_DEVICE(device) ? gst_d3d11_device_get_device_handle(device) : nullptr;
        const HRESULT removed = handle ? handle->GetDeviceRemovedReason() : S_OK;
        if (FAILED(removed)) {
            gst_debug_log(cat, GST_LEVEL_WARNING, file ? file : "", function ? function : "", line, nullptr,
                "D3D11 device was removed: 0x%08x, %s", static_cast<guint>(removed), gst_d3d11_hresult_to_string(removed));
        }
    }
#else
    (void)cat;
    (void)file;
    (void)function;
    (void)line;
    (void)device;
#endif
    return FALSE;
}
